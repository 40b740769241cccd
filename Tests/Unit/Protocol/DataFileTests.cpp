/*
 * Exercises the text data-file format and the loaders and savers built on it. The tests cover
 * exact writer output, the segment checksum checked against `sum -r`, lenient reading of headers
 * and segment words with its failure messages, and the cap on line length. They also round-trip
 * presets, globals, cabinets, amp models, legacy presets and bit-reversed firmware images, and
 * check each loader's order of rejections. The last tests cover the stream adapters and
 * writeFileSafely: failed writes must be reported, and a failed or refused replacement must leave
 * the target, its permissions and its folder as they were.
 */
#include "../../Support/LogCapture.h"
#include "Files/IOUtils.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <cstring>
#include <string>
#include <vector>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;
using namespace Veltrinox::VeltrinoxDataFile;

namespace
{
    // Copies the written bytes into a string so whole outputs can be compared or searched.
    std::string textOf (const MemoryOutStream& out) { return std::string (out.data().begin(), out.data().end()); }

    // Runs the reader over a string without touching the disk.
    Result readText (const std::string& text, DataFile& file)
    {
        MemoryInStream in (text.data(), text.size());
        return readDataFile (in, file);
    }

    // Puts a '\r' before every '\n', e.g. "a\nb" becomes "a\r\nb", so readers can be tested on CR
    // LF input.
    std::string withCrLf (const std::string& text)
    {
        std::string out;
        for (char c : text)
        {
            if (c == '\n')
                out += '\r';
            out += c;
        }
        return out;
    }

    // Builds a preset with parameters at spread-out identifiers and a cabinet of values in [-0.5,
    // 0.5) that repeat only every 101 samples. It also sets a cabinet name and an amp name with
    // identifier, so a round trip can tell fields apart.
    FullKarvellMk2Preset samplePreset()
    {
        FullKarvellMk2Preset p;
        p.preset = { { 0, 1.0f }, { 65, -70.0f }, { 194, 0.375f }, { 303, 5.0f } };
        for (size_t k = 0; k < p.cabData.size(); ++k)
            p.cabData[k] = (float) ((k * 37) % 101) / 101.0f - 0.5f;
        p.cabName = "Room 2x12";
        p.ampNameAndID = { 668, "Glass Anvil" };
        return p;
    }
} // namespace

TEST (DataFileFormat, WritesTheExactText)
{
    DataFile file;
    file.fileType = DataFileType::PresetData;
    file.index = -3;
    // Two 32-bit words given as little-endian bytes: the first four bytes are printed as
    // 0x00000001, which shows the byte order in the expected text.
    file.segments = { { 0x01, 0x00, 0x00, 0x00, 0xef, 0xbe, 0xad, 0xde } };
    MemoryOutStream out;
    ASSERT_TRUE (writeDataFile (file, out).ok);
    // The expected layout is a header with the index, blank lines, and a size line counting the 8
    // data bytes without the check value. Then come one 0x%08x word per line between start and end
    // markers, and a CRC line of four lowercase hex digits taken from segmentChecksum itself.
    EXPECT_EQ (textOf (out),
               "# File Type: Preset data, Index = -3\n\n"
               "\n\nData Segment 0: 8 bytes excluding CRC\n\n# Data Segment 0 Start - Do Not Delete\n"
               "0x00000001\n0xdeadbeef\n"
               "# Data Segment 0 End - Do Not Delete\n\nCRC = 0x"
               + [&] { char t[8]; std::snprintf (t, sizeof (t), "%04x", segmentChecksum (file.segments[0].data(), 8)); return std::string (t); }()
               + "\n\n");

    // The 9 set here is not written: a globals file has no index, and with no segments nothing
    // follows the header.
    DataFile globals;
    globals.fileType = DataFileType::GlobalsData;
    globals.index = 9;
    MemoryOutStream g;
    ASSERT_TRUE (writeDataFile (globals, g).ok);
    EXPECT_EQ (textOf (g), "# File Type: Globals data\n\n") << "no index, no segments: the header alone";
}

