// Pack images decoded only as far as they are read: the pixels must be the
// framework's own decode of the PNG, whatever the order of reading, from the
// top or through the build's bands, and what is not read is not decoded.

#include "UI/Support/GuiTestSupport.h"
#include "UI/Support/TestPackBuilder.h"
#include "UI/ImagePack.h"
#include "UI/PackImageBands.h"
#include "UI/PackImageDecoder.h"

#include <png.h>

#include <cstring>

using namespace KarvellMk2;
using namespace KarvellMk2Test;

namespace
{

// A PNG written with libpng in any colour type and depth (the framework's
// writer only makes 8-bit RGB and RGBA), of noise, alpha included, so that it
// hardly compresses and its bytes are read in many chunks.
struct PngKind
{
    const char* name;
    int colourType;
    int bitDepth;
    bool transparentEntry; // a tRNS chunk
};

void JUCE_CDECL appendBytes (png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<uint8_t>*> (png_get_io_ptr (png));
    out->insert (out->end(), data, data + length);
}

void JUCE_CDECL noFlush (png_structp) {}

std::vector<uint8_t> makePng (const PngKind& kind, int width, int height)
{
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct (png);
    if (setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_write_struct (&png, &info);
        ADD_FAILURE() << "libpng could not write the test image";
        return {};
    }
    png_set_write_fn (png, &out, appendBytes, noFlush);
    png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) height, kind.bitDepth, kind.colourType,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[16];
    png_byte alphas[16];
    for (int i = 0; i < 16; ++i)
    {
        palette[i] = { (png_byte) (i * 16), (png_byte) (255 - i * 9), (png_byte) (i * 5) };
        alphas[i] = (png_byte) (i * 17);
    }
    if (kind.colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE (png, info, palette, 16);
    if (kind.transparentEntry)
    {
        png_color_16 transparent {};
        transparent.gray = 3;
        transparent.red = transparent.green = transparent.blue = 3;
        png_set_tRNS (png, info, kind.colourType == PNG_COLOR_TYPE_PALETTE ? alphas : nullptr,
                      kind.colourType == PNG_COLOR_TYPE_PALETTE ? 16 : 0, &transparent);
    }
    png_write_info (png, info);

    const int channels = kind.colourType == PNG_COLOR_TYPE_RGBA ? 4 : kind.colourType == PNG_COLOR_TYPE_RGB ? 3
                       : kind.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const int bytesPerSample = kind.bitDepth == 16 ? 2 : 1;
    std::vector<png_byte> row ((size_t) (width * channels * bytesPerSample + 8), 0);
    juce::Random noise (1234);
    for (int y = 0; y < height; ++y)
    {
        std::fill (row.begin(), row.end(), 0);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
            {
                const int v = noise.nextInt (0x10000);
                if (kind.colourType == PNG_COLOR_TYPE_PALETTE)
                    row[(size_t) x] = (png_byte) (v % 16);
                else if (bytesPerSample == 2)
                {
                    row[(size_t) ((x * channels + c) * 2)] = (png_byte) (v * 131 >> 8);
                    row[(size_t) ((x * channels + c) * 2 + 1)] = (png_byte) v;
                }
                else
                    row[(size_t) (x * channels + c)] = (png_byte) v;
            }
        png_write_row (png, row.data());
    }
    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return out;
}

juce::Image frameworkDecode (const std::vector<uint8_t>& bytes)
{
    juce::MemoryInputStream in (bytes.data(), bytes.size(), false);
    return juce::ImageFileFormat::loadFrom (in);
}

// Every pixel, byte for byte (premultiplied, as stored).
::testing::AssertionResult samePixels (const juce::Image& expected, const juce::Image& actual)
{
    if (expected.getFormat() != actual.getFormat() || expected.getBounds() != actual.getBounds())
        return ::testing::AssertionFailure() << "format or size differs";
    const juce::Image::BitmapData a (expected, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (actual, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < expected.getHeight(); ++y)
        if (std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) != 0)
            return ::testing::AssertionFailure() << "row " << y << " differs";
    return ::testing::AssertionSuccess();
}

class PackImageDecoderTest : public GuiTest
{
protected:
    void TearDown() override { clearImageTable(); }

    // A pack of one image under the large dial's name, and its bands.
    void loadSheet (const std::vector<uint8_t>& png, bool withBands)
    {
        pack.bytes = TestPackBuilder().add (imageEntryName (LargeDialFilmImage), png).build();
        ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));
        if (withBands)
        {
            std::string error;
            ASSERT_TRUE (makeImagePackBands (pack.bytes.data(), pack.bytes.size(), bands.bytes, error)) << error;
            ASSERT_TRUE (loadImagePackBands (bands.callback(), bands.bytes.size()));
        }
    }

    RecordedPack pack, bands;
};

const PngKind kinds[] = {
    { "RGBA 8-bit", PNG_COLOR_TYPE_RGBA, 8, false },
    { "RGB 8-bit", PNG_COLOR_TYPE_RGB, 8, false },
    { "RGB 8-bit with a transparent colour", PNG_COLOR_TYPE_RGB, 8, true },
    { "RGBA 16-bit", PNG_COLOR_TYPE_RGBA, 16, false },
    { "grey 8-bit", PNG_COLOR_TYPE_GRAY, 8, false },
    { "grey and alpha 8-bit", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false },
    { "grey 4-bit", PNG_COLOR_TYPE_GRAY, 4, false },
    { "palette 4-bit with alphas", PNG_COLOR_TYPE_PALETTE, 4, true },
};

} // namespace

