/*
 * Writes and reads the unit's text data files: a "# File Type" header, then numbered segments
 * whose bytes appear as one 0x-prefixed little-endian 32-bit word per line, each optionally
 * followed by a 16-bit check value. writeDataFile renders a whole DataFile and sends it in one
 * write. readDataFile pulls lines through LineReader and parses them with a small scanf-style
 * matcher, skipping whatever it does not recognise. The typed load and save functions fix each
 * file kind's segment order from VeltrinoxData records and check segment count before file type.
 * Firmware images are raw bytes whose bit order is reversed on both load and save.
 */
#include "VeltrinoxDataFile.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>

namespace Veltrinox
{
namespace VeltrinoxDataFile
{
namespace
{
    using namespace VeltrinoxData;

    // hasIndex decides both whether the header carries ", Index = n" and whether reading requires
    // it.
    struct TypeEntry
    {
        DataFileType type;
        const char* text;
        bool hasIndex;
    };

    // On reading, the header text up to the first comma must equal one of these exactly, so a type
    // text can hold no comma.
    constexpr TypeEntry fileTypes[] {
        { DataFileType::PresetData,      "Preset data",       true },
        { DataFileType::UserCabinetData, "User Cabinet data", true },
        { DataFileType::GlobalsData,     "Globals data",      false },
        { DataFileType::AmpModelData,    "Amp_Model data",    true },
    };

    // A type missing from the table gives null, which writeDataFile turns into "Invalid file type
    // string" and fileTypeText into an empty string.
    const TypeEntry* typeEntryFor (DataFileType type) noexcept
    {
        for (const auto& e : fileTypes)
            if (e.type == type)
                return &e;
        return nullptr;
    }

    // --- A small matcher for the reader's scanf-style patterns --------------
    // The line is read as a C string (up to its first zero byte). A space in a
    // pattern matches any run of white space, including none; every other
    // pattern character must match itself exactly.

    inline bool isSpace (char c) noexcept
    {
        // The six characters isspace accepts in the C locale, tested directly so that the current
        // locale cannot change the result.
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    }

    struct Cursor
    {
        const char* p;
        const char* end;

        void skipSpace() noexcept
        {
            while (p < end && isSpace (*p))
                ++p;
        }

        // On a mismatch p may already have moved, and callers discard the cursor after any
        // failure. Example: " # File Type : " matches "# File Type: Preset data" and also "#File
        // Type:Preset data".
        bool literal (const char* pattern) noexcept
        {
            for (; *pattern != '\0'; ++pattern)
            {
                if (*pattern == ' ')
                    skipSpace();
                else if (p < end && *p == *pattern)
                    ++p;
                else
                    return false;
            }
            return true;
        }

        // %d: leading white space, optional sign, at least one digit.
        // Values beyond 32 bits saturate.
        bool decimal (int32_t& value) noexcept
        {
            skipSpace();
            const char* q = p;
            bool negative = false;
            if (q < end && (*q == '+' || *q == '-'))
                negative = *q++ == '-';
            // A sign with no digit after it fails, and p stays where it was.
            if (q >= end || *q < '0' || *q > '9')
                return false;
            int64_t v = 0;
            // Capping at 2^32 while accumulating keeps a long digit run from overflowing int64.
            // "99999999999" stops at 4294967296 and is then clamped to 2147483647, while
            // "-5000000000" becomes the int32 minimum.
            for (; q < end && *q >= '0' && *q <= '9'; ++q)
                v = std::min<int64_t> (v * 10 + (*q - '0'), (int64_t) 1 << 32);
            v = negative ? -v : v;
            value = (int32_t) std::clamp<int64_t> (v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
            p = q;
            return true;
        }

        // %x: leading white space, optional sign, optional 0x, at least one
        // hexadecimal digit; the low 32 bits are kept.
        bool hex (uint32_t& value) noexcept
        {
            skipSpace();
            const char* q = p;
            bool negative = false;
            if (q < end && (*q == '+' || *q == '-'))
                negative = *q++ == '-';
            // The prefix is skipped only when a hex digit follows, so "0x" alone reads as the
            // digit 0 and stops at the x.
            if (end - q >= 3 && q[0] == '0' && (q[1] == 'x' || q[1] == 'X') && hexDigit (q[2]) >= 0)
                q += 2;
            if (q >= end || hexDigit (*q) < 0)
                return false;
            uint32_t v = 0;
            // Each shift drops the highest digit, so "123456789" keeps 0x23456789; a leading minus
            // then gives the two's complement.
            for (int d; q < end && (d = hexDigit (*q)) >= 0; ++q)
                v = (v << 4) | (uint32_t) d;
            value = negative ? 0u - v : v;
            p = q;
            return true;
        }

        static int hexDigit (char c) noexcept
        {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        }
    };