TEST (DataFileFormat, ChecksumKnownValues)
{
    const uint8_t abc[] { 'a', 'b', 'c' }, one[] { 1, 0, 0, 0 }, zeros[100] {};
    // Fixed results pin the checksum down; 100 zero bytes must give 0.
    EXPECT_EQ (segmentChecksum (abc, 3), 0x40ac);
    EXPECT_EQ (segmentChecksum (one, 4), 0x2000);
    EXPECT_EQ (segmentChecksum (zeros, sizeof (zeros)), 0);
}

// The check value is the BSD checksum: GNU coreutils' `sum -r` must agree.
TEST (DataFileFormat, ChecksumAgreesWithSumR)
{
    // Beside "abc", the inputs include an empty file and a 4096-byte run of 0xFF. There is also an
    // 8197-byte buffer, not a whole number of kilobytes, filled from bits 16 to 23 of a linear
    // congruential sequence.
    std::vector<std::vector<uint8_t>> inputs { { 'a', 'b', 'c' }, {} };
    std::vector<uint8_t> big (8192 + 5);
    uint32_t x = 12345;
    for (auto& b : big)
        b = (uint8_t) ((x = x * 1103515245u + 12345u) >> 16);
    inputs.push_back (big);
    inputs.push_back (std::vector<uint8_t> (4096, 0xFF));

    for (const auto& bytes : inputs)
    {
        const auto file = juce::File::createTempFile ("bin");
        {
            juce::FileOutputStream out (file); // replaceWithData would delete the file for no bytes
            ASSERT_TRUE (out.openedOk());
            if (! bytes.empty())
                out.write (bytes.data(), bytes.size());
        }
        // The path is single-quoted for the shell; `sum -r` prints the checksum, then the block
        // count, and only the first is compared.
        const std::string command = "sum -r '" + file.getFullPathName().toStdString() + "'";
        FILE* pipe = ::popen (command.c_str(), "r");
        ASSERT_NE (pipe, nullptr);
        unsigned value = 0, blocks = 0;
        ASSERT_EQ (std::fscanf (pipe, "%u %u", &value, &blocks), 2);
        ::pclose (pipe);
        file.deleteFile();
        EXPECT_EQ (segmentChecksum (bytes.data(), bytes.size()), value) << bytes.size() << " bytes";
    }
}

