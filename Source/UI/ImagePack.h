#pragma once

// The image pack: one byte block holding every picture the window is drawn
// from, indexed once at start-up and decoded image by image on first use
// (each image's rows only as they are first drawn; see PackImageDecoder.h).
// Everything here runs on the message thread (start-up, panel construction,
// shutdown); the table has no lock.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace KarvellMk2
{

// Copies `length` bytes of the pack starting at `offset` to `destination`.
using ReadCallback = std::function<bool (unsigned offset, unsigned length, void* destination)>;

// One row of the pack's entry table (16 bytes on disk, little-endian).
struct PackEntry
{
    uint32_t nameOffset = 0;
    uint32_t nameLength = 0;
    uint32_t dataOffset = 0;
    uint32_t dataSize = 0;
};

// The images the panels ask for, by index.
enum ImageIndex : int
{
    BodyImage = 0,
    GlobalTabImage = 1,
    FootswitchesTabImage = 2,
    AboutTabImage = 3,
    LargeDialFilmImage = 4,
    EffectDialFilmImage = 5,
    SwitchUpImage = 6,
    SwitchCenterImage = 7,
    SwitchDownImage = 8,
    CloseOffImage = 9,
    CloseOnImage = 10,
    MaximizeOffImage = 11,
    MaximizeOnImage = 12,
    MinimizeOffImage = 13,
    MinimizeOnImage = 14,
    ArrowLeftOffImage = 15,
    ArrowLeftOnImage = 16,
    ArrowRightOffImage = 17,
    ArrowRightOnImage = 18,
    ListOffImage = 19,
    ListOnImage = 20,
    SaveOffImage = 21,
    SaveOnImage = 22,
    FXBlockOffImage = 23,
    FXBlockOnImage = 24,
    FXReadoutImage = 25,
    FXRedLineImage = 26,
    FXScrollBarImage = 27,
    NotAssignedImage = 28,
    AssignedImage = 29,
    InvertImage = 30,
    CompareOffImage = 31, // a pack without them: drawn in code (UI/CompareButtonArt.h)
    CompareOnImage = 32,
    numImageIndices = 33
};

// The pack entry name registered for an index; nullptr outside 0-32.
const char* imageEntryName (int index) noexcept;

// Indexes the pack and registers the image indices. `packSize` is the
// size of the block: an entry whose name or data lies outside it, or a table
// that does, is treated as missing (false only when the header or table
// itself is unusable). Replaces any table loaded before.
bool loadImagePack (const ReadCallback& read, uint64_t packSize);

// The bands of the loaded pack's tall sheets (see PackImageDecoder.h), a
// second block made from the pack at build time. Images opened afterwards
// decode from them; an image whose data size does not match its bands'
// ignores them. Cleared with the table and by the next loadImagePack.
bool loadImagePackBands (const ReadCallback& read, uint64_t size);

// The pack built into the program (embedded at build time), with its bands.
bool loadEmbeddedImagePack();

// Null when the index is not registered or its entry is missing; a blob that
// does not decode stays null and is tried again on the next request.
juce::Image getImage (int index);

bool readPackEntry (const std::string& name, std::vector<uint8_t>& out);

// Drops every registration and cached image (application shutdown).
void clearImageTable();

} // namespace KarvellMk2
