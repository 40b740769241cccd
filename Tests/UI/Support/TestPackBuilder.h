#pragma once

// Builds image packs in the pack's byte layout: header, blobs and names each
// starting on a multiple of 4, entry table last. Entries can be patched after
// building to point anywhere, and the reader callback records every read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace KarvellMk2Test
{

class TestPackBuilder
{
public:
    struct Entry
    {
        std::string name;
        std::vector<uint8_t> data;
    };

    TestPackBuilder& add (std::string name, std::vector<uint8_t> data)
    {
        entries.push_back ({ std::move (name), std::move (data) });
        return *this;
    }

    std::vector<uint8_t> build() const
    {
        std::vector<uint8_t> pack (8, 0);
        std::vector<uint32_t> dataOffsets, nameOffsets;

        for (const auto& e : entries)
        {
            pad (pack);
            dataOffsets.push_back ((uint32_t) pack.size());
            pack.insert (pack.end(), e.data.begin(), e.data.end());
        }
        for (const auto& e : entries)
        {
            pad (pack);
            nameOffsets.push_back ((uint32_t) pack.size());
            pack.insert (pack.end(), e.name.begin(), e.name.end());
        }
        pad (pack);

        const auto tableOffset = (uint32_t) pack.size();
        put32 (pack, 0, tableOffset);
        put32 (pack, 4, (uint32_t) entries.size());
        pack.resize (pack.size() + 16 * entries.size(), 0);
        for (size_t i = 0; i < entries.size(); ++i)
        {
            const size_t row = tableOffset + 16 * i;
            put32 (pack, row, nameOffsets[i]);
            put32 (pack, row + 4, (uint32_t) entries[i].name.size());
            put32 (pack, row + 8, dataOffsets[i]);
            put32 (pack, row + 12, (uint32_t) entries[i].data.size());
        }
        return pack;
    }

    static uint32_t get32 (const std::vector<uint8_t>& pack, size_t at)
    {
        return (uint32_t) pack[at] | ((uint32_t) pack[at + 1] << 8) | ((uint32_t) pack[at + 2] << 16) | ((uint32_t) pack[at + 3] << 24);
    }

    static void put32 (std::vector<uint8_t>& pack, size_t at, uint32_t v)
    {
        const uint8_t le[4] = { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16), (uint8_t) (v >> 24) };
        if (at <= pack.size() && pack.size() - at >= 4)
            std::copy (le, le + 4, pack.begin() + (std::ptrdiff_t) at);
    }

    // Field 0 nameOffset, 1 nameLength, 2 dataOffset, 3 dataSize of entry i.
    static size_t fieldAt (const std::vector<uint8_t>& pack, size_t entry, size_t field)
    {
        return get32 (pack, 0) + 16 * entry + 4 * field;
    }

private:
    static void pad (std::vector<uint8_t>& pack)
    {
        while (pack.size() % 4 != 0)
            pack.push_back (0);
    }

    std::vector<Entry> entries;
};

// A pack held in memory and read through the callback, with a log of reads.
struct RecordedPack
{
    std::vector<uint8_t> bytes;
    int reads = 0;
    uint64_t bytesRead = 0;
    bool readOutside = false;

    auto callback()
    {
        return [this] (unsigned offset, unsigned length, void* destination)
        {
            ++reads;
            bytesRead += length;
            if ((uint64_t) offset + length > bytes.size())
            {
                readOutside = true;
                return false;
            }
            std::memcpy (destination, bytes.data() + offset, length);
            return true;
        };
    }
};

} // namespace KarvellMk2Test