TEST (DataFileFormat, LenientReadingCases)
{
    // One loosely written segment: a short word, an upper-case word, a line without 0x, a word
    // after blanks with trailing text, a noise line and a blank line. Only three words come out
    // (see words), so the line without 0x and the noise line yield nothing. Each word is stored
    // little-endian.
    const std::string body = "# Data Segment 0 Start - Do Not Delete\n0x1\n0xAABBCCDD\n12345678\n  0x00000002 trailing\nnoise\n\n# Data Segment 0 End - Do Not Delete\n";
    const std::vector<uint8_t> words { 1, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA, 2, 0, 0, 0 };
    // A null failure means the read must succeed and match type, index and segment count. The
    // passing cases show that blanks, CR LF, lines before the header, an index on globals and a
    // wrong CRC are all tolerated. A file must not stop right after its header line or right after
    // a segment's end line: both count as end of file mid-way.
    const struct { const char* name; std::string text; const char* failure; DataFileType type; int32_t index; size_t segments; } cases[] {
        { "as written", "# File Type: Preset data, Index = 3\n\n" + body + "\nCRC = 0x0000\n\n", nullptr, DataFileType::PresetData, 3, 1 },
        { "no white space", "#File Type:Preset data,Index=3\n" + body + "\n", nullptr, DataFileType::PresetData, 3, 1 },
        { "no space inside File Type", "#FileType:Amp_Model data,Index=-7\n" + body + "\n", nullptr, DataFileType::AmpModelData, -7, 1 },
        { "CR LF", withCrLf ("# File Type: User Cabinet data, Index = 2\n\n" + body + "\n"), nullptr, DataFileType::UserCabinetData, 2, 1 },
        { "lines before the header", "some comment\n\xEF\xBB\xBF\n# File Type: Preset data, Index = 1\n" + body + "\n", nullptr, DataFileType::PresetData, 1, 1 },
        { "globals index ignored", "# File Type: Globals data, Index = 5\n" + body + "\n", nullptr, DataFileType::GlobalsData, 0, 1 },
        { "wrong check value accepted", "# File Type: Globals data\n" + body + "CRC = 0xffff\n", nullptr, DataFileType::GlobalsData, 0, 1 },
        { "two segments", "# File Type: Globals data\n" + body + body + "\n", nullptr, DataFileType::GlobalsData, 0, 2 },
        { "ends right after the end line", "# File Type: Globals data\n" + body, "Reached end of file inside segment", DataFileType::GlobalsData, 0, 0 },
        { "ends inside a segment", "# File Type: Globals data\n# Data Segment 0 Start\n0x1\n", "Reached end of file inside segment", DataFileType::GlobalsData, 0, 0 },
        { "no header", "hello\nworld\n", "Reached end of file looking for type", DataFileType::GlobalsData, 0, 0 },
        { "header on the last line", "# File Type: Globals data", "Reached end of file looking for type", DataFileType::GlobalsData, 0, 0 },
        { "empty input", "", "Reached end of file looking for type", DataFileType::GlobalsData, 0, 0 },
        { "lower case type", "# File Type: preset data, Index = 3\n\n", "Invalid file type string", DataFileType::GlobalsData, 0, 0 },
        { "unknown type", "# File Type: Presets data, Index = 3\n\n", "Invalid file type string", DataFileType::GlobalsData, 0, 0 },
        { "missing index", "# File Type: Preset data\n\n", "Missing index", DataFileType::GlobalsData, 0, 0 },
        { "index without number", "# File Type: Preset data, Index = x\n\n", "Missing index", DataFileType::GlobalsData, 0, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LogCapture log;
        DataFile file;
        // This holds a one-byte segment that no case expects, so a kept segment would fail the
        // count.
        file.segments.push_back ({ 9 }); // cleared by every read
        const auto r = readText (c.text, file);
        // On failure only the message is compared; the DataFile's contents are not checked.
        if (c.failure != nullptr)
        {
            EXPECT_STREQ (r.message, c.failure);
            continue;
        }
        ASSERT_TRUE (r.ok) << r.messageOrEmpty();
        EXPECT_EQ (file.fileType, c.type);
        EXPECT_EQ (file.index, c.index);
        ASSERT_EQ (file.segments.size(), c.segments);
        // Every segment read must decode to the same three words.
        for (const auto& s : file.segments)
            EXPECT_EQ (s, words);
    }
}

TEST (DataFileFormat, ReadFailureOfTheStreamIsForwarded)
{
    // The stream's own failure must come back from readDataFile unchanged, message included.
    struct FailingStream : IInputStream
    {
        Result read (void*, size_t, size_t& n) override { n = 0; return VELTRINOX_FAIL ("Stream read failed"); }
        bool isExhausted() override { return false; }
    } failing;
    LogCapture log;
    DataFile file;
    EXPECT_STREQ (readDataFile (failing, file).message, "Stream read failed");

    // A stream that returns nothing yet never calls itself exhausted must not hang the reader.
    struct SilentStream : IInputStream
    {
        // A read of zero bytes with success is taken as the end of input, so the reader stops
        // instead of looping.
        Result read (void*, size_t, size_t& n) override { n = 0; return Result::success; }
        bool isExhausted() override { return false; }
    } silent;
    EXPECT_STREQ (readDataFile (silent, file).message, "Reached end of file looking for type");
}

// A hostile file of one endless line fails as soon as the line passes the
// cap, wherever the line stands: the reader neither gathers it nor reads on.
TEST (DataFileFormat, EndlessLineFailsAtTheCap)
{
    // `head`, then `filler` without a line feed: 256 times the cap, as good as
    // endless to a reader that gathers the line (and short enough to fail
    // quickly if one ever does).
    struct EndlessLine : IInputStream
    {
        // Delivers head, then filler, for 256 times the cap in total, across as many read calls as
        // the reader makes.
        EndlessLine (std::string h, char f) : head (std::move (h)), filler (f) {}
        Result read (void* buffer, size_t maxBytes, size_t& n) override
        {
            auto* out = static_cast<char*> (buffer);
            // Stops at maxBytes per call or at the total; n counts what this call wrote.
            for (n = 0; n < maxBytes && delivered < 256 * LineReader::maxLineLength; ++n, ++delivered)
                out[n] = delivered < head.size() ? head[delivered] : filler;
            return Result::success;
        }
        bool isExhausted() override { return delivered >= 256 * LineReader::maxLineLength; }
        std::string head;
        char filler;
        size_t delivered = 0;
    };

    // The header opens a segment, so the second and third cases put the endless line where a word
    // is expected.
    const std::string header = "# File Type: Preset data, Index = 1\n\n# Data Segment 0 Start - Do Not Delete\n";
    // 'f' extends "0x" into an endless hex word; a run of '\r' with no '\n' still counts as one
    // growing line.
    const struct { const char* name; std::string head; char filler; } cases[] {
        { "before the header", "", 'x' },
        { "a word inside a segment", header + "0x", 'f' },
        { "carriage returns only", header, '\r' },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EndlessLine stream (c.head, c.filler);
        DataFile file;
        LogCapture log;
        EXPECT_STREQ (readDataFile (stream, file).messageOrEmpty(), "Line too long");
        // Read in 4096-byte chunks: at most one chunk past the cap.
        EXPECT_LE (stream.delivered, c.head.size() + LineReader::maxLineLength + 2 * 4096);
    }

    // The cap itself is a long line, not a wrong one: such a line is still
    // read (and ignored), one byte more is refused.
    for (size_t length : { LineReader::maxLineLength, LineReader::maxLineLength + 1 })
    {
        SCOPED_TRACE (length);
        // One line of exactly length 'z' characters sits between the header and a valid one-word
        // segment.
        const std::string text = "# File Type: Globals data\n" + std::string (length, 'z') + "\n"
                               + "# Data Segment 0 Start\n0x1\n# Data Segment 0 End\n\n";
        DataFile file;
        LogCapture log;
        const Result r = readText (text, file);
        EXPECT_STREQ (r.messageOrEmpty(), length > LineReader::maxLineLength ? "Line too long" : "");
        // At the cap the long line is skipped and the segment after it is kept; one byte more
        // fails the read with no segments.
        EXPECT_EQ (file.segments.size(), length > LineReader::maxLineLength ? 0u : 1u);
    }
}

TEST (DataFileLoaders, PresetRoundTripAndTruncatedName)
{
    auto preset = samplePreset();
    // A 20-character cabinet name comes back as its first 15 characters.
    preset.cabName = "ABCDEFGHIJKLMNOPQRST";
    MemoryOutStream out;
    ASSERT_TRUE (savePresetFile (preset, out, 6).ok);
    const auto text = textOf (out);
    // The four segment sizes are fixed by the format, whatever the preset holds.
    EXPECT_NE (text.find ("Data Segment 0: 4096 bytes"), std::string::npos);
    EXPECT_NE (text.find ("Data Segment 1: 8192 bytes"), std::string::npos);
    EXPECT_NE (text.find ("Data Segment 2: 64 bytes"), std::string::npos);
    EXPECT_NE (text.find ("Data Segment 3: 68 bytes"), std::string::npos);

    // The same text with CR LF line ends must load identically.
    for (const auto& variant : { text, withCrLf (text) })
    {
        FullKarvellMk2Preset back;
        back.ampData.firstCircuit = "untouched";
        // Receives the index saved with the file, here 6.
        int32_t index = 0;
        MemoryInStream in (variant.data(), variant.size());
        ASSERT_TRUE (loadPresetFile (in, back, &index).ok);
        EXPECT_EQ (index, 6);
        EXPECT_EQ (back.preset, preset.preset);
        EXPECT_EQ (back.cabData, preset.cabData);
        EXPECT_EQ (back.cabName, "ABCDEFGHIJKLMNO");
        EXPECT_EQ (back.ampNameAndID, preset.ampNameAndID);
        EXPECT_EQ (back.ampData.firstCircuit, "untouched") << "amp data is not in the file";
    }
}

TEST (DataFileLoaders, EveryWriterReadsBackThroughItsLoader)
{
    // Globals.
    ParameterBlock globals { { 256, -3.5f }, { 290, 1.0f }, { 303, 2.0f } };
    MemoryOutStream g;
    ASSERT_TRUE (saveGlobalsFile (globals, g).ok);
    // Globals have no index, so the header is followed by blank lines and a single 1024-byte
    // segment.
    EXPECT_NE (textOf (g).find ("# File Type: Globals data\n\n\n\nData Segment 0: 1024 bytes excluding CRC\n\n# Data Segment 0 Start"), std::string::npos);
    ParameterBlock globalsBack;
    MemoryInStream gi (g.data().data(), g.data().size());
    ASSERT_TRUE (loadGlobalsFile (gi, globalsBack).ok);
    EXPECT_EQ (globalsBack, globals);

    // Cabinet.
    CabinetFileData cab;
    for (size_t k = 0; k < cab.samples.size(); ++k)
        cab.samples[k] = std::sin ((float) k * 0.01f);
    cab.name = "Converted IR";
    MemoryOutStream c;
    ASSERT_TRUE (saveCabinetFile (cab, c, 2).ok);
    // rfind from position 0 returns 0 only if the text starts with this header.
    EXPECT_EQ (textOf (c).rfind ("# File Type: User Cabinet data, Index = 2\n", 0), 0u);
    CabinetFileData cabBack;
    MemoryInStream ci (c.data().data(), c.data().size());
    ASSERT_TRUE (loadCabinetFile (ci, cabBack).ok);
    EXPECT_EQ (cabBack.samples, cab.samples);
    EXPECT_EQ (cabBack.name, cab.name);

    // Amp model, with and without check values, with and without the fifth segment.
    AmpModel model;
    model.ampNameAndID = { 991, "Copper Lung" };
    model.ampData.block = { { 0, 0.5f }, { 200, 3.0f } };
    model.ampData.firstCircuit = "L=0.5/R=100k";
    model.ampData.secondCircuit = "C=22n/Y=3";
    model.cabData[100] = 0.25f;
    model.finishingFilter[7] = -0.5f;
    // All four combinations of the fifth segment and check values are written and read back.
    for (bool withExtra : { false, true })
        for (bool checks : { true, false })
        {
            // Reset so a previous iteration's extra data does not carry over.
            model.extraAmpData.reset();
            if (withExtra)
                model.extraAmpData = AmpData { { { 3, 1.0f } }, "X", "Y" };
            MemoryOutStream a;
            ASSERT_TRUE (saveAmpModelFile (model, a, 215, checks).ok);
            // With checks off no CRC line is written at all, and the loader must still accept the
            // file.
            EXPECT_EQ (textOf (a).find ("CRC = ") != std::string::npos, checks);
            AmpModel back;
            // Pre-set so that has_value() being false proves the loader clears the field when the
            // fifth segment is absent.
            back.extraAmpData = AmpData {};
            MemoryInStream ai (a.data().data(), a.data().size());
            ASSERT_TRUE (loadAmpModelFile (ai, back).ok);
            EXPECT_EQ (back.ampNameAndID, model.ampNameAndID);
            EXPECT_EQ (back.ampData, model.ampData);
            EXPECT_EQ (back.cabData, model.cabData);
            EXPECT_EQ (back.finishingFilter, model.finishingFilter);
            EXPECT_EQ (back.extraAmpData.has_value(), withExtra);
            if (withExtra)
            {
                EXPECT_EQ (*back.extraAmpData, *model.extraAmpData);
            }
        }
}

TEST (DataFileLoaders, LegacyPresetWithAndWithoutCabinet)
{
    DataFile file;
    file.fileType = DataFileType::PresetData;
    std::vector<uint8_t> block (16, 0);
    block[0] = 22; // identifier 22
    block[8] = 0xFF; block[9] = 0xFF; block[10] = 0xFF; block[11] = 0xFF;
    // A 68-byte name segment, as the second segment of a legacy preset.
    std::vector<uint8_t> name (68);
    encodeSlotString ("Old Lead", 16, name.data());
    file.segments = { block, name };
    MemoryOutStream two;
    ASSERT_TRUE (writeDataFile (file, two).ok);
    LegacyPreset legacy;
    // Pre-set so the two-segment load must clear the cabinet.
    legacy.cabinet = CabinetFileData {};
    MemoryInStream in2 (two.data().data(), two.data().size());
    ASSERT_TRUE (loadLegacyPresetFile (in2, legacy).ok);
    EXPECT_EQ (legacy.block.size(), 1u);
    EXPECT_EQ (legacy.name, "Old Lead");
    EXPECT_FALSE (legacy.cabinet.has_value());

    // A third segment of 8192 bytes holds the cabinet samples and a fourth of 64 bytes its name;
    // with them the same legacy object gets a cabinet.
    std::vector<uint8_t> cab (8192, 0), cabName (64);
    cab[2] = 0x80; cab[3] = 0x3F; // 1.0f, little-endian
    encodeCabName ("Old Cab", cabName.data());
    file.segments.push_back (cab);
    file.segments.push_back (cabName);
    MemoryOutStream four;
    ASSERT_TRUE (writeDataFile (file, four).ok);
    MemoryInStream in4 (four.data().data(), four.data().size());
    ASSERT_TRUE (loadLegacyPresetFile (in4, legacy).ok);
    ASSERT_TRUE (legacy.cabinet.has_value());
    EXPECT_EQ (legacy.cabinet->samples[0], 1.0f);
    EXPECT_EQ (legacy.cabinet->name, "Old Cab");
}

TEST (DataFileLoaders, CountThenTypeThenSegmentSizes)
{
    MemoryOutStream g;
    ASSERT_TRUE (saveGlobalsFile ({}, g).ok);
    MemoryOutStream p;
    ASSERT_TRUE (savePresetFile (samplePreset(), p, 0).ok);
    const auto globals = textOf (g), preset = textOf (p);

    // Replaces only the first occurrence, which is the type name in the header line.
    auto withType = [] (std::string text, const char* from, const char* to) { return text.replace (text.find (from), std::strlen (from), to); };
    const auto presetAsCabinet = withType (preset, "Preset data", "User Cabinet data");
    const auto presetAsAmp = withType (preset, "Preset data", "Amp_Model data");

    // A preset file whose cabinet segment lost words.
    auto shortCab = preset;
    const auto cabStart = shortCab.find ("# Data Segment 1 Start");
    // Each word line "0x%08x\n" is 11 characters, so erasing 110 characters after the start line
    // removes ten words.
    shortCab.erase (shortCab.find ('\n', cabStart) + 1, 11 * 10);

    LogCapture log;
    // `which` picks the loader: 0 preset, 1 globals, 2 cabinet, 3 amp, anything else legacy.
    auto load = [] (const std::string& text, int which) {
        MemoryInStream in (text.data(), text.size());
        FullKarvellMk2Preset preset;
        ParameterBlock block;
        CabinetFileData cab;
        AmpModel amp;
        LegacyPreset legacy;
        switch (which)
        {
            case 0: return loadPresetFile (in, preset);
            case 1: return loadGlobalsFile (in, block);
            case 2: return loadCabinetFile (in, cab);
            case 3: return loadAmpModelFile (in, amp);
            default: return loadLegacyPresetFile (in, legacy);
        }
    };
    // The checks run count, then type, then size. A one-segment globals file fails the count
    // before its type is looked at. A preset file has enough segments, so it fails on type. A
    // right type with a short segment fails on size.
    EXPECT_STREQ (load (globals, 0).message, "Too few segments in preset file");
    EXPECT_STREQ (load (globals, 2).message, "Too few segments in cabinet file");
    EXPECT_STREQ (load (globals, 3).message, "Too few segments in amp file");
    EXPECT_STREQ (load (globals, 4).message, "Too few segments in preset file");
    EXPECT_STREQ (load (preset, 1).message, "Not a globals file");
    EXPECT_STREQ (load (preset, 2).message, "Not a cabinet file");
    EXPECT_STREQ (load (preset, 3).message, "Not an amp file");
    EXPECT_STREQ (load (presetAsCabinet, 0).message, "Not a preset file");
    EXPECT_STREQ (load (presetAsAmp, 4).message, "Not a preset file");
    EXPECT_STREQ (load (shortCab, 0).message, "Segment too small");
    EXPECT_STREQ (load (presetAsAmp, 3).message, "Segment too small");
    // Run as a legacy file, a preset's third segment is its 64-byte cabinet name, too small for
    // the 8192 bytes expected there.
    EXPECT_STREQ (load (preset, 4).message, "Segment too small") << "a legacy file's third segment is a whole cabinet";

    // Writers refuse blocks beyond their capacity and write nothing.
    ParameterBlock tooMany;
    // 129 entries is over the globals limit and 513 over the preset limit.
    for (uint32_t k = 0; k < 129; ++k)
        tooMany[k] = 0.0f;
    MemoryOutStream refused;
    EXPECT_STREQ (saveGlobalsFile (tooMany, refused).message, "Too many params");
    FullKarvellMk2Preset big;
    for (uint32_t k = 0; k < 513; ++k)
        big.preset[k] = 0.0f;
    EXPECT_STREQ (savePresetFile (big, refused, 0).message, "Too many params");
    // Both refusals happen before any byte reaches the shared stream.
    EXPECT_TRUE (refused.data().empty());
}

TEST (FirmwareImages, BitReversalRoundTrip)
{
    // 0xA5 is its own bit reversal, so it checks that nothing else is changed.
    EXPECT_EQ (reverseBits (0x01), 0x80);
    EXPECT_EQ (reverseBits (0xF0), 0x0F);
    EXPECT_EQ (reverseBits (0xA5), 0xA5);
    EXPECT_EQ (reverseBits (0x12), 0x48);

    std::vector<uint8_t> image (128032);
    // Bytes vary with both k and k >> 8, so neighbouring 256-byte runs differ.
    for (size_t k = 0; k < image.size(); ++k)
        image[k] = (uint8_t) (k * 7 + (k >> 8));
    MemoryOutStream out;
    ASSERT_TRUE (saveFirmwareImage (image, out).ok);
    ASSERT_EQ (out.data().size(), image.size());
    for (size_t k : { (size_t) 0, (size_t) 1, (size_t) 999 })
        EXPECT_EQ (out.data()[k], reverseBits (image[k]));

    // Read through the framework adapter, as the built-in image is.
    juce::MemoryInputStream memory (out.data().data(), out.data().size(), false);
    InStreamWrapper in (memory);
    // Pre-filled so the test shows that the load replaces the contents rather than appending.
    std::vector<uint8_t> back { 1, 2, 3 };
    ASSERT_TRUE (loadFirmwareImage (in, back).ok);
    EXPECT_EQ (back, image);
}

namespace
{
    // A framework stream that fails every write after `limit` bytes, as a full disk does.
    struct FailingOutput : juce::OutputStream
    {
        explicit FailingOutput (size_t limitBytes) : limit (limitBytes) {}
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return (juce::int64) written; }
        // Each write is all or nothing: one that would pass limit fails and counts no bytes.
        bool write (const void*, size_t n) override
        {
            if (written + n > limit)
                return false;
            written += n;
            return true;
        }
        size_t limit, written = 0;
    };

    juce::File freshFolder()
    {
        // getNonexistentChildFile picks a name not yet taken, so runs do not share a folder.
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("karvell-io", "");
        dir.createDirectory();
        return dir;
    }

    bool isOnlyFileIn (const juce::File& dir, const juce::File& file)
    {
        // Listing with and without hidden files catches a leftover temporary file that is hidden.
        const auto all = dir.findChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, false, "*");
        const auto hidden = dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*");
        return all.size() == 1 && hidden.size() == 1 && all[0] == file;
    }
} // namespace