    Cursor cursorOver (const std::string& line) noexcept
    {
        const char* p = line.c_str();
        return { p, p + std::strlen (p) };
    }

    // " # File Type : %[^,], Index = %d" -> number of fields matched (0, 1 or 2).
    int scanHeader (const std::string& line, std::string& typeText, int32_t& index)
    {
        // The type text runs to the first comma or the end of the line, trailing spaces included,
        // so "Globals data " later matches no type. An empty type returns 0 so the caller keeps
        // searching, and a type with no usable index part returns 1.
        auto c = cursorOver (line);
        if (! c.literal (" # File Type : "))
            return 0;
        const char* start = c.p;
        while (c.p < c.end && *c.p != ',')
            ++c.p;
        if (c.p == start)
            return 0;
        typeText.assign (start, c.p);
        if (! c.literal (", Index = ") || ! c.decimal (index))
            return 1;
        return 2;
    }

    // " # Data Segment %d Start": only the number needs to be present.
    bool isSegmentStart (const std::string& line)
    {
        // Any text after the number is ignored, so the written "Start - Do Not Delete" suffix
        // still matches.
        auto c = cursorOver (line);
        int32_t number;
        return c.literal (" # Data Segment") && c.decimal (number);
    }

    // " # Data Segment %d End"
    bool isSegmentEnd (const std::string& line)
    {
        auto c = cursorOver (line);
        int32_t number;
        return c.literal (" # Data Segment") && c.decimal (number) && c.literal (" End");
    }

    // " 0x%x"
    bool scanWord (const std::string& line, uint32_t& word)
    {
        // Example: "0x000003e8" yields 1000. A line that does not begin, after optional white
        // space, with 0x is not a word.
        auto c = cursorOver (line);
        return c.literal (" 0x") && c.hex (word);
    }

    bool isBlank (const std::string& line) noexcept
    {
        // An empty line counts as blank.
        return std::all_of (line.begin(), line.end(), [] (char ch) { return isSpace (ch); });
    }

    // --- Writing -------------------------------------------------------------

    // Appends one formatted piece of at most 512 characters and its line feed.
    void appendPiece (std::string& out, const char* format, ...) __attribute__ ((format (printf, 2, 3)));
    void appendPiece (std::string& out, const char* format, ...)
    {
        // vsnprintf cuts the text at 512 characters. The line feed added below follows any line
        // feed already in the format, so a format ending in '\n' leaves a blank line after the
        // piece.
        char text[513];
        va_list args;
        va_start (args, format);
        std::vsnprintf (text, sizeof (text), format, args);
        va_end (args);
        out += text;
        out += '\n';
    }

    void appendWord (std::string& out, uint32_t word)
    {
        // Always eight lowercase digits and a line feed, 11 bytes with no terminating zero: 1000
        // becomes "0x000003e8\n".
        static constexpr char digits[] = "0123456789abcdef";
        char text[11] = { '0', 'x' };
        for (int k = 0; k < 8; ++k)
            text[2 + k] = digits[(word >> (28 - 4 * k)) & 0xF];
        text[10] = '\n';
        out.append (text, sizeof (text));
    }

    std::vector<uint8_t> packedBlock (const ParameterBlock& block, size_t capacity, Result& result)
    {
        // The vector is returned whatever the result; on failure packParameterBlock wrote nothing,
        // so it stays zero, and callers check result before using it.
        std::vector<uint8_t> bytes (capacity * parameterSlotSize);
        result = packParameterBlock (block, capacity, bytes.data());
        return bytes;
    }

    template <size_t N>
    std::vector<uint8_t> encodedSamples (const std::array<float, N>& samples)
    {
        std::vector<uint8_t> bytes (N * 4);
        encodeSamples (samples.data(), N, bytes.data());
        return bytes;
    }

    Result encodedAmpData (const AmpData& data, std::vector<uint8_t>& bytes)
    {
        // Sized first because encodeAmpData writes a full ampDataSize record into the caller's
        // buffer.
        bytes.assign (ampDataSize, 0);
        return encodeAmpData (data, bytes.data());
    }

