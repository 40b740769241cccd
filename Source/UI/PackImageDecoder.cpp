#include "UI/PackImageDecoder.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace KarvellMk2
{

namespace
{

// The libpng side of one image: the reader state between two slices of rows.
// libpng reports errors by a long jump back into the function that set it up,
// so each function that calls into libpng sets its own jump point and keeps
// nothing with a destructor between that point and the calls.
struct PngStream
{
    ReadCallback read;
    uint32_t base = 0;
    uint32_t size = 0;
    uint32_t position = 0;
    png_structp png = nullptr;
    png_infop info = nullptr;

    ~PngStream()
    {
        if (png != nullptr)
            png_destroy_read_struct (&png, &info, nullptr);
    }
};

void JUCE_CDECL readBytes (png_structp png, png_bytep destination, png_size_t length)
{
    auto* stream = static_cast<PngStream*> (png_get_io_ptr (png));
    if (length > stream->size - stream->position)
        png_error (png, "truncated");
    // Zeroed first: the callback's result is not examined.
    std::memset (destination, 0, length);
    stream->read (stream->base + stream->position, (unsigned) length, destination);
    stream->position += (uint32_t) length;
}

void JUCE_CDECL quietError (png_structp png, png_const_charp)
{
    png_longjmp (png, 1);
}

void JUCE_CDECL quietWarning (png_structp, png_const_charp) {}

struct Header
{
    png_uint_32 width = 0, height = 0;
    int interlace = 0;
    bool hasAlpha = false;
};

// Reads the chunks before the pixel data and sets up the same conversions
// as the framework's PNG loader (8-bit RGBA rows), in the same order.
bool readHeader (PngStream& s, Header& header)
{
    if (setjmp (png_jmpbuf (s.png)) != 0)
        return false;

    png_set_read_fn (s.png, &s, readBytes);
    png_read_info (s.png, s.info);

    int bitDepth = 0, colourType = 0;
    png_get_IHDR (s.png, s.info, &header.width, &header.height, &bitDepth, &colourType, &header.interlace, nullptr, nullptr);

    if (bitDepth == 16)
        png_set_strip_16 (s.png);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_expand (s.png);
    if (bitDepth < 8)
        png_set_expand (s.png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb (s.png);

    png_bytep transAlpha = nullptr;
    png_color_16p transColour = nullptr;
    int transCount = 0;
    png_get_tRNS (s.png, s.info, &transAlpha, &transCount, &transColour);
    header.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || transCount != 0;

    if (png_get_valid (s.png, s.info, PNG_INFO_tRNS))
        png_set_expand (s.png);
    png_set_add_alpha (s.png, 0xff, PNG_FILLER_AFTER);
    png_set_interlace_handling (s.png);
    png_start_read_image (s.png);
    return true;
}

// Decodes rows [first, last) into `rows` (RGBA, `stride` bytes apart);
// false when libpng gave up part way.
bool readRows (PngStream& s, png_bytep rows, size_t stride, int first, int last)
{
    if (setjmp (png_jmpbuf (s.png)) != 0)
        return false;
    for (int y = first; y < last; ++y)
        png_read_row (s.png, rows + (size_t) (y - first) * stride, nullptr);
    return true;
}

// The pixels of one pack image, decoded on demand into an ordinary software
// image of the same format.
class PackImagePixelData final : public juce::ImagePixelData
{
public:
    PackImagePixelData (std::unique_ptr<PngStream> s, const Header& header, std::function<void()> firstRows)
        : juce::ImagePixelData (header.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, (int) header.width, (int) header.height),
          // Not cleared: every row is written before it can be read.
          pixels (pixelFormat, width, height, false, juce::SoftwareImageType()),
          stream (std::move (s)),
          onFirstRows (std::move (firstRows))
    {
        userData.set ("originalImageHadAlpha", pixelFormat == juce::Image::ARGB);
    }

    // From here on the rows come from these bands (each its own PNG of
    // packBandRows rows), in any order, instead of from the top.
    void useBands (const ReadCallback& read, const std::vector<PackBand>& list)
    {
        stream.reset();
        bandRead = read;
        bands = list;
        bandDone.assign (bands.size(), false);
        bandsLeft = (int) bands.size();
    }

    bool isComplete() const noexcept { return stream == nullptr && bandsLeft == 0; }

    // Makes rows [0, last) readable.
    void decodeRowsUpTo (int last)
    {
        last = std::min (last, height);
        if (bandsLeft > 0)
        {
            decodeBands (0, last);
            return;
        }
        if (stream == nullptr || last <= rowsDone)
            return;
        noteFirstRows();
        // In short runs through one small buffer: a whole sheet's worth of
        // RGBA rows at once would cost as much in fresh memory as in decoding.
        while (stream != nullptr && rowsDone < last)
        {
            const int first = rowsDone;
            const int end = std::min (last, first + rowsPerRun);
            if (convertRows (*stream, first, end))
                rowsDone = end;
            else
                giveUp (first);
            if (rowsDone >= height)
                stream.reset();
        }
    }

    // Decodes about `maxPixels` more (at least a row or a band).
    void decodeSome (int maxPixels)
    {
        if (bandsLeft > 0)
        {
            int pixelsDone = 0;
            for (size_t i = 0; i < bands.size() && bandsLeft > 0 && pixelsDone < maxPixels; ++i)
                if (! bandDone[i])
                {
                    decodeBand (i);
                    pixelsDone += packBandRows * width;
                }
            return;
        }
        decodeRowsUpTo (rowsDone + std::max (1, maxPixels / std::max (1, width)));
    }

    void decodeAll() { decodeRowsUpTo (height); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        decodeAll();
        sendDataChangeMessage();
        return pixels.getPixelData()->createLowLevelContext();
    }

    Ptr clone() override
    {
        decodeAll();
        return pixels.createCopy().getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // The reader has set the size it wants: only its rows need to be there.
        if (bandsLeft > 0)
            decodeBands (y, y + bitmap.height);
        else if (stream != nullptr && y + bitmap.height > rowsDone)
            decodeRowsUpTo (y + bitmap.height);
        pixels.getPixelData()->initialiseBitmapData (bitmap, x, y, mode);
        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

private:
    static constexpr int rowsPerRun = 32;

    void noteFirstRows()
    {
        if (onFirstRows != nullptr)
            std::exchange (onFirstRows, nullptr)();
    }

    // Decodes the next (last - first) rows of `from` into rows [first, last)
    // of the image; false when libpng gave up.
    bool convertRows (PngStream& from, int first, int last)
    {
        const size_t stride = (size_t) width * 4;
        rowBuffer.resize (stride * (size_t) (last - first));
        if (! readRows (from, rowBuffer.data(), stride, first, last))
            return false;

        // The framework's loader converts exactly so: premultiplied ARGB, or RGB.
        const juce::Image::BitmapData dest (pixels, 0, first, width, last - first, juce::Image::BitmapData::writeOnly);
        for (int y = first; y < last; ++y)
        {
            const uint8_t* src = rowBuffer.data() + (size_t) (y - first) * stride;
            uint8_t* line = dest.getLinePointer (y - first);
            if (pixelFormat == juce::Image::ARGB)
            {
                for (int x = 0; x < width; ++x, src += 4, line += dest.pixelStride)
                {
                    auto* p = reinterpret_cast<juce::PixelARGB*> (line);
                    p->setARGB (src[3], src[0], src[1], src[2]);
                    p->premultiply();
                }
            }
            else
            {
                for (int x = 0; x < width; ++x, src += 4, line += dest.pixelStride)
                    reinterpret_cast<juce::PixelRGB*> (line)->setARGB (0, src[0], src[1], src[2]);
            }
        }
        return true;
    }

    // A broken blob: rows [first, end) stay transparent black.
    void clearRows (int first, int end)
    {
        if (end <= first)
            return;
        const juce::Image::BitmapData rest (pixels, 0, first, width, end - first, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < end - first; ++y)
            std::memset (rest.getLinePointer (y), 0, (size_t) (width * rest.pixelStride));
    }

    void giveUp (int firstMissingRow)
    {
        clearRows (firstMissingRow, height);
        stream.reset();
        rowsDone = height;
    }

    void decodeBands (int first, int last)
    {
        if (last <= first)
            return;
        const size_t from = (size_t) (first / packBandRows);
        const size_t to = std::min (bands.size(), (size_t) ((last + packBandRows - 1) / packBandRows));
        for (size_t i = from; i < to; ++i)
            if (! bandDone[i])
                decodeBand (i);
    }

    void decodeBand (size_t i)
    {
        noteFirstRows();
        const int first = (int) i * packBandRows;
        const int last = std::min (height, first + packBandRows);
        PngStream band;
        band.read = bandRead;
        band.base = bands[i].offset;
        band.size = bands[i].size;
        band.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
        band.info = band.png != nullptr ? png_create_info_struct (band.png) : nullptr;
        Header header;
        const bool ok = band.info != nullptr && readHeader (band, header) && header.interlace == PNG_INTERLACE_NONE
                        && (int) header.width == width && (int) header.height == last - first
                        && convertRows (band, first, last);
        if (! ok)
            clearRows (first, last);
        bandDone[i] = true;
        --bandsLeft;
    }

    juce::Image pixels;
    std::unique_ptr<PngStream> stream; // decoding from the top; null once done, or with bands
    std::function<void()> onFirstRows;
    std::vector<uint8_t> rowBuffer;
    int rowsDone = 0;

    ReadCallback bandRead;
    std::vector<PackBand> bands;
    std::vector<bool> bandDone;
    int bandsLeft = 0;
};

PackImagePixelData* packPixelsOf (const juce::Image& image)
{
    return dynamic_cast<PackImagePixelData*> (image.getPixelData());
}

} // namespace

juce::Image openPackImage (const ReadCallback& read, uint32_t offset, uint32_t size, std::function<void()> onFirstRows,
                           const ReadCallback& bandRead, const std::vector<PackBand>& bands)
{
    if (read == nullptr)
        return {};

    auto stream = std::make_unique<PngStream>();
    stream->read = read;
    stream->base = offset;
    stream->size = size;

    const auto decodeWhole = [&]
    {
        std::vector<uint8_t> bytes (size, 0);
        if (size > 0)
            read (offset, size, bytes.data());
        juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
        return juce::ImageFileFormat::loadFrom (in);
    };

    // Anything but a PNG (another format the framework reads, or no image)
    // is left to the framework, whole.
    uint8_t signature[8] = {};
    if (size < sizeof (signature))
        return decodeWhole();
    read (offset, sizeof (signature), signature);
    if (png_sig_cmp (signature, 0, sizeof (signature)) != 0)
        return decodeWhole();

    stream->png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    if (stream->png == nullptr)
        return {};
    stream->info = png_create_info_struct (stream->png);
    if (stream->info == nullptr)
        return {};

    Header header;
    if (! readHeader (*stream, header) || header.width == 0 || header.height == 0
        || header.width > 16384 || header.height > 65536)
        return {};

    if (header.interlace != PNG_INTERLACE_NONE)
    {
        // Rows of an interlaced image only settle after the last pass: such
        // an image is decoded whole, by the framework.
        return decodeWhole();
    }

    auto* pixels = new PackImagePixelData (std::move (stream), header, std::move (onFirstRows));
    // Bands that do not cover the image exactly are not this image's.
    if (bandRead != nullptr && ! bands.empty()
        && bands.size() == (size_t) (((int) header.height + packBandRows - 1) / packBandRows))
        pixels->useBands (bandRead, bands);
    return juce::Image (pixels);
}

bool decodePackPngRows (const ReadCallback& read, uint32_t offset, uint32_t size, int& width, int& height,
                        std::vector<uint8_t>& rgba)
{
    PngStream stream;
    stream.read = read;
    stream.base = offset;
    stream.size = size;
    stream.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    stream.info = stream.png != nullptr ? png_create_info_struct (stream.png) : nullptr;
    Header header;
    if (stream.info == nullptr || ! readHeader (stream, header) || header.interlace != PNG_INTERLACE_NONE)
        return false;
    width = (int) header.width;
    height = (int) header.height;
    rgba.assign ((size_t) width * 4 * (size_t) height, 0);
    return readRows (stream, rgba.data(), (size_t) width * 4, 0, height);
}

bool decodeMoreOfPackImage (const juce::Image& image, int maxPixels)
{
    auto* pixels = packPixelsOf (image);
    if (pixels == nullptr || pixels->isComplete())
        return false;
    pixels->decodeSome (maxPixels);
    return ! pixels->isComplete();
}

void finishPackImage (const juce::Image& image)
{
    if (auto* pixels = packPixelsOf (image))
        pixels->decodeAll();
}

} // namespace KarvellMk2
