/*
 * Tests the byte codecs behind the device records, plus preset normalising and the amp-model
 * table. Parameter blocks are 8-byte slots of little-endian id and float bits, sorted by unsigned
 * id and ended by an 0xFFFFFFFF id. Strings use one 4-byte slot per character, and sample arrays
 * are packed as consecutive floats. Segment readers check minimum sizes before decoding. The
 * preset tests combine a parameter map, a table built from saved amp-model texts and
 * attachAmpModel, which fills a preset from the table.
 */
#include "../../Support/LogCapture.h"
#include "Catalogue/AmpModelTable.h"
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;

namespace
{
    // Reads a little-endian 32-bit word, matching how the codecs lay out ids and values.
    uint32_t wordAt (const std::vector<uint8_t>& b, size_t offset)
    {
        return (uint32_t) b[offset] | ((uint32_t) b[offset + 1] << 8) | ((uint32_t) b[offset + 2] << 16) | ((uint32_t) b[offset + 3] << 24);
    }

    void putWord (std::vector<uint8_t>& b, size_t offset, uint32_t v)
    {
        for (int k = 0; k < 4; ++k)
            b[offset + (size_t) k] = (uint8_t) (v >> (8 * k));
    }

    // Copies the float's bits with memcpy, which avoids aliasing casts, so packed values can be
    // compared exactly.
    uint32_t bitsOf (float f)
    {
        uint32_t u;
        std::memcpy (&u, &f, 4);
        return u;
    }

    // Ids 0, 3, 6, ... with values k * 0.5 give n distinct pairs of a known count.
    ParameterBlock blockOfSize (size_t n)
    {
        ParameterBlock b;
        for (size_t k = 0; k < n; ++k)
            b[(uint32_t) (k * 3)] = (float) k * 0.5f;
        return b;
    }
} // namespace

TEST (ParameterBlocks, PackSortsUnsignedAndFillsTerminators)
{
    ParameterBlock block { { 300, 1.5f }, { 5, -2.0f }, { 17, 0.25f }, { 0x80000000u, 7.0f } };
    std::vector<uint8_t> bytes (1024, 0xAA);
    ASSERT_TRUE (packParameterBlock (block, 128, bytes.data()).ok);

    // Sorting is unsigned, so 0x80000000 comes after 300 instead of first.
    const uint32_t order[] { 5, 17, 300, 0x80000000u };
    const float values[] { -2.0f, 0.25f, 1.5f, 7.0f };
    for (size_t k = 0; k < 4; ++k)
    {
        EXPECT_EQ (wordAt (bytes, k * 8), order[k]);
        EXPECT_EQ (wordAt (bytes, k * 8 + 4), bitsOf (values[k]));
    }
    // All 124 unused slots become terminators with zero values; the 1024-byte buffer is exactly
    // 128 slots, so the 0xAA fill is fully overwritten.
    for (size_t k = 4; k < 128; ++k)
    {
        EXPECT_EQ (wordAt (bytes, k * 8), 0xFFFFFFFFu) << k;
        EXPECT_EQ (wordAt (bytes, k * 8 + 4), 0u) << k;
    }
}

TEST (ParameterBlocks, CapacityLimits)
{
    const struct { size_t pairs, capacity; bool fits; } cases[] {
        { 128, 128, true }, { 129, 128, false }, { 129, 512, true }, { 256, 256, true }, { 257, 256, false }, { 513, 512, false }
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        const auto block = blockOfSize (c.pairs);
        std::vector<uint8_t> bytes (c.capacity * 8, 0xAA);
        const auto r = packParameterBlock (block, c.capacity, bytes.data());
        EXPECT_EQ (r.ok, c.fits) << c.pairs << " into " << c.capacity;
        if (c.fits)
        {
            ParameterBlock back;
            unpackParameterBlock (bytes.data(), bytes.size(), back);
            EXPECT_EQ (back, block);
        }
        else
        {
            EXPECT_STREQ (r.message, "Too many params");
            EXPECT_TRUE (log.contains ("Too many params"));
            // Checked before writing, so a failed pack leaves the buffer exactly as it was.
            EXPECT_EQ (bytes, std::vector<uint8_t> (c.capacity * 8, 0xAA)) << "nothing may be written";
        }
    }
}