    constexpr std::array<uint8_t, 256> makeReversedBits()
    {
        // Bit k moves to bit 7 - k, so 0x01 gives 0x80 and 0x0C gives 0x30. The table is built at
        // compile time, and applying it twice returns the original byte.
        std::array<uint8_t, 256> table {};
        for (int b = 0; b < 256; ++b)
        {
            int r = 0;
            for (int bit = 0; bit < 8; ++bit)
                if ((b >> bit) & 1)
                    r |= 1 << (7 - bit);
            table[(size_t) b] = (uint8_t) r;
        }
        return table;
    }

    constexpr auto reversedBits = makeReversedBits();
} // namespace

const char* fileTypeText (DataFileType type) noexcept
{
    const auto* e = typeEntryFor (type);
    return e != nullptr ? e->text : "";
}

uint16_t segmentChecksum (const uint8_t* bytes, size_t count) noexcept
{
    uint32_t sum = 0;
    for (size_t k = 0; k < count; ++k)
    {
        // Rotates the 16-bit sum right by one, then adds the byte modulo 65536. Example bytes {1,
        // 2}: 0 rotates to 0, plus 1 gives 1; 1 rotates to 0x8000, plus 2 gives 0x8002.
        sum = (sum >> 1) | ((sum & 1u) << 15);
        sum = (sum + bytes[k]) & 0xFFFFu;
    }
    return (uint16_t) sum;
}

// --- LineReader -------------------------------------------------------------

Result LineReader::fill()
{
    // Cleared before the read so a failed read leaves no stale bytes for readLine.
    _position = 0;
    _size = 0;
    size_t got = 0;
    if (auto r = _stream.read (_buffer, sizeof (_buffer), got); r.failed())
        return r;
    // Guards against a stream that reports more bytes than it was asked for.
    _size = std::min (got, sizeof (_buffer));
    // A stream that returns nothing but does not call itself exhausted would
    // otherwise keep the reader looping for ever: no bytes means no more input.
    if (_size == 0)
        _ended = true;
    return Result::success;
}

bool LineReader::isExhausted()
{
    // Exhausted only once every buffered byte is used and either a read returned nothing or the
    // stream itself says it is done.
    return _position >= _size && (_ended || _stream.isExhausted());
}

Result LineReader::readLine (std::string& line)
{
    line.clear();
    size_t consumed = 0; // bytes of this line taken from the stream, carriage returns included
    for (;;)
    {
        // When the buffer is used up, a refill continues the same line, so one line may span
        // several reads.
        if (_position >= _size)
        {
            if (_ended)
                return Result::success;
            if (auto r = fill(); r.failed())
                return r;
            // With no more bytes, the text gathered so far is returned as the last line, which may
            // be empty.
            if (_size == 0)
                return Result::success;
        }

        const uint8_t* start = _buffer + _position;
        const uint8_t* stop = _buffer + _size;
        const auto* newline = static_cast<const uint8_t*> (std::memchr (start, '\n', (size_t) (stop - start)));
        const uint8_t* pieceEnd = newline != nullptr ? newline : stop;
        consumed += (size_t) (pieceEnd - start);
        // maxLineLength counts every byte of the line before its line feed, across refills,
        // carriage returns included.
        if (consumed > maxLineLength)
        {
            line.clear();
            return VELTRINOX_FAIL ("Line too long");
        }
        // Whole runs between carriage returns go in at once.
        for (const uint8_t* p = start; p < pieceEnd;)
        {
            // Carriage returns are dropped wherever they sit in the line, not only just before the
            // line feed.
            const auto* cr = static_cast<const uint8_t*> (std::memchr (p, '\r', (size_t) (pieceEnd - p)));
            const uint8_t* runEnd = cr != nullptr ? cr : pieceEnd;
            line.append (reinterpret_cast<const char*> (p), (size_t) (runEnd - p));
            p = cr != nullptr ? cr + 1 : pieceEnd;
        }
        // Steps past the line feed, which is never part of line.
        _position = (size_t) (pieceEnd - _buffer) + (newline != nullptr ? 1 : 0);
        if (newline != nullptr)
            return Result::success;
    }
}

// --- Data files -------------------------------------------------------------

Result writeDataFile (const DataFile& file, IOutputStream& stream, bool withCheckValues)
{
    const auto* type = typeEntryFor (file.fileType);
    if (type == nullptr)
        return VELTRINOX_FAIL ("Invalid file type string");

    // The whole text goes out in one write; the bytes are those of one
    // formatted write per piece.
    std::string out;
    // Capacity estimate: 64 bytes for the header and, per segment, 160 for its framing lines plus
    // 11 for each word line.
    size_t total = 64;
    for (const auto& s : file.segments)
        total += 160 + (s.size() / 4) * 11;
    out.reserve (total);

    // Example: "# File Type: Preset data, Index = 3", followed by a blank line from the extra line
    // feed.
    if (type->hasIndex)
        appendPiece (out, "# File Type: %s, Index = %d\n", type->text, (int) file.index);
    else
        appendPiece (out, "# File Type: %s\n", type->text);

    for (size_t i = 0; i < file.segments.size(); ++i)
    {
        const auto& s = file.segments[i];
        appendPiece (out, "\n\nData Segment %d: %d bytes excluding CRC\n\n# Data Segment %d Start - Do Not Delete",
                     (int) i, (int) s.size(), (int) i);
        // Only whole 4-byte groups become word lines, low byte first, so bytes 01 02 03 04 print
        // as 0x04030201.
        for (size_t k = 0; k + 4 <= s.size(); k += 4)
            appendWord (out, (uint32_t) s[k] | ((uint32_t) s[k + 1] << 8) | ((uint32_t) s[k + 2] << 16) | ((uint32_t) s[k + 3] << 24));
        // The check value covers all of the segment's bytes and prints as four hexadecimal digits.
        if (withCheckValues)
            appendPiece (out, "# Data Segment %d End - Do Not Delete\n\nCRC = 0x%04x\n", (int) i,
                         (unsigned) segmentChecksum (s.data(), s.size()));
        else
            appendPiece (out, "# Data Segment %d End - Do Not Delete\n", (int) i);
    }

    return stream.write (out.data(), out.size());
}

// Lenient reading: lines before the header are skipped; white space in the
// patterns matches any run (or none); CR is dropped; segment numbers, size
// lines and check values carry no meaning; unknown lines are ignored.
Result readDataFile (IInputStream& stream, DataFile& file)
{
    file.segments.clear();
    LineReader reader (stream);
    std::string line, typeText;
    int32_t index = 0;
    int matched = 0;

    for (;;)
    {
        if (auto r = reader.readLine (line); r.failed())
            return r;
        // Exhaustion is tested after each read and before the line is examined, so a header on a
        // final line with no line feed after it is never matched.
        if (reader.isExhausted())
            return VELTRINOX_FAIL ("Reached end of file looking for type");
        matched = scanHeader (line, typeText, index);
        if (matched > 0)
            break;
    }

    const TypeEntry* type = nullptr;
    // The texts in fileTypes are distinct, so at most one entry matches.
    for (const auto& e : fileTypes)
        if (typeText == e.text)
            type = &e;
    if (type == nullptr)
        return VELTRINOX_FAIL ("Invalid file type string");
    if (type->hasIndex && matched < 2)
        return VELTRINOX_FAIL ("Missing index");
    file.fileType = type->type;
    // A type without an index always stores 0, whatever number the header held.
    file.index = type->hasIndex ? index : 0;

    std::vector<uint8_t> segment;
    while (! reader.isExhausted())
    {
        if (auto r = reader.readLine (line); r.failed())
            return r;
        // Outside a segment only a start line matters; size lines, check values and anything else
        // are skipped.
        if (isBlank (line) || ! isSegmentStart (line))
            continue;

        segment.clear();
        for (;;)
        {
            if (auto r = reader.readLine (line); r.failed())
                return r;
            // A segment must reach its End line before the input runs out, or the whole read
            // fails.
            if (reader.isExhausted())
                return VELTRINOX_FAIL ("Reached end of file inside segment");
            if (isBlank (line))
                continue;
            if (isSegmentEnd (line))
            {
                // Segments are appended in the order they appear, and their printed numbers are
                // never checked.
                file.segments.push_back (segment);
                break;
            }
            uint32_t word;
            // Inside a segment, a line that is neither blank, an End line nor a word is ignored; a
            // word is split back into four little-endian bytes.
            if (scanWord (line, word))
            {
                const uint8_t bytes[4] { (uint8_t) word, (uint8_t) (word >> 8), (uint8_t) (word >> 16), (uint8_t) (word >> 24) };
                segment.insert (segment.end(), bytes, bytes + 4);
            }
        }
    }
    return Result::success;
}

// --- Globals ----------------------------------------------------------------

Result saveGlobalsFile (const ParameterBlock& globals, IOutputStream& stream)
{
    DataFile file;
    file.fileType = DataFileType::GlobalsData;
    Result r = Result::success;
    // 128 slots make a 1024-byte segment, and a globals header carries no index.
    file.segments.push_back (packedBlock (globals, blockCapacity128, r));
    if (r.failed())
        return r;
    return writeDataFile (file, stream);
}

Result loadGlobalsFile (IInputStream& stream, ParameterBlock& globals)
{
    DataFile file;
    if (auto r = readDataFile (stream, file); r.failed())
        return r;
    // The count comes before the type, so a globals file read as a preset has too few segments.
    if (file.segments.size() < 1)
        return VELTRINOX_FAIL ("Too few segments in globals file");
    if (file.fileType != DataFileType::GlobalsData)
        return VELTRINOX_FAIL ("Not a globals file");
    // Any segments past the first are ignored.
    return readRecordFromSegment (file.segments, 0, globals);
}

// --- Presets ----------------------------------------------------------------

Result savePresetFile (const FullKarvellMk2Preset& preset, IOutputStream& stream, int32_t index)
{
    // The segments go in this order: a 512-slot block (4096 bytes), 8192 bytes of cabinet samples,
    // a 64-byte cabinet name and a 68-byte amp name and id. The preset's ampData and
    // finishingFilter are not written.
    DataFile file;
    file.fileType = DataFileType::PresetData;
    file.index = index;
    Result r = Result::success;
    file.segments.push_back (packedBlock (preset.preset, blockCapacity512, r));
    if (r.failed())
        return r;
    file.segments.push_back (encodedSamples (preset.cabData));
    // emplace_back with a size adds a zero-filled segment, which encodeCabName then fills.
    file.segments.emplace_back (cabNameSize);
    encodeCabName (preset.cabName, file.segments.back().data());
    file.segments.emplace_back (ampNameAndIdSize);
    encodeAmpNameAndId (preset.ampNameAndID, file.segments.back().data());
    return writeDataFile (file, stream);
}

Result loadPresetFile (IInputStream& stream, FullKarvellMk2Preset& preset, int32_t* index)
{
    DataFile file;
    if (auto r = readDataFile (stream, file); r.failed())
        return r;
    // The count comes before the type, so a globals file read as a preset has too few segments.
    if (file.segments.size() < 4)
        return VELTRINOX_FAIL ("Too few segments in preset file");
    if (file.fileType != DataFileType::PresetData)
        return VELTRINOX_FAIL ("Not a preset file");
    // Fields are replaced in order, so a failure on a later segment leaves the earlier fields
    // already changed. ampData and finishingFilter are never touched.
    if (auto r = readRecordFromSegment (file.segments, 0, preset.preset); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 1, preset.cabData); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 2, NameRecord::CabName, preset.cabName); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 3, preset.ampNameAndID); r.failed())
        return r;
    if (index != nullptr)
        *index = file.index;
    return Result::success;
}

