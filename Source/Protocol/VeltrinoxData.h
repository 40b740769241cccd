#pragma once

// The fixed-size binary records the unit stores and the editor moves, the two
// encodings they are built from (parameter block and slot string), and the
// in-memory aggregates. Every record is little-endian and every byte no field
// covers is zero. Each byte layout is encoded in VeltrinoxData.cpp only.

#include "VeltrinoxResult.h"
#include "VeltrinoxTypes.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KarvellMk2
{
class KarvellMk2ParamMap;
class AmpModelTable;
}

namespace Veltrinox
{
namespace VeltrinoxData
{

// Identifier -> raw single-precision value, in ascending unsigned identifier order.
using ParameterBlock = std::map<uint32_t, float>;

// Data-file segments, segment 0 first.
using SegmentList = std::vector<std::vector<uint8_t>>;

constexpr size_t cabSampleCount = 2048;    // two impulses of 1024
constexpr size_t filterSampleCount = 1024;
using CabSamples = std::array<float, cabSampleCount>;
using FilterSamples = std::array<float, filterSampleCount>;

// Record sizes in bytes.
constexpr size_t parameterSlotSize = 8;
constexpr size_t globalsSize = 1024;          // 128 slots
constexpr size_t presetToUnitSize = 1024;     // 128 slots
constexpr size_t presetFileSize = 4096;       // 512 slots
constexpr size_t presetMaxFromUnitSize = 4096;
constexpr size_t ampNameAndIdSize = 68;
constexpr size_t ampDataSize = 4096;
constexpr size_t ampDataBlockSize = 2048;     // 256 slots
constexpr size_t finishingFilterSize = 4096;
constexpr size_t cabNameSize = 64;
constexpr size_t cabDataSize = 8192;
constexpr size_t presetNameSize = 68;         // legacy preset name segment minimum

// Slot-string lengths in characters.
constexpr size_t cabNameSlots = 15;
constexpr size_t ampNameSlots = 16;
constexpr size_t circuitTextSlots = 255;

// Parameter-block capacities in slots.
constexpr size_t blockCapacity128 = 128;
constexpr size_t blockCapacity256 = 256;
constexpr size_t blockCapacity512 = 512;

constexpr uint32_t blockTerminator = 0xFFFFFFFFu;

struct AmpNameAndID
{
    int32_t ampId = 0;
    std::string ampName;

    bool operator== (const AmpNameAndID& o) const { return ampId == o.ampId && ampName == o.ampName; }
};

// The amp's own parameter block (identifiers 0-255) and its two circuit texts,
// which the editor stores and forwards unchanged.
struct AmpData
{
    ParameterBlock block;
    std::string firstCircuit;
    std::string secondCircuit;

    bool operator== (const AmpData& o) const { return block == o.block && firstCircuit == o.firstCircuit && secondCircuit == o.secondCircuit; }
};

// Unit impulse at samples 0 and 1024 (one in each half).
CabSamples defaultCabSamples() noexcept;
// Unit impulse at sample 0.
FilterSamples defaultFinishingFilter() noexcept;

// One preset as a self-contained value.
struct FullKarvellMk2Preset
{
    ParameterBlock preset;
    CabSamples cabData = defaultCabSamples();
    std::string cabName;
    AmpNameAndID ampNameAndID;
    AmpData ampData;
    FilterSamples finishingFilter = defaultFinishingFilter();
};

// The parsed form of one built-in amp-model data file.
struct AmpModel
{
    AmpData ampData;
    AmpNameAndID ampNameAndID;
    CabSamples cabData = defaultCabSamples();      // the model's own; never sent
    FilterSamples finishingFilter = defaultFinishingFilter();
    std::optional<AmpData> extraAmpData;           // never sent
};

// The content of a whole-unit backup.
struct KarvellMk2Archive
{
    std::optional<UnitVersionInfo> versionInfo;
    std::optional<std::vector<uint8_t>> firmwareImage; // in the image's own bit order
    std::vector<std::pair<int32_t, FullKarvellMk2Preset>> presets; // (preset number, preset)
    std::optional<ParameterBlock> globals;