// A failed write of the underlying stream is a failure, not a success.
TEST (StreamAdapters, WriteFailuresAreReported)
{
    LogCapture log;
    FailingOutput full (100);
    OutStreamWrapper wrapper (full);
    // 3 bytes fit in the limit of 100; the next 200 do not.
    EXPECT_TRUE (wrapper.write ("abc", 3).ok);
    EXPECT_STREQ (wrapper.write (std::string (200, 'x').data(), 200).message, "Stream write failed");
    EXPECT_TRUE (log.contains ("Stream write failed"));

    // A whole preset onto a stream that fills up.
    FailingOutput small (1000);
    OutStreamWrapper presetOut (small);
    // 1000 bytes cannot hold even the first 4096-byte segment, at 11 text characters per 4 bytes,
    // so the save must fail.
    EXPECT_TRUE (savePresetFile (samplePreset(), presetOut, 0).failed());

    // The real device of a full disk, without a buffer.
    const juce::File devFull ("/dev/full");
    // The device exists only on some systems; elsewhere this part is skipped.
    if (devFull.exists())
    {
        juce::FileOutputStream stream (devFull, 0);
        if (stream.openedOk())
        {
            OutStreamWrapper diskFull (stream);
            EXPECT_TRUE (saveGlobalsFile ({ { 1, 1.0f } }, diskFull).failed());
        }
    }
}