Result loadLegacyPresetFile (IInputStream& stream, LegacyPreset& preset)
{
    DataFile file;
    if (auto r = readDataFile (stream, file); r.failed())
        return r;
    // The count comes before the type, so a globals file read as a preset has too few segments.
    if (file.segments.size() < 2)
        return VELTRINOX_FAIL ("Too few segments in preset file");
    if (file.fileType != DataFileType::PresetData)
        return VELTRINOX_FAIL ("Not a preset file");
    if (auto r = readRecordFromSegment (file.segments, 0, preset.block); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 1, NameRecord::PresetName, preset.name); r.failed())
        return r;
    // Cleared first so a reused preset keeps no earlier cabinet. With two or three segments it
    // stays empty, and a third segment is ignored.
    preset.cabinet.reset();
    if (file.segments.size() >= 4)
    {
        CabinetFileData cabinet;
        if (auto r = readRecordFromSegment (file.segments, 2, cabinet.samples); r.failed())
            return r;
        if (auto r = readRecordFromSegment (file.segments, 3, NameRecord::CabName, cabinet.name); r.failed())
            return r;
        preset.cabinet = std::move (cabinet);
    }
    return Result::success;
}

// --- Cabinets ---------------------------------------------------------------

Result loadCabinetFile (IInputStream& stream, CabinetFileData& cabinet)
{
    DataFile file;
    if (auto r = readDataFile (stream, file); r.failed())
        return r;
    // The count comes before the type, so a globals file read as a preset has too few segments.
    if (file.segments.size() < 2)
        return VELTRINOX_FAIL ("Too few segments in cabinet file");
    if (file.fileType != DataFileType::UserCabinetData)
        return VELTRINOX_FAIL ("Not a cabinet file");
    if (auto r = readRecordFromSegment (file.segments, 0, cabinet.samples); r.failed())
        return r;
    // Any segments past the second are ignored.
    return readRecordFromSegment (file.segments, 1, NameRecord::CabName, cabinet.name);
}

