/*
 * Builds and parses the unit's fixed-size records from two encodings. Parameter blocks are 8-byte
 * slots (a little-endian identifier, then the float's bit pattern) padded with terminator slots.
 * Slot strings keep one character in the first byte of each 32-bit slot. The record codecs place
 * these at fixed offsets, and the segment readers check a segment's length before decoding from
 * its first bytes. Presets are completed from the amp-model table and then trimmed to the
 * catalogue's preset parameters.
 */
#include "VeltrinoxData.h"

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/KarvellMk2ParamMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace Veltrinox
{
namespace VeltrinoxData
{
namespace
{
    // Least significant byte first: 0x11223344 is written as 44 33 22 11, the order getU32 below
    // reassembles.
    inline void putU32 (uint8_t* p, uint32_t v) noexcept
    {
        p[0] = (uint8_t) v;
        p[1] = (uint8_t) (v >> 8);
        p[2] = (uint8_t) (v >> 16);
        p[3] = (uint8_t) (v >> 24);
    }

    inline uint32_t getU32 (const uint8_t* p) noexcept
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    // memcpy moves the 32 bits unchanged, so every pattern, NaN payloads included, comes back the
    // same through bitsFloat.
    inline uint32_t floatBits (float f) noexcept
    {
        uint32_t bits;
        std::memcpy (&bits, &f, 4);
        return bits;
    }

    inline float bitsFloat (uint32_t bits) noexcept
    {
        float f;
        std::memcpy (&f, &bits, 4);
        return f;
    }

    // Byte layout of ampData.
    constexpr size_t firstCircuitOffset = 2048;
    // The first circuit text takes 255 slots of 4 bytes, bytes 2048-3067. The second starts at
    // 3072 and ends at 4091, inside the 4096-byte record, with zeros between and after.
    constexpr size_t secondCircuitOffset = 3072;
    // Byte layout of ampNameAndID.
    constexpr size_t ampNameOffset = 4;

    bool allowedInName (unsigned char c) noexcept
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ')
            return true;
        // The zero test is needed because strchr also finds the string's own terminator, which
        // would let a zero byte count as allowed.
        return c != 0 && std::strchr ("!#$%^&*()_+-=/[]{};:<>,.?@\"'", c) != nullptr;
    }

    bool segmentHolds (const SegmentList& segments, size_t index, size_t minimum) noexcept
    {
        return index < segments.size() && segments[index].size() >= minimum;
    }
} // namespace

CabSamples defaultCabSamples() noexcept
{
    CabSamples s {};
    s[0] = 1.0f;
    s[1024] = 1.0f;
    return s;
}

FilterSamples defaultFinishingFilter() noexcept
{
    FilterSamples s {};
    s[0] = 1.0f;
    return s;
}

std::string formatVersion (const uint8_t (&version)[4])
{
    char text[32];
    if (version[3] != 0)
        std::snprintf (text, sizeof (text), "%d.%d.%d.%d", version[0], version[1], version[2], version[3]);
    else
        std::snprintf (text, sizeof (text), "%d.%d.%d", version[0], version[1], version[2]);
    return text;
}

Result packParameterBlock (const ParameterBlock& block, size_t capacity, uint8_t* destination)
{
    // The size check comes before any write, so a failure leaves destination untouched.
    if (block.size() > capacity)
        return VELTRINOX_FAIL ("Too many params");

    // The map is already in ascending unsigned identifier order.
    uint8_t* p = destination;
    for (const auto& [id, value] : block)
    {
        putU32 (p, id);
        putU32 (p + 4, floatBits (value));
        p += parameterSlotSize;
    }
    // Example: three pairs at capacity 128 give three data slots and 125 terminator slots, 1024
    // bytes in all.
    for (size_t k = block.size(); k < capacity; ++k)
    {
        putU32 (p, blockTerminator);
        putU32 (p + 4, 0);
        p += parameterSlotSize;
    }
    return Result::success;
}

Result unpackParameterBlock (const uint8_t* source, ParameterBlock& block)
{
    return unpackParameterBlock (source, ampDataBlockSize, block);
}

Result unpackParameterBlock (const uint8_t* source, size_t length, ParameterBlock& block)
{
    block.clear();
    // Integer division drops a trailing partial slot: a 68-byte source gives 8 slots, and its last
    // 4 bytes are never read.
    const size_t slots = length / parameterSlotSize;
    for (size_t k = 0; k < slots; ++k)
    {
        const uint8_t* p = source + k * parameterSlotSize;
        const uint32_t id = getU32 (p);
        // Slots after the first terminator are ignored even if they hold identifiers.
        if (id == blockTerminator)
            break;
        // Assignment rather than insertion is what lets a later duplicate identifier replace an
        // earlier one.
        block[id] = bitsFloat (getU32 (p + 4));
    }
    return Result::success;
}

void encodeSlotString (const std::string& text, size_t slots, uint8_t* destination) noexcept
{
    // Zeroing first leaves bytes 1-3 of every slot, and every slot past the text, at zero: "AB" in
    // 15 slots is 'A' at byte 0, 'B' at byte 4 and zeros elsewhere.
    std::memset (destination, 0, slots * 4);
    // Characters after an embedded zero are not written: the zero ends the text.
    const size_t count = std::min (slots, text.size());
    for (size_t k = 0; k < count && text[k] != '\0'; ++k)
        destination[k * 4] = (uint8_t) text[k];
}

std::string decodeSlotString (const uint8_t* source, size_t slots)
{
    std::string text;
    for (size_t k = 0; k < slots; ++k)
    {
        // Only byte 0 of each slot is read; the other three bytes of the slot are ignored.
        const uint8_t c = source[k * 4];
        if (c == 0)
            break;
        text.push_back ((char) c);
    }
    return text;
}

Result encodeAmpData (const AmpData& data, uint8_t* destination)
{
    // Pack first: a failure leaves the buffer unwritten.
    if (auto r = packParameterBlock (data.block, blockCapacity256, destination); r.failed())
        return r;
    // Zeros bytes 2048-4095 so the gaps around the two texts are zero; the pack has already
    // written every byte of 0-2047.
    std::memset (destination + ampDataBlockSize, 0, ampDataSize - ampDataBlockSize);
    encodeSlotString (data.firstCircuit, circuitTextSlots, destination + firstCircuitOffset);
    encodeSlotString (data.secondCircuit, circuitTextSlots, destination + secondCircuitOffset);
    return Result::success;
}

Result decodeAmpData (const uint8_t* source, AmpData& data)
{
    // The fixed form reads the 256 slots in bytes 0-2047; its result goes unchecked because it
    // always succeeds.
    unpackParameterBlock (source, data.block);
    data.firstCircuit = decodeSlotString (source + firstCircuitOffset, circuitTextSlots);
    data.secondCircuit = decodeSlotString (source + secondCircuitOffset, circuitTextSlots);
    return Result::success;
}

void encodeAmpNameAndId (const AmpNameAndID& record, uint8_t* destination) noexcept
{
    // The id fills bytes 0-3 as two's complement, and the 16-slot name fills bytes 4-67, 68 bytes
    // in all.
    putU32 (destination, (uint32_t) record.ampId);
    encodeSlotString (record.ampName, ampNameSlots, destination + ampNameOffset);
}

void decodeAmpNameAndId (const uint8_t* source, AmpNameAndID& record)
{
    record.ampId = (int32_t) getU32 (source);
    record.ampName = decodeSlotString (source + ampNameOffset, ampNameSlots);
}

void encodeSamples (const float* samples, size_t count, uint8_t* destination) noexcept
{
    for (size_t k = 0; k < count; ++k)
        putU32 (destination + 4 * k, floatBits (samples[k]));
}

void decodeSamples (const uint8_t* source, size_t count, float* samples) noexcept
{
    for (size_t k = 0; k < count; ++k)
        samples[k] = bitsFloat (getU32 (source + 4 * k));
}

void encodeCabName (const std::string& name, uint8_t* destination) noexcept
{
    encodeSlotString (name, cabNameSlots, destination);
    // The 15 slots cover bytes 0-59, so this zeros bytes 60-63 of the 64-byte record.
    std::memset (destination + cabNameSlots * 4, 0, cabNameSize - cabNameSlots * 4);
}

std::string decodeCabName (const uint8_t* source)
{
    return decodeSlotString (source, cabNameSlots);
}

std::string sanitiseName (const std::string& name)
{
    std::string safe = name.substr (0, cabNameSlots);
    for (auto& c : safe)
        if (! allowedInName ((unsigned char) c))
            c = '?';
    return safe;
}

Result readRecordFromSegment (const SegmentList& segments, size_t index, ParameterBlock& block)
{
    if (index >= segments.size())
        return VELTRINOX_FAIL ("Segment too small");
    const auto& s = segments[index];
    // Only the index is checked here; the length form reads whatever whole slots the segment
    // holds.
    return unpackParameterBlock (s.data(), s.size(), block);
}

Result readRecordFromSegment (const SegmentList& segments, size_t index, AmpData& data)
{
    if (! segmentHolds (segments, index, ampDataSize))
        return VELTRINOX_FAIL ("Segment too small");
    return decodeAmpData (segments[index].data(), data);
}

Result readRecordFromSegment (const SegmentList& segments, size_t index, AmpNameAndID& record)
{
    if (! segmentHolds (segments, index, ampNameAndIdSize))
        return VELTRINOX_FAIL ("Segment too small");
    decodeAmpNameAndId (segments[index].data(), record);
    return Result::success;
}

Result readRecordFromSegment (const SegmentList& segments, size_t index, CabSamples& samples)
{
    if (! segmentHolds (segments, index, cabDataSize))
        return VELTRINOX_FAIL ("Segment too small");
    decodeSamples (segments[index].data(), cabSampleCount, samples.data());
    return Result::success;
}

Result readRecordFromSegment (const SegmentList& segments, size_t index, FilterSamples& samples)
{
    if (! segmentHolds (segments, index, finishingFilterSize))
        return VELTRINOX_FAIL ("Segment too small");
    decodeSamples (segments[index].data(), filterSampleCount, samples.data());
    return Result::success;
}

Result readRecordFromSegment (const SegmentList& segments, size_t index, NameRecord kind, std::string& name)
{
    const bool presetName = kind == NameRecord::PresetName;
    // A preset name is 16 slots in a segment of at least 68 bytes; a cabinet name is 15 slots in a
    // segment of at least 64.
    if (! segmentHolds (segments, index, presetName ? presetNameSize : cabNameSize))
        return VELTRINOX_FAIL ("Segment too small");
    name = decodeSlotString (segments[index].data(), presetName ? ampNameSlots : cabNameSlots);
    return Result::success;
}

Result normalisePresetBlock (const KarvellMk2::KarvellMk2ParamMap& map, ParameterBlock& block)
{
    // Built in a separate map so every lookup sees the original block. Identifiers the catalogue
    // does not list as preset-scope are dropped when it replaces block.
    ParameterBlock normalised;
    for (const auto& [id, info] : map.entries())
    {
        if (info.scope != KarvellMk2::ParameterScope::Preset)
            continue;
        const auto key = (uint32_t) info.valueKey;
        const auto stored = block.find (key);
        double v = stored != block.end() ? KarvellMk2::readRawValue (info, stored->second).value
                                         : info.defaultValue.value;
        // A NaN is no value at all: it takes the default rather than slipping through the clamp.
        if (std::isnan (v))
            v = info.defaultValue.value;
        v = std::clamp (v, info.minimum.value, info.maximum.value);
        normalised[key] = (float) v;
    }
    block = std::move (normalised);
    return Result::success;
}

Result attachAmpModel (const KarvellMk2::AmpModelTable& table, const KarvellMk2::KarvellMk2ParamMap& map,
                       FullKarvellMk2Preset& preset)
{
    // The lookup comes before any change, so a failure leaves the preset as it was.
    const AmpModel* model = table.findById (preset.ampNameAndID.ampId);
    if (model == nullptr)
        return VELTRINOX_FAIL ("Failed to find amp data for id:%d", (int) preset.ampNameAndID.ampId);

    // The preset's own cabData and cabName are kept, while its amp name and id are overwritten
    // with the model's.
    preset.ampData = model->ampData;
    preset.ampNameAndID = model->ampNameAndID;
    preset.finishingFilter = model->finishingFilter;
    return normalisePresetBlock (map, preset.preset);
}

} // namespace VeltrinoxData
} // namespace Veltrinox
