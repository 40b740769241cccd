#pragma once

// The text data-file format (a header line naming the type, then segments of
// 32-bit words written one per line in hexadecimal, each followed by a 16-bit
// check value) and its mapping to the records; plus firmware image files.
// Files are read leniently and written exactly.

#include "VeltrinoxData.h"
#include "VeltrinoxResult.h"
#include "VeltrinoxStreams.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Veltrinox
{
namespace VeltrinoxDataFile
{

enum class DataFileType : int32_t
{
    PresetData = 0,      // "Preset data", with index
    UserCabinetData = 1, // "User Cabinet data", with index
    GlobalsData = 2,     // "Globals data", no index
    AmpModelData = 3     // "Amp_Model data", with index
};

// The exact header text of a type.
const char* fileTypeText (DataFileType type) noexcept;

struct DataFile
{
    DataFileType fileType = DataFileType::PresetData;
    int32_t index = 0; // 0 for types without an index
    VeltrinoxData::SegmentList segments;
};

// The BSD checksum (rotate right one bit within 16 bits, then add the byte),
// the value of `sum -r`.
uint16_t segmentChecksum (const uint8_t* bytes, size_t count) noexcept;

// Reads lines for the data-file reader and for other line-based texts: a
// carriage return is dropped wherever it occurs, a line feed ends the line,
// the end of input ends the line too. Reads the stream in chunks, so the
// stream must not be read by anyone else while the reader is in use.
class LineReader
{
public:
    // A valid line of any of these texts is under 100 characters; a file
    // holding a longer one is not one of them. The cap keeps a hostile file
    // (one line of gigabytes) from being gathered into memory.
    static constexpr size_t maxLineLength = 64 * 1024;

    explicit LineReader (IInputStream& stream) noexcept : _stream (stream) {}

    // A failed read of the stream is returned as is. A line of more than
    // maxLineLength bytes (carriage returns included) fails with "Line too
    // long" as soon as its bytes pass the cap.
    Result readLine (std::string& line);

    // True when every byte of the stream has been consumed as line text.
    bool isExhausted();

private:
    Result fill();

    IInputStream& _stream;
    uint8_t _buffer[4096];
    size_t _position = 0;
    size_t _size = 0;
    bool _ended = false; // a read returned no bytes: no more input, whatever the stream says
};

// Writes the file exactly as the format defines it. Without check values the
// "CRC = " lines (and the empty line before them) are left out, as in the
// built-in amp-model texts; readers never look at them.
Result writeDataFile (const DataFile& file, IOutputStream& stream, bool withCheckValues = true);

// Reads a file leniently; see the format notes in the implementation.
Result readDataFile (IInputStream& stream, DataFile& file);

// --- Globals ----------------------------------------------------------------

Result saveGlobalsFile (const VeltrinoxData::ParameterBlock& globals, IOutputStream& stream);
Result loadGlobalsFile (IInputStream& stream, VeltrinoxData::ParameterBlock& globals);

// --- Presets ----------------------------------------------------------------

// Writes preset block (512 slots), cabData, cabName (64 bytes) and
// ampNameAndID; ampData and finishingFilter come back from the amp model.
Result savePresetFile (const VeltrinoxData::FullKarvellMk2Preset& preset, IOutputStream& stream, int32_t index);
Result loadPresetFile (IInputStream& stream, VeltrinoxData::FullKarvellMk2Preset& preset, int32_t* index = nullptr);

struct CabinetFileData
{
    VeltrinoxData::CabSamples samples = VeltrinoxData::defaultCabSamples();
    std::string name; // at most 15 characters
};

struct LegacyPreset
{
    VeltrinoxData::ParameterBlock block;
    std::string name; // at most 16 characters
    std::optional<CabinetFileData> cabinet;
};

Result loadLegacyPresetFile (IInputStream& stream, LegacyPreset& preset);

// --- Cabinets ---------------------------------------------------------------

Result loadCabinetFile (IInputStream& stream, CabinetFileData& cabinet);

// "User Cabinet data" with the given index: 2048 samples (8192 bytes), then
// the 15-slot name in a 64-byte segment.
Result saveCabinetFile (const CabinetFileData& cabinet, IOutputStream& stream, int32_t index = 0);

// --- Amp models -------------------------------------------------------------

// `index` (optional) receives the header's index.
Result loadAmpModelFile (IInputStream& stream, VeltrinoxData::AmpModel& model, int32_t* index = nullptr);

// "Amp_Model data" with the given index: ampData, ampNameAndID, cabData,
// finishingFilter and, when present, extraAmpData.
Result saveAmpModelFile (const VeltrinoxData::AmpModel& model, IOutputStream& stream, int32_t index,
                         bool withCheckValues = true);

// --- Firmware images (".ldr": every byte's bit order reversed) ---------------

uint8_t reverseBits (uint8_t byte) noexcept;

// Reads the whole stream (until a read returns no bytes) and reverses every byte.
Result loadFirmwareImage (IInputStream& stream, std::vector<uint8_t>& image);
Result saveFirmwareImage (const std::vector<uint8_t>& image, IOutputStream& stream);

} // namespace VeltrinoxDataFile
} // namespace Veltrinox
