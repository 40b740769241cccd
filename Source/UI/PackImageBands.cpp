/*
 * Makes a second image pack in which every tall sheet of the first is cut into separate PNG bands.
 * The input pack starts with an 8-byte little-endian header (table offset, entry count); its table
 * has one 16-byte row per entry (name offset, name length, data offset, data size). Each entry is
 * decoded with decodePackPngRows, and each packBandRows slice of its rows is re-encoded as an
 * 8-bit RGBA PNG. The output uses the same header and table layout.
 */
#include "UI/PackImageBands.h"

#include "UI/PackImageDecoder.h"

#include <png.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace KarvellMk2
{

namespace
{

uint32_t readLE32 (const uint8_t* p)
{
    // Little-endian: bytes 01 02 00 00 give 0x0201, which is 513.
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

void appendLE32 (std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((uint8_t) (v >> (8 * i)));
}

// Each region starts on a multiple of 4, so a size of 13 is padded to 16.
void pad4 (std::vector<uint8_t>& out)
{
    while (out.size() % 4 != 0)
        out.push_back (0);
}

void JUCE_CDECL writeBytes (png_structp png, png_bytep data, png_size_t length)
{
    // The io pointer is the output vector handed to png_set_write_fn, so every encoded chunk is
    // appended to it.
    auto* out = static_cast<std::vector<uint8_t>*> (png_get_io_ptr (png));
    out->insert (out->end(), data, data + length);
}

void JUCE_CDECL flushNothing (png_structp) {}

// Rows [first, last) of an RGBA sheet as an 8-bit RGBA PNG.
bool encodeBand (const std::vector<uint8_t>& rgba, int width, int first, int last, std::vector<uint8_t>& out)
{
    png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct (png) : nullptr;
    // This also catches a failed allocation, and any libpng error during writing jumps back here
    // with a nonzero value.
    if (info == nullptr || setjmp (png_jmpbuf (png)) != 0)
    {
        png_destroy_write_struct (&png, &info);
        return false;
    }
    png_set_write_fn (png, &out, writeBytes, flushNothing);
    // The band's height is last minus first, so rows 96 to 100 make a 4-row PNG.
    png_set_IHDR (png, info, (png_uint_32) width, (png_uint_32) (last - first), 8, PNG_COLOR_TYPE_RGBA,
                  PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info (png, info);
    for (int y = first; y < last; ++y)
        png_write_row (png, const_cast<png_bytep> (rgba.data() + (size_t) y * (size_t) width * 4));
    png_write_end (png, info);
    png_destroy_write_struct (&png, &info);
    return true;
}

} // namespace

bool makeImagePackBands (const uint8_t* bytes, size_t packSize, std::vector<uint8_t>& out, std::string& error)
{
    out.clear();
    if (bytes == nullptr || packSize < 8)
    {
        error = "no pack";
        return false;
    }
    const ReadCallback read = [bytes, packSize] (unsigned offset, unsigned length, void* destination)
    {
        // The sum is taken in 64 bits, so a large offset cannot wrap past the bounds check.
        if ((uint64_t) offset + length > packSize)
            return false;
        std::memcpy (destination, bytes + offset, length);
        return true;
    };

    struct Band
    {
        std::string name;
        std::vector<uint8_t> png;
    };
    std::vector<Band> bands;

    const uint32_t tableOffset = readLE32 (bytes);
    const uint32_t entryCount = readLE32 (bytes + 4);
    // The whole table must lie inside the pack, at 16 bytes per row, with 64-bit arithmetic
    // against overflow.
    if ((uint64_t) tableOffset + (uint64_t) entryCount * 16 > packSize)
    {
        error = "the pack has no usable table";
        return false;
    }
    for (uint32_t i = 0; i < entryCount; ++i)
    {
        const uint8_t* row = bytes + tableOffset + (size_t) i * 16;
        const uint32_t nameOffset = readLE32 (row), nameLength = readLE32 (row + 4);
        const uint32_t dataOffset = readLE32 (row + 8), dataSize = readLE32 (row + 12);
        // An entry whose name or data lies outside the pack is skipped without an error.
        if ((uint64_t) nameOffset + nameLength > packSize || (uint64_t) dataOffset + dataSize > packSize)
            continue;
        const std::string name (reinterpret_cast<const char*> (bytes + nameOffset), nameLength);

        int width = 0, height = 0;
        std::vector<uint8_t> rgba;
        // Only sheets of frames are cut: an image drawn whole gains nothing.
        if (! decodePackPngRows (read, dataOffset, dataSize, width, height, rgba) || height < 4 * width)
            continue;
        // For a height of 100, bands k = 0 to 3 cover rows 0-32, 32-64, 64-96 and 96-100.
        for (int first = 0, k = 0; first < height; first += packBandRows, ++k)
        {
            // Carrying the data size in the name, as in "dial#5120#2", ties each band to the exact
            // entry it was cut from.
            Band band { name + "#" + std::to_string (dataSize) + "#" + std::to_string (k), {} };
            if (! encodeBand (rgba, width, first, std::min (height, first + packBandRows), band.png))
            {
                error = "cannot encode " + band.name;
                return false;
            }
            bands.push_back (std::move (band));
        }
    }

    // The pack format: header, blobs, names, table (each region 4-aligned).
    out.assign (8, 0);
    std::vector<uint32_t> dataOffsets, nameOffsets;
    for (const auto& band : bands)
    {
        // Each blob's offset is recorded before the blob is appended.
        dataOffsets.push_back ((uint32_t) out.size());
        out.insert (out.end(), band.png.begin(), band.png.end());
        pad4 (out);
    }
    for (const auto& band : bands)
    {
        nameOffsets.push_back ((uint32_t) out.size());
        out.insert (out.end(), band.name.begin(), band.name.end());
        pad4 (out);
    }
    // The table follows the padded names, so its offset is the current output size.
    const auto table = (uint32_t) out.size();
    for (size_t i = 0; i < bands.size(); ++i)
    {
        appendLE32 (out, nameOffsets[i]);
        appendLE32 (out, (uint32_t) bands[i].name.size());
        appendLE32 (out, dataOffsets[i]);
        appendLE32 (out, (uint32_t) bands[i].png.size());
    }
    // The header is filled in last, because the table offset and the band count are known only
    // now.
    for (int i = 0; i < 4; ++i)
    {
        out[(size_t) i] = (uint8_t) (table >> (8 * i));
        out[(size_t) (4 + i)] = (uint8_t) (bands.size() >> (8 * i));
    }
    // With no bands, the pack is just the 8-byte header: table offset 8 and a count of 0.
    return true;
}

} // namespace KarvellMk2