TEST (ParameterBlocks, UnpackStopsAtTerminatorSlotLimitAndShortSources)
{
    std::vector<uint8_t> bytes (1024, 0);
    putWord (bytes, 0, 7);
    putWord (bytes, 8, 9);
    putWord (bytes, 16, 0xFFFFFFFFu);
    // Slot 3 follows the slot-2 terminator, so id 11 never appears.
    putWord (bytes, 24, 11); // after the terminator: never read
    ParameterBlock block { { 99, 1.0f } };
    unpackParameterBlock (bytes.data(), bytes.size(), block);
    EXPECT_EQ (block.size(), 2u);
    EXPECT_EQ (block.count (99), 0u) << "the block is replaced, not merged";

    // Length form: 12 bytes is one slot, 7 bytes none.
    unpackParameterBlock (bytes.data(), 12, block);
    EXPECT_EQ (block.size(), 1u);
    unpackParameterBlock (bytes.data(), 7, block);
    EXPECT_TRUE (block.empty());

    // Duplicates: the later slot wins. No terminator: the slot limit ends the list.
    std::vector<uint8_t> dup (16);
    putWord (dup, 0, 4);
    putWord (dup, 4, bitsOf (1.0f));
    putWord (dup, 8, 4);
    putWord (dup, 12, bitsOf (2.0f));
    // Both slots hold id 4; the second value, 2.0, overwrites the first.
    unpackParameterBlock (dup.data(), dup.size(), block);
    ASSERT_EQ (block.size(), 1u);
    EXPECT_EQ (block[4], 2.0f);

    // Fixed form reads at most 256 slots even when no terminator comes.
    std::vector<uint8_t> full (4096);
    for (size_t k = 0; k < 512; ++k)
        putWord (full, k * 8, (uint32_t) k);
    // The form without a length has no terminator in 512 slots here, yet stops after 256.
    unpackParameterBlock (full.data(), block);
    EXPECT_EQ (block.size(), 256u);
}

TEST (SlotStrings, EncodeTruncateAndDecode)
{
    const struct { const char* text; size_t slots; const char* back; } cases[] {
        { "Crunch", 16, "Crunch" },
        { "", 15, "" },
        { "ABCDEFGHIJKLMNOPQRST", 15, "ABCDEFGHIJKLMNO" },
        { "0123456789abcdef", 16, "0123456789abcdef" },
    };
    for (const auto& c : cases)
    {
        // 0xEE fill proves every slot, used or not, is written.
        std::vector<uint8_t> bytes (c.slots * 4, 0xEE);
        encodeSlotString (c.text, c.slots, bytes.data());
        EXPECT_EQ (decodeSlotString (bytes.data(), c.slots), c.back);
        for (size_t k = 0; k < c.slots; ++k)
        {
            // Each character takes the low byte of its slot; the other three bytes are always
            // zero.
            EXPECT_EQ (bytes[k * 4 + 1] | bytes[k * 4 + 2] | bytes[k * 4 + 3], 0);
            // Slots past the kept text are zero; a string that fills every slot, as in the 16-slot
            // case, needs no zero slot to decode.
            const uint8_t expected = k < std::strlen (c.back) ? (uint8_t) c.back[k] : 0;
            EXPECT_EQ (bytes[k * 4], expected);
        }
    }

    // A 20-character cabinet name: 15 characters, no zero slot in 60 bytes, bytes 60-63 zero.
    std::vector<uint8_t> cab (64, 0xEE);
    encodeCabName ("ABCDEFGHIJKLMNOPQRST", cab.data());
    for (size_t k = 0; k < 15; ++k)
        EXPECT_NE (cab[k * 4], 0);
    // The cabinet name's 16th slot, bytes 60 to 63, stays zero even when the text is cut.
    EXPECT_EQ (wordAt (cab, 60), 0u);
    EXPECT_EQ (decodeCabName (cab.data()), "ABCDEFGHIJKLMNO");
}