TEST_F (PackImageDecoderTest, PixelsAreTheFrameworksWhateverTheOrderOfReading)
{
    for (const auto& kind : kinds)
    {
        for (const bool withBands : { false, true })
        {
            SCOPED_TRACE (std::string (kind.name) + (withBands ? ", from bands" : ", from the top"));
            // A sheet: tall enough to be cut, with a last band that is short.
            const auto png = makePng (kind, 9, 9 * 4 + packBandRows * 3 + 5);
            const juce::Image expected = frameworkDecode (png);
            ASSERT_TRUE (expected.isValid());

            loadSheet (png, withBands);
            const juce::Image image = getImage (LargeDialFilmImage);
            ASSERT_TRUE (image.isValid());
            EXPECT_EQ (image.getFormat(), expected.getFormat());

            // A frame low on the sheet first, as a dial draws it, then a pixel near the top.
            const int y = image.getHeight() - 7;
            EXPECT_EQ (image.getClippedImage ({ 0, y, 9, 5 }).getPixelAt (4, 2), expected.getPixelAt (4, y + 2));
            EXPECT_EQ (image.getPixelAt (1, 1), expected.getPixelAt (1, 1));
            EXPECT_TRUE (samePixels (expected, image));
        }
    }
}

TEST_F (PackImageDecoderTest, OnlyWhatIsReadIsDecoded)
{
    const auto png = makePng (kinds[0], 64, 64 * 40);
    for (const bool withBands : { false, true })
    {
        SCOPED_TRACE (withBands ? "from bands" : "from the top");
        loadSheet (png, withBands);
        const juce::Image image = getImage (LargeDialFilmImage);
        ASSERT_TRUE (image.isValid());
        const auto packRead = pack.bytesRead;
        const auto bandsRead = bands.bytesRead;

        // The first frame of the sheet: a small part of it is read.
        image.getClippedImage ({ 0, 0, 64, 64 }).getPixelAt (5, 5);
        EXPECT_LT (pack.bytesRead - packRead + bands.bytesRead - bandsRead, png.size() / 8);

        // A frame at the bottom: from the top, everything above it too; from bands, its own rows only.
        const auto before = pack.bytesRead + bands.bytesRead;
        image.getClippedImage ({ 0, 64 * 39, 64, 64 }).getPixelAt (5, 5);
        if (withBands)
            EXPECT_LT (pack.bytesRead + bands.bytesRead - before, png.size() / 8);
        else
            EXPECT_GT (pack.bytesRead - before, png.size() / 2);

        EXPECT_TRUE (samePixels (frameworkDecode (png), image));
        clearImageTable();
        pack = {};
        bands = {};
    }
}

TEST_F (PackImageDecoderTest, WhatTheFirstFrameLeftIsDecodedWhenIdle)
{
    const auto png = makePng (kinds[0], 32, 32 * 30);
    loadSheet (png, true);
    const juce::Image image = getImage (LargeDialFilmImage);
    EXPECT_FALSE (decodeMoreOfPackImage (juce::Image(), 1)) << "a plain image is complete";

    // Nothing is decoded before something is drawn, so nothing is queued either.
    const auto indexed = bands.bytesRead;
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (bands.bytesRead, indexed);

    image.getClippedImage ({ 0, 0, 32, 32 }).getPixelAt (0, 0); // the first frame
    const auto afterFirst = bands.bytesRead;
    for (int i = 0; i < 200 && bands.bytesRead < bands.bytes.size() / 2; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    EXPECT_GT (bands.bytesRead, afterFirst) << "the rest follows from the message loop";

    // Once done, reading costs nothing more.
    for (int i = 0; i < 200; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    const auto done = bands.bytesRead;
    EXPECT_TRUE (samePixels (frameworkDecode (png), image));
    EXPECT_EQ (bands.bytesRead, done);
}

TEST_F (PackImageDecoderTest, ATruncatedImageKeepsWhatItHadAndTheRestIsTransparent)
{
    auto png = makePng (kinds[0], 16, 16 * 20);
    const juce::Image whole = frameworkDecode (png);
    png.resize (png.size() / 2);
    loadSheet (png, false);
    const juce::Image image = getImage (LargeDialFilmImage);
    ASSERT_TRUE (image.isValid()) << "the header is there";

    EXPECT_EQ (image.getPixelAt (3, 3), whole.getPixelAt (3, 3));
    EXPECT_EQ (image.getPixelAt (3, image.getHeight() - 1), juce::Colours::transparentBlack);
}

TEST_F (PackImageDecoderTest, BandsOfAnotherPackAreNotUsed)
{
    const auto png = makePng (kinds[0], 8, 8 * 30);
    loadSheet (png, true);
    const auto bandsOfFirst = bands.bytes;

    // Another sheet under the same name: its size differs, so the old bands are not its.
    const auto other = makePng (kinds[1], 8, 8 * 31);
    pack.bytes = TestPackBuilder().add (imageEntryName (LargeDialFilmImage), other).build();
    ASSERT_TRUE (loadImagePack (pack.callback(), pack.bytes.size()));
    bands.bytes = bandsOfFirst;
    ASSERT_TRUE (loadImagePackBands (bands.callback(), bands.bytes.size()));
    EXPECT_TRUE (samePixels (frameworkDecode (other), getImage (LargeDialFilmImage)));
}

TEST_F (PackImageDecoderTest, AnImageStillHeldKeepsItsPixelsWhenTheTableGoes)
{
    const auto png = makePng (kinds[0], 8, 8 * 30);
    loadSheet (png, false);
    const juce::Image held = getImage (LargeDialFilmImage);
    held.getPixelAt (0, 0);
    clearImageTable();
    pack.bytes.assign (pack.bytes.size(), 0); // the pack is gone
    EXPECT_TRUE (samePixels (frameworkDecode (png), held));
}