    // Numbers of the presets whose amp data and finishing filter came with
    // the bundle they were loaded from (a user amp model): completing those
    // from the built-in amp models would lose them.
    std::vector<int32_t> presetsWithBundledAmp;
};

// "%d.%d.%d.%d" when the build byte is non-zero, else "%d.%d.%d".
std::string formatVersion (const uint8_t (&version)[4]);

// --- Parameter blocks -------------------------------------------------------

// Writes exactly capacity * 8 bytes to `destination`: the pairs in ascending
// identifier order, then terminator slots (0xFFFFFFFF, 0). More pairs than the
// capacity fail with "Too many params" and write nothing.
Result packParameterBlock (const ParameterBlock& block, size_t capacity, uint8_t* destination);

// Fixed form (inside ampData): reads at most 256 slots from 2048 bytes.
Result unpackParameterBlock (const uint8_t* source, ParameterBlock& block);

// Length form: reads at most length / 8 slots. Never fails; a source shorter
// than one slot yields an empty block. A later duplicate identifier wins.
Result unpackParameterBlock (const uint8_t* source, size_t length, ParameterBlock& block);

// --- Slot strings -----------------------------------------------------------

// Writes 4 * slots bytes: one character per 32-bit slot, zero after the text.
// A longer text keeps its first `slots` characters (with no zero slot).
void encodeSlotString (const std::string& text, size_t slots, uint8_t* destination) noexcept;

// Reads the first byte of each slot until a zero byte or `slots` characters.
std::string decodeSlotString (const uint8_t* source, size_t slots);

// --- Records (each over a caller-supplied buffer of the record's size) ------

Result encodeAmpData (const AmpData& data, uint8_t* destination);           // ampDataSize
Result decodeAmpData (const uint8_t* source, AmpData& data);                // ampDataSize

void encodeAmpNameAndId (const AmpNameAndID& record, uint8_t* destination) noexcept; // ampNameAndIdSize
void decodeAmpNameAndId (const uint8_t* source, AmpNameAndID& record);      // ampNameAndIdSize

// Samples as raw little-endian 32-bit patterns, in index order (count * 4 bytes).
void encodeSamples (const float* samples, size_t count, uint8_t* destination) noexcept;
void decodeSamples (const uint8_t* source, size_t count, float* samples) noexcept;

void encodeCabName (const std::string& name, uint8_t* destination) noexcept; // cabNameSize; bytes 60-63 zero
std::string decodeCabName (const uint8_t* source);                           // cabNameSize

// The first 15 bytes of the name, each outside the 91 allowed characters
// (letters, digits, space and !#$%^&*()_+-=/[]{};:<>,.?@"') replaced by '?'.
std::string sanitiseName (const std::string& name);

// --- Segment codecs ---------------------------------------------------------

// Which text a name-only segment holds.
enum class NameRecord
{
    PresetName, // legacy preset name: 16-slot string, segment at least 68 bytes
    CabName     // 15-slot string, segment at least 64 bytes
};

// Each decodes one record from the first bytes of segments[index]. A segment
// shorter than its record (or a missing segment) fails with "Segment too small".
// Parameter blocks have no minimum: the length form over the whole segment.
Result readRecordFromSegment (const SegmentList& segments, size_t index, ParameterBlock& block);
Result readRecordFromSegment (const SegmentList& segments, size_t index, AmpData& data);
Result readRecordFromSegment (const SegmentList& segments, size_t index, AmpNameAndID& record);
Result readRecordFromSegment (const SegmentList& segments, size_t index, CabSamples& samples);
Result readRecordFromSegment (const SegmentList& segments, size_t index, FilterSamples& samples);
Result readRecordFromSegment (const SegmentList& segments, size_t index, NameRecord kind, std::string& name);

// --- Presets ----------------------------------------------------------------

// Replaces `block` with exactly the catalogue's preset-scope parameters: the
// stored value read by the parameter's type (or the default), clamped into range.
Result normalisePresetBlock (const KarvellMk2::KarvellMk2ParamMap& map, ParameterBlock& block);

// Completes a preset from the first built-in amp model with the preset's amp
// id: ampData, amp name and id, finishingFilter; then normalises the preset
// block. No such model: "Failed to find amp data for id:%d", preset unchanged.
Result attachAmpModel (const KarvellMk2::AmpModelTable& table, const KarvellMk2::KarvellMk2ParamMap& map,
                       FullKarvellMk2Preset& preset);

} // namespace VeltrinoxData
} // namespace Veltrinox