TEST (Records, EveryRecordKindRoundTrips)
{
    AmpData amp;
    amp.block = { { 0, 0.5f }, { 12, -3.0f }, { 255, 1e-3f } };
    amp.firstCircuit = "L=0.1/R=22000/C=4.7e-8/Y=1";
    amp.secondCircuit = std::string (300, 'R'); // longer than 255: cut
    std::vector<uint8_t> ampBytes (ampDataSize, 0xEE);
    ASSERT_TRUE (encodeAmpData (amp, ampBytes.data()).ok);
    // The block takes bytes 0 to 2047, and each circuit text takes 256 slots: 2048 to 3071 and
    // 3072 to 4095. The last slot of each, at 3068 and 4092, stays zero, so at most 255 characters
    // are kept.
    EXPECT_EQ (wordAt (ampBytes, 3068), 0u);
    EXPECT_EQ (wordAt (ampBytes, 4092), 0u);
    AmpData ampBack;
    ASSERT_TRUE (decodeAmpData (ampBytes.data(), ampBack).ok);
    EXPECT_EQ (ampBack.block, amp.block);
    EXPECT_EQ (ampBack.firstCircuit, amp.firstCircuit);
    EXPECT_EQ (ampBack.secondCircuit, std::string (255, 'R'));

    AmpNameAndID name { -42, "Velvet Stack" };
    std::vector<uint8_t> nameBytes (ampNameAndIdSize, 0xEE);
    encodeAmpNameAndId (name, nameBytes.data());
    // A negative id is stored as its two's-complement word.
    EXPECT_EQ (wordAt (nameBytes, 0), (uint32_t) -42);
    AmpNameAndID nameBack;
    decodeAmpNameAndId (nameBytes.data(), nameBack);
    EXPECT_EQ (nameBack, name);

    CabSamples cab {};
    for (size_t k = 0; k < cab.size(); ++k)
        cab[k] = (float) k / 3.0f - 100.0f;
    std::vector<uint8_t> cabBytes (cabDataSize);
    encodeSamples (cab.data(), cab.size(), cabBytes.data());
    EXPECT_EQ (wordAt (cabBytes, 1024 * 4), bitsOf (cab[1024])) << "the second impulse follows the first";
    CabSamples cabBack {};
    decodeSamples (cabBytes.data(), cabBack.size(), cabBack.data());
    EXPECT_EQ (cabBack, cab);

    // A too-full amp block fails and leaves the buffer unwritten.
    LogCapture log;
    AmpData tooMany;
    tooMany.block = blockOfSize (257);
    std::vector<uint8_t> untouched (ampDataSize, 0xEE);
    // 257 pairs exceed the amp block's 256 slots.
    EXPECT_STREQ (encodeAmpData (tooMany, untouched.data()).message, "Too many params");
    EXPECT_EQ (untouched, std::vector<uint8_t> (ampDataSize, 0xEE));
}