Result saveCabinetFile (const CabinetFileData& cabinet, IOutputStream& stream, int32_t index)
{
    DataFile file;
    file.fileType = DataFileType::UserCabinetData;
    file.index = index;
    file.segments.push_back (encodedSamples (cabinet.samples));
    file.segments.emplace_back (cabNameSize);
    encodeCabName (cabinet.name, file.segments.back().data());
    return writeDataFile (file, stream);
}

// --- Amp models -------------------------------------------------------------

Result loadAmpModelFile (IInputStream& stream, AmpModel& model, int32_t* index)
{
    DataFile file;
    if (auto r = readDataFile (stream, file); r.failed())
        return r;
    // The count comes before the type, so a globals file read as a preset has too few segments.
    if (file.segments.size() < 4)
        return VELTRINOX_FAIL ("Too few segments in amp file");
    if (file.fileType != DataFileType::AmpModelData)
        return VELTRINOX_FAIL ("Not an amp file");
    if (auto r = readRecordFromSegment (file.segments, 0, model.ampData); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 1, model.ampNameAndID); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 2, model.cabData); r.failed())
        return r;
    if (auto r = readRecordFromSegment (file.segments, 3, model.finishingFilter); r.failed())
        return r;
    model.extraAmpData.reset();
    // Only a fifth segment is read, as the extra amp data; any further segments are ignored.
    if (file.segments.size() >= 5)
    {
        AmpData extra;
        if (auto r = readRecordFromSegment (file.segments, 4, extra); r.failed())
            return r;
        model.extraAmpData = std::move (extra);
    }
    if (index != nullptr)
        *index = file.index;
    return Result::success;
}

