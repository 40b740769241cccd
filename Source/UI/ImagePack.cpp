#include "UI/ImagePack.h"

#include "UI/PackImageDecoder.h"

#include <juce_events/juce_events.h>

#include <cstdlib>
#include <limits>
#include <map>
#include <utility>

namespace KarvellMk2
{

namespace
{

struct Registration
{
    std::string entryName;
    juce::Image cached; // null until first requested; its pixels are decoded as they are read
};

// The program-wide pack index and image table. Written at start-up and
// shutdown, read while the panels are built; all on the message thread.
struct ImageTable
{
    ReadCallback read;
    uint64_t packSize = 0;
    std::map<std::string, PackEntry> index;
    std::map<int, Registration> registrations;
    ReadCallback bandRead;
    std::map<std::string, std::pair<uint32_t, std::vector<PackBand>>> bands; // entry name -> its data size, its bands
    bool idleDecodeQueued = false;
    int generation = 0; // a slice queued for an earlier table does nothing

    void clear()
    {
        // An image someone still holds keeps its pixels: it is finished now,
        // while the pack it comes from is sure to be there.
        for (auto& [index, registration] : registrations)
            if (registration.cached.getReferenceCount() > 1)
                finishPackImage (registration.cached);
        ++generation;
        idleDecodeQueued = false;
        registrations.clear();
        bands.clear();
        bandRead = nullptr;
        index.clear();
        read = nullptr;
        packSize = 0;
    }
};

ImageTable& table()
{
    static ImageTable instance;
    return instance;
}

constexpr const char* entryNames[numImageIndices] = {
    "KarvellV2Body@2x.png",
    "GlobalTab@2x.png",
    "FootswitchesTab@2x.png",
    "AboutTab@2x.png",
    "KarVellLargeDialFilm@2x.png",
    "VeltrinoxFXDialsFilm@2x.png",
    "SwitchUp@2x.png",
    "SwitchCenter@2x.png",
    "SwitchDown@2x.png",
    "CloseOff.png",
    "CloseOn.png",
    "MaximizeOff.png",
    "MaximizeOn.png",
    "MinimizeOff.png",
    "MinimizeOn.png",
    "EffectsSectionReadoutBoxArrowLeftOff@2x.png",
    "EffectsSectionReadoutBoxArrowLeftOn@2x.png",
    "EffectsSectionReadoutBoxArrowRightOff@2x.png",
    "EffectsSectionReadoutBoxArrowRightOn@2x.png",
    "ListOff@2x.png",
    "ListOn@2x.png",
    "SaveOff@2x.png",
    "SaveOn@2x.png",
    "FXBlockOff@2x.png",
    "FXBlockOn@2x.png",
    "FXReadout@2x.png",
    "FXRedLine@2x.png",
    "FXScrollBar@2x.png",
    "NotAssigned.png",
    "Assigned.png",
    "Invert.png",
    "CompareOff@2x.png",
    "CompareOn@2x.png",
};

uint32_t readLE32 (const uint8_t* p) noexcept
{
    return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
}

// Offsets and lengths are 32-bit, so their sum is taken in 64 bits: a range
// that wraps around can never pass for one inside the pack.
bool rangeInside (uint64_t offset, uint64_t length, uint64_t packSize) noexcept
{
    return offset <= packSize && length <= packSize - offset;
}

void queueIdleDecode();

// What the first frame did not need is decoded a slice at a time (about a
// millisecond each) from the message queue, so the window answers meanwhile
// and a dial later turned to a new frame finds its rows there.
void decodeSliceWhenIdle (int generation)
{
    auto& t = table();
    if (generation != t.generation)
        return;
    t.idleDecodeQueued = false;
    constexpr int pixelsPerSlice = 64 * 1024;
    for (auto& [index, registration] : t.registrations)
    {
        if (decodeMoreOfPackImage (registration.cached, pixelsPerSlice))
        {
            queueIdleDecode();
            return;
        }
    }
}

void queueIdleDecode()
{
    auto& t = table();
    if (t.idleDecodeQueued)
        return;
    t.idleDecodeQueued = true;
    juce::MessageManager::callAsync ([generation = t.generation] { decodeSliceWhenIdle (generation); });
}

} // namespace

const char* imageEntryName (int index) noexcept
{
    return index >= 0 && index < numImageIndices ? entryNames[index] : nullptr;
}

// Reads a pack's header, table and names into `index`; false when the
// header or table itself is unusable.
bool indexPack (const ReadCallback& read, uint64_t packSize, std::map<std::string, PackEntry>& index)
{
    if (read == nullptr || packSize < 8)
        return false;

    // Buffers start zeroed: the callback's result is not examined, so a read
    // that fails leaves zeros rather than stale memory.
    uint8_t header[8] = {};
    read (0, 8, header);
    const uint32_t tableOffset = readLE32 (header);
    const uint32_t entryCount = readLE32 (header + 4);

    const uint64_t tableBytes = (uint64_t) entryCount * 16;
    if (! rangeInside (tableOffset, tableBytes, packSize) || tableBytes > std::numeric_limits<unsigned>::max())
        return false;

    std::vector<uint8_t> rawTable ((size_t) tableBytes, 0);
    if (tableBytes > 0)
        read (tableOffset, (unsigned) tableBytes, rawTable.data());

    for (uint32_t i = 0; i < entryCount; ++i)
    {
        const uint8_t* row = rawTable.data() + (size_t) i * 16;
        PackEntry entry;
        entry.nameOffset = readLE32 (row);
        entry.nameLength = readLE32 (row + 4);
        entry.dataOffset = readLE32 (row + 8);
        entry.dataSize = readLE32 (row + 12);

        // A name outside the pack cannot be known: the entry is skipped.
        if (! rangeInside (entry.nameOffset, entry.nameLength, packSize))
            continue;

        std::string name (entry.nameLength, '\0');
        if (entry.nameLength > 0)
            read (entry.nameOffset, entry.nameLength, name.data());

        // A later entry of the same name replaces the earlier one; when its
        // data lies outside the pack, the name counts as missing.
        if (rangeInside (entry.dataOffset, entry.dataSize, packSize))
            index[name] = entry;
        else
            index.erase (name);
    }
    return true;
}

bool loadImagePack (const ReadCallback& read, uint64_t packSize)
{
    auto& t = table();
    t.clear();

    if (! indexPack (read, packSize, t.index))
    {
        t.index.clear();
        return false;
    }

    t.read = read;
    t.packSize = packSize;

    for (int i = 0; i < numImageIndices; ++i)
        t.registrations[i] = Registration { entryNames[i], juce::Image() };

    return true;
}

bool loadImagePackBands (const ReadCallback& read, uint64_t size)
{
    auto& t = table();
    t.bands.clear();
    t.bandRead = nullptr;

    std::map<std::string, PackEntry> index;
    if (! indexPack (read, size, index))
        return false;

    // Band k of an image is named "<entry name>#<the entry's data size>#<k>".
    for (const auto& [name, entry] : index)
    {
        const auto second = name.rfind ('#');
        const auto first = second == std::string::npos || second == 0 ? std::string::npos : name.rfind ('#', second - 1);
        if (first == std::string::npos)
            continue;
        const std::string image = name.substr (0, first);
        const auto dataSize = (uint32_t) std::strtoul (name.c_str() + first + 1, nullptr, 10);
        const auto band = (size_t) std::strtoul (name.c_str() + second + 1, nullptr, 10);
        if (band > 65536)
            continue;
        auto& [imageSize, list] = t.bands[image];
        imageSize = dataSize;
        if (list.size() <= band)
            list.resize (band + 1);
        list[band] = { entry.dataOffset, entry.dataSize };
    }
    t.bandRead = read;
    return true;
}

bool readPackEntry (const std::string& name, std::vector<uint8_t>& out)
{
    auto& t = table();
    const auto found = t.index.find (name);
    if (found == t.index.end() || t.read == nullptr)
        return false;

    const PackEntry& entry = found->second;
    out.assign (entry.dataSize, 0);
    if (entry.dataSize > 0)
        t.read (entry.dataOffset, entry.dataSize, out.data());
    return true;
}

juce::Image getImage (int index)
{
    auto& t = table();
    const auto found = t.registrations.find (index);
    if (found == t.registrations.end())
        return {};

    Registration& registration = found->second;
    if (registration.cached.isNull())
    {
        const auto entry = t.index.find (registration.entryName);
        if (entry == t.index.end() || t.read == nullptr)
        {
            t.registrations.erase (found);
            return {};
        }

        // Only the header is read now; the rows follow when the image is
        // first drawn, then the rest when the window is idle. Stays null when
        // the blob is no readable PNG, so the next request tries again.
        // Bands made from another pack than this one are not used.
        const auto bands = t.bands.find (registration.entryName);
        const bool banded = bands != t.bands.end() && bands->second.first == entry->second.dataSize;
        registration.cached = openPackImage (t.read, entry->second.dataOffset, entry->second.dataSize, [] { queueIdleDecode(); },
                                             banded ? t.bandRead : ReadCallback(),
                                             banded ? bands->second.second : std::vector<PackBand>());
    }

    return registration.cached;
}

void clearImageTable()
{
    table().clear();
}

} // namespace KarvellMk2