TEST (Records, SanitiseNameKeepsAllowedCharactersOnly)
{
    const struct { std::string in, out; } cases[] {
        { "My Cab 1", "My Cab 1" },
        { "back\\slash~", "back?slash?" },
        { "caf\xc3\xa9", "caf??" },
        { "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO" },
        { "!#$%^&*()_+-=/[", "!#$%^&*()_+-=/[" },
        { "]{};:<>,.?@\"'", "]{};:<>,.?@\"'" },
        { "tab\there|`", "tab?here??" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseName (c.in), c.out);

    int allowed = 0;
    for (int ch = 1; ch < 256; ++ch)
        allowed += sanitiseName (std::string (1, (char) ch)) != "?" ? 1 : 0;
    EXPECT_EQ (allowed, 91 - 1) << "91 allowed characters, the question mark among them";
}

TEST (Records, DefaultsAndVersionText)
{
    FullKarvellMk2Preset preset;
    // Default cab data holds a unit impulse at the start of each 1024-sample half; the filter
    // starts with one too.
    EXPECT_EQ (preset.cabData[0], 1.0f);
    EXPECT_EQ (preset.cabData[1024], 1.0f);
    EXPECT_EQ (preset.cabData[1], 0.0f);
    EXPECT_EQ (preset.finishingFilter[0], 1.0f);
    EXPECT_EQ (preset.finishingFilter[1], 0.0f);
    std::vector<uint8_t> bytes (1024);
    ASSERT_TRUE (packParameterBlock (preset.preset, 128, bytes.data()).ok);
    // A default preset block is empty, so its first slot is already the terminator.
    EXPECT_EQ (wordAt (bytes, 0), 0xFFFFFFFFu);

    const uint8_t withBuild[4] { 6, 1, 2, 9 }, withoutBuild[4] { 6, 1, 2, 0 };
    EXPECT_EQ (formatVersion (withBuild), "6.1.2.9");
    // A zero fourth byte is left out of the version text.
    EXPECT_EQ (formatVersion (withoutBuild), "6.1.2");
}

TEST (Records, SegmentCodecsCheckMinimumSizes)
{
    LogCapture log;
    // Segment sizes 67, 68, 64 and 4095 sit just below or at each record's minimum.
    SegmentList segments { std::vector<uint8_t> (67), std::vector<uint8_t> (68), std::vector<uint8_t> (64), std::vector<uint8_t> (4095) };
    AmpNameAndID name;
    std::string text;
    AmpData amp;
    FilterSamples filter {};
    CabSamples cab {};
    EXPECT_STREQ (readRecordFromSegment (segments, 0, name).message, "Segment too small");
    EXPECT_TRUE (readRecordFromSegment (segments, 1, name).ok);
    // The same 64 bytes are too small for a preset name but enough for a cab name.
    EXPECT_STREQ (readRecordFromSegment (segments, 2, NameRecord::PresetName, text).message, "Segment too small");
    EXPECT_TRUE (readRecordFromSegment (segments, 2, NameRecord::CabName, text).ok);
    EXPECT_STREQ (readRecordFromSegment (segments, 3, amp).message, "Segment too small");
    EXPECT_STREQ (readRecordFromSegment (segments, 3, filter).message, "Segment too small");
    EXPECT_STREQ (readRecordFromSegment (segments, 3, cab).message, "Segment too small");
    // Index 9 is past the list and is reported the same way as a short segment.
    EXPECT_STREQ (readRecordFromSegment (segments, 9, name).message, "Segment too small") << "a missing segment";
    ParameterBlock block;
    EXPECT_TRUE (readRecordFromSegment (segments, 0, block).ok) << "blocks have no minimum";
}

namespace
{
    const KarvellMk2::KarvellMk2ParamMap& paramMap()
    {
        // Built once on first call and shared by all tests below.
        static const KarvellMk2::KarvellMk2ParamMap map;
        return map;
    }

    // Two small amp-model texts in the data-file format, with distinct ids.
    std::string ampModelText (int32_t ampId, const char* name, float firstValue)
    {
        AmpModel model;
        model.ampNameAndID = { ampId, name };
        model.ampData.block = { { 1, firstValue }, { 2, 0.25f } };
        model.ampData.firstCircuit = "L=1/R=2";
        model.finishingFilter[3] = 0.5f;
        MemoryOutStream out;
        EXPECT_TRUE (VeltrinoxDataFile::saveAmpModelFile (model, out, 40, false).ok);
        // EXPECT_TRUE here is non-fatal, so a failed save shows up as a test failure while the
        // helper still returns its text.
        return std::string (out.data().begin(), out.data().end());
    }
} // namespace

TEST (Presets, NormaliseKeepsExactlyThePresetParametersInRange)
{
    ParameterBlock block;
    normalisePresetBlock (paramMap(), block);
    // An empty block is filled with defaults for all 90 preset parameters; globals and status ids
    // are not added.
    EXPECT_EQ (block.size(), 90u);
    EXPECT_EQ (block.at (KarvellMk2::GateThreshold), -70.0f);
    EXPECT_EQ (block.at (KarvellMk2::ReverbType), 4.0f);
    EXPECT_EQ (block.count (KarvellMk2::MainLevel), 0u) << "globals stay out";
    EXPECT_EQ (block.count (KarvellMk2::ReportedLevel), 0u) << "status stays out";

    block = { { KarvellMk2::BoostType, 7.0f }, { KarvellMk2::Eq1Type, -0.5f }, { 238, 132354.0f },
              { KarvellMk2::GateRatio, 0.2f }, { KarvellMk2::EchoDelay, 0.5f }, { KarvellMk2::ReverbType, 2.5f },
              { KarvellMk2::BoostLevel, std::numeric_limits<float>::quiet_NaN() } };
    normalisePresetBlock (paramMap(), block);
    EXPECT_EQ (block.size(), 90u);
    // Out-of-range values are clamped: 7 drops to 4, 0.2 rises to 1. The expectations show 2.5
    // becoming 3 and -0.5 becoming -1, halves rounded away from zero. Unknown id 238 is dropped.
    EXPECT_EQ (block.at (KarvellMk2::BoostType), 4.0f);
    EXPECT_EQ (block.at (KarvellMk2::Eq1Type), -1.0f);
    EXPECT_EQ (block.count (238), 0u);
    EXPECT_EQ (block.at (KarvellMk2::GateRatio), 1.0f);
    EXPECT_EQ (block.at (KarvellMk2::EchoDelay), 0.5f);
    EXPECT_EQ (block.at (KarvellMk2::ReverbType), 3.0f);
    EXPECT_EQ (block.at (KarvellMk2::BoostLevel), 0.0f) << "a NaN takes the default";
}

TEST (Presets, AttachAmpModelFromTheTable)
{
    const auto first = ampModelText (12, "First Twelve", 0.75f);
    const auto second = ampModelText (12, "Second", 0.1f);
    const auto other = ampModelText (993, "Other", 0.2f);
    const KarvellMk2::AmpModelTable table ({ { "Alpha", other.data(), other.size() },
                                             { "Beta", first.data(), first.size() },
                                             { "Gamma", second.data(), second.size() },
                                             { "Broken", "not a data file", 15 } });
    // The entry that doesn't parse is skipped, leaving three records; indices count loaded records
    // only, so Beta is 1.
    EXPECT_EQ (table.recordCount(), 3);
    EXPECT_EQ (table.displayName (1), "Beta");

    FullKarvellMk2Preset preset;
    preset.ampNameAndID.ampId = 12;
    preset.cabName = "Mine";
    preset.cabData[5] = 0.125f;
    preset.preset = { { 238, 1.0f }, { KarvellMk2::BoostType, 3.0f } };
    ASSERT_TRUE (VeltrinoxData::attachAmpModel (table, paramMap(), preset).ok);
    // Two models share id 12, and the one earlier in the table wins.
    EXPECT_EQ (preset.ampNameAndID.ampName, "First Twelve") << "the first match in table order";
    EXPECT_EQ (preset.ampData.block.at (1), 0.75f);
    EXPECT_EQ (preset.ampData.firstCircuit, "L=1/R=2");
    EXPECT_EQ (preset.finishingFilter[3], 0.5f);
    // Attaching replaces amp name, amp data and filter, keeps the cab fields and normalises the
    // preset block.
    EXPECT_EQ (preset.cabName, "Mine");
    EXPECT_EQ (preset.cabData[5], 0.125f);
    EXPECT_EQ (preset.preset.size(), 90u);
    EXPECT_EQ (preset.preset.at (KarvellMk2::BoostType), 3.0f);

    LogCapture log;
    FullKarvellMk2Preset unknown;
    unknown.ampNameAndID = { 5, "kept" };
    unknown.preset = { { 238, 1.0f } };
    const auto r = VeltrinoxData::attachAmpModel (table, paramMap(), unknown);
    // The Result holds the format string; only the log shows the formatted id.
    EXPECT_STREQ (r.message, "Failed to find amp data for id:%d");
    EXPECT_TRUE (log.contains ("Failed to find amp data for id:5"));
    EXPECT_EQ (unknown.ampNameAndID.ampName, "kept");
    // When the id isn't found, the preset stays exactly as it was, not even normalised.
    EXPECT_EQ (unknown.preset.size(), 1u);

    const AmpModel* model = nullptr;
    EXPECT_TRUE (table.ampByIndex (2, model).ok);
    EXPECT_EQ (model->ampNameAndID.ampName, "Second");
    EXPECT_TRUE (table.ampById (993, model).ok);
    EXPECT_EQ (model->ampNameAndID.ampName, "Other");
    // Only indices 0 to 2 are loaded here, so 3 and 25 fail like -1 and 26.
    for (int index : { 3, 26, -1, 25 })
        EXPECT_STREQ (table.ampByIndex (index, model).message, "Amp data not found!") << index;
    EXPECT_STREQ (table.ampById (0, model).message, "Amp data not found!");
    // A table built with no entries finds nothing.
    EXPECT_STREQ (KarvellMk2::AmpModelTable().ampByIndex (0, model).message, "Amp data not found!");
}

TEST (Presets, AmpModelPositionsFollowTheTable)
{
    // Amp id and file index per position, as the unit's table gives them.
    const int expected[26][2] { { 10, 40 }, { 12, 45 }, { 13, 50 }, { 20, 15 }, { 21, 20 }, { 23, 10 }, { 24, 12 }, { 25, 16 },
                                { 30, 30 }, { 31, 31 }, { 40, 25 }, { 41, 55 }, { 42, 56 }, { 43, 26 }, { 668, 41 }, { 669, 42 },
                                { 70, 80 }, { 72, 60 }, { 73, 65 }, { 74, 63 }, { 80, 70 }, { 90, 150 }, { 990, 200 }, { 991, 205 },
                                { 992, 210 }, { 993, 215 } };
    // All 26 positions are checked in order against the pairs above.
    for (size_t i = 0; i < 26; ++i)
    {
        EXPECT_EQ (KarvellMk2::ampModelPositions[i].ampId, expected[i][0]) << i;
        EXPECT_EQ (KarvellMk2::ampModelPositions[i].fileIndex, expected[i][1]) << i;
    }
}