TEST (StreamAdapters, SafeFileReplacement)
{
    LogCapture log;
    const auto dir = freshFolder();
    const auto target = dir.getChildFile ("mine.k2p");
    ASSERT_TRUE (target.replaceWithText ("previous content"));
    // An unusual mode, so the test can check that the replacement keeps it.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0640), 0);

    // Success replaces the content and keeps the permissions.
    ASSERT_TRUE (writeFileSafely (target, [] (IOutputStream& out) { return savePresetFile (samplePreset(), out, 0); }).ok);
    FullKarvellMk2Preset back;
    juce::FileInputStream fin (target);
    InStreamWrapper in (fin);
    ASSERT_TRUE (loadPresetFile (in, back).ok);
    EXPECT_EQ (back.cabName, "Room 2x12");
    struct stat info {};
    ASSERT_EQ (::stat (target.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0640u);
    EXPECT_TRUE (isOnlyFileIn (dir, target)) << "no temporary file stays behind";

    // A writer that fails half-way leaves the previous file as it was.
    ASSERT_TRUE (target.replaceWithText ("previous content"));
    // The writer puts out some bytes and then fails, as a save that dies mid-way would.
    const auto r = writeFileSafely (target, [] (IOutputStream& out) {
        if (auto w = out.write ("partial", 7); w.failed())
            return w;
        return VELTRINOX_FAIL ("Stream write failed");
    });
    EXPECT_STREQ (r.message, "Stream write failed");
    EXPECT_EQ (target.loadFileAsString(), "previous content");
    EXPECT_TRUE (isOnlyFileIn (dir, target));

    // A disk that fills up during the final flush: the framework's flush
    // reports nothing, so only the size on disk can tell. The previous file stays.
    {
        rlimit old {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &old), 0);
        // Ignoring SIGXFSZ turns a write past the file-size limit into a failed write instead of
        // ending the process.
        auto* oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit limited = old;
        // Files may grow to 512 bytes at most, well below the 4000 written.
        limited.rlim_cur = 512;
        ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
        // Smaller than the write buffer, so it all goes out in the final flush.
        const std::string text (4000, 'x');
        const auto full = writeFileSafely (target, [&text] (IOutputStream& out) { return out.write (text.data(), text.size()); });
        ::setrlimit (RLIMIT_FSIZE, &old);
        // The limit and handler are restored before the checks, so a failing expectation cannot
        // leave them set.
        std::signal (SIGXFSZ, oldHandler);
        EXPECT_STREQ (full.message, "Stream write failed");
        EXPECT_EQ (target.loadFileAsString(), "previous content");
        EXPECT_TRUE (isOnlyFileIn (dir, target));
    }

    // A read-only target cannot be replaced: refused before anything is written.
    ASSERT_EQ (::chmod (target.getFullPathName().toRawUTF8(), 0444), 0);
    bool called = false;
    // The callback must never run: the refusal comes before any writing.
    EXPECT_STREQ (writeFileSafely (target, [&] (IOutputStream&) { called = true; return Result::success; }).message, "Failed to overwrite file");
    EXPECT_FALSE (called);
    EXPECT_EQ (target.loadFileAsString(), "previous content");
    ::chmod (target.getFullPathName().toRawUTF8(), 0644);

    // A folder in the target's place is refused too; a new file is created.
    const auto folder = dir.getChildFile ("folder.k2p");
    folder.createDirectory();
    // A folder at the target path is refused with the same message as a read-only file.
    EXPECT_STREQ (writeFileSafely (folder, [] (IOutputStream&) { return Result::success; }).message, "Failed to overwrite file");
    const auto fresh = dir.getChildFile ("new.k2u");
    // This form hands the writer the framework stream directly; the new file gets exactly what was
    // written.
    EXPECT_TRUE (writeFileSafelyWithStream (fresh, [] (juce::OutputStream& out) { return out.writeText ("zip", false, false, nullptr) ? Result::success : VELTRINOX_FAIL ("Failed to write zip file"); }).ok);
    EXPECT_EQ (fresh.loadFileAsString(), "zip");
    dir.deleteRecursively();
}
