#pragma once

// Images of the pack whose pixels are decoded only when they are first read.
// A PNG is decoded from the top, row by row, and only as far as a reader
// needs: the first frame of a 99-frame dial strip costs one frame's rows, not
// the whole sheet. What is left is decoded later in small slices (see
// ImagePack.cpp) or when drawn. The pixels come out exactly as the
// framework's own PNG loader makes them. Message thread only, like the table.

#include "UI/ImagePack.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace KarvellMk2
{

// The image of the PNG at [offset, offset + size) of the pack, read through
// `read`, which must stay usable until the image is fully decoded. Null when
// the bytes are no image: a PNG whose header cannot be read, or bytes the
// framework cannot decode. `onFirstRows` runs once, when the first pixels are
// decoded. What the row decoder does not take (an interlaced PNG, another
// image format) is decoded whole by the framework, at once.
// Tall sheets (the dial film strips) also come cut into bands of
// packBandRows rows, each a PNG of its own, made from the pack at build time
// (Tools/ImagePackBands.cpp): a frame far down a sheet then costs a few bands,
// not every row above it. Given `bands` (in order, covering the image), the
// rows are decoded from them instead, from `bandRead`.
constexpr int packBandRows = 32;

struct PackBand
{
    uint32_t offset = 0;
    uint32_t size = 0;
};

juce::Image openPackImage (const ReadCallback& read, uint32_t offset, uint32_t size, std::function<void()> onFirstRows,
                           const ReadCallback& bandRead = nullptr, const std::vector<PackBand>& bands = {});

// The whole PNG at [offset, offset + size) as 8-bit RGBA rows, before the
// conversion to the image's pixels, as openPackImage decodes it (the build
// cuts the bands from these rows). False when it does not decode.
bool decodePackPngRows (const ReadCallback& read, uint32_t offset, uint32_t size, int& width, int& height,
                        std::vector<uint8_t>& rgba);

// Decodes up to `maxPixels` more pixels of an image from openPackImage (at
// least one row); true while some rows are still to come. Any other image is
// complete.
bool decodeMoreOfPackImage (const juce::Image& image, int maxPixels);

// Decodes what is left of the image at once.
void finishPackImage (const juce::Image& image);

} // namespace KarvellMk2
