#pragma once

// The unit's 26 amp models: each position's amp id and file index (fixed),
// and, per position, the display name, the embedded amp-model data file and
// the record parsed from it when the table is first asked for one.

#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxResult.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KarvellMk2
{

constexpr int numAmpModels = 26;

struct AmpModelPosition
{
    int32_t ampId;
    int32_t fileIndex; // the index written in the file's header
};

// Indexed by position 0-25 (the amp list's order).
constexpr std::array<AmpModelPosition, numAmpModels> ampModelPositions { {
    { 10, 40 },  { 12, 45 },  { 13, 50 },  { 20, 15 },  { 21, 20 },  { 23, 10 },  { 24, 12 },
    { 25, 16 },  { 30, 30 },  { 31, 31 },  { 40, 25 },  { 41, 55 },  { 42, 56 },  { 43, 26 },
    { 668, 41 }, { 669, 42 }, { 70, 80 },  { 72, 60 },  { 73, 65 },  { 74, 63 },  { 80, 70 },
    { 90, 150 }, { 990, 200 }, { 991, 205 }, { 992, 210 }, { 993, 215 }
} };

// The amp list's position (1-26) of a built-in amp id; 0 when no built-in model has it.
constexpr int ampPositionForId (int32_t ampId) noexcept
{
    for (size_t i = 0; i < ampModelPositions.size(); ++i)
        if (ampModelPositions[i].ampId == ampId)
            return (int) i + 1;
    return 0;
}

// One supplied amp-model file: display name (at most 12 characters) and the
// data-file text. The text is not copied; it must outlive the table (the
// embedded files are static data).
struct AmpModelSourceFile
{
    std::string displayName;
    const char* text = nullptr;
    size_t length = 0;
};

// Read-only after construction (the records are parsed once, under a
// once-flag, by the first lookup that needs them), so lookups are safe from
// any thread.
class AmpModelTable
{
public:
    // A table with no records: every lookup fails.
    AmpModelTable() = default;

    // Keeps the files in position order (at most 26 are used); they are
    // parsed when a record is first asked for, off the editor's path to its
    // first frame. A file that fails to parse leaves its position without a
    // record; the failure is logged then.
    explicit AmpModelTable (const std::vector<AmpModelSourceFile>& files);

    // Index 0-25 with a record, else "Amp data not found!".
    Veltrinox::Result ampByIndex (int index, const Veltrinox::VeltrinoxData::AmpModel*& model) const;

    // First position whose record has the amp id, else "Amp data not found!".
    Veltrinox::Result ampById (int32_t ampId, const Veltrinox::VeltrinoxData::AmpModel*& model) const;

    // The same lookups without raising a failure: null when there is no record.
    const Veltrinox::VeltrinoxData::AmpModel* findByIndex (int index) const noexcept;
    const Veltrinox::VeltrinoxData::AmpModel* findById (int32_t ampId) const noexcept;

    // Empty for positions outside 0-25 or without a supplied file.
    std::string displayName (int index) const;

    // Positions that hold a parsed record.
    int recordCount() const noexcept;

private:
    struct Position
    {
        std::string displayName;
        const char* text = nullptr;
        size_t length = 0;
        std::optional<Veltrinox::VeltrinoxData::AmpModel> record;
    };

    // Parses every file the first time it is called.
    const std::vector<Position>& parsed() const;

    mutable std::once_flag _parseOnce;
    mutable std::vector<Position> _positions; // records filled in by parsed()
};

} // namespace KarvellMk2