Result saveAmpModelFile (const AmpModel& model, IOutputStream& stream, int32_t index, bool withCheckValues)
{
    DataFile file;
    file.fileType = DataFileType::AmpModelData;
    file.index = index;
    // A fifth segment is written only when extraAmpData is present, so loadAmpModelFile restores
    // whether it exists.
    file.segments.resize (model.extraAmpData ? 5 : 4);
    if (auto r = encodedAmpData (model.ampData, file.segments[0]); r.failed())
        return r;
    file.segments[1].assign (ampNameAndIdSize, 0);
    encodeAmpNameAndId (model.ampNameAndID, file.segments[1].data());
    file.segments[2] = encodedSamples (model.cabData);
    file.segments[3] = encodedSamples (model.finishingFilter);
    if (model.extraAmpData)
        if (auto r = encodedAmpData (*model.extraAmpData, file.segments[4]); r.failed())
            return r;
    // The only save here that passes withCheckValues on to writeDataFile.
    return writeDataFile (file, stream, withCheckValues);
}

// --- Firmware images --------------------------------------------------------

uint8_t reverseBits (uint8_t byte) noexcept
{
    return reversedBits[byte];
}

Result loadFirmwareImage (IInputStream& stream, std::vector<uint8_t>& image)
{
    // Cleared first; after a failed read the image keeps the reversed bytes read before the
    // failure.
    image.clear();
    uint8_t chunk[256];
    for (;;)
    {
        size_t got = 0;
        if (auto r = stream.read (chunk, sizeof (chunk), got); r.failed())
            return r;
        // A read that returns no bytes ends the image.
        if (got == 0)
            break;
        got = std::min (got, sizeof (chunk));
        const size_t at = image.size();
        image.resize (at + got);
        std::transform (chunk, chunk + got, image.begin() + (std::ptrdiff_t) at, [] (uint8_t b) { return reversedBits[b]; });
    }
    return Result::success;
}

Result saveFirmwareImage (const std::vector<uint8_t>& image, IOutputStream& stream)
{
    // Reversed into a copy so the caller's image is unchanged, then sent in a single write.
    std::vector<uint8_t> copy (image.size());
    std::transform (image.begin(), image.end(), copy.begin(), [] (uint8_t b) { return reversedBits[b]; });
    return stream.write (copy.data(), copy.size());
}

} // namespace VeltrinoxDataFile
} // namespace Veltrinox
