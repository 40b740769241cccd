#pragma once

// The tone history: before anything stored on the unit is overwritten, a copy
// of what was there is kept here, so that the editor and the command-line
// tool can bring it back. One file per snapshot in the history folder, plus
// an index ("index.txt") that lists them. Both programs share the folder; the
// index is only read and rewritten under a lock of its own ("index.lock",
// an flock) and always written safely (writeFileSafely), so two programs
// keeping snapshots at the same moment never corrupt it.

#include "Files/HistorySettings.h"
#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxDataFile.h"
#include "Protocol/VeltrinoxResult.h"
#include "Protocol/VeltrinoxTypes.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace Veltrinox
{

// Where a snapshot came from on the unit.
struct SnapshotPlace
{
    enum class Kind
    {
        Preset,  // number: 0 (the edit buffer) or a program 1-7
        Unit,    // the whole unit; number unused (0)
        AmpSlot, // number: user slot 1-3
        CabSlot  // number: user slot 1-3
    };

    Kind kind = Kind::Unit;
    int number = 0;

    // "preset 3", "edit buffer", "unit", "amp slot 2", "cabinet slot 1".
    std::string describe() const;
    bool operator== (const SnapshotPlace& other) const noexcept { return kind == other.kind && number == other.number; }
};

// The unit a snapshot was read from: putting it back on a unit of the other
// kind asks first.
struct SnapshotUnit
{
    bool demo = false;
    UnitVersionInfo versions;
};

// The operations that keep snapshots; the index stores the text.
namespace SnapshotOperation
{
    inline constexpr const char* save = "save";           // storing the edit over a stored preset
    inline constexpr const char* restore = "restore";     // a bundle restore
    inline constexpr const char* ampSlot = "amp-slot";    // an amp model sent to a user slot
    inline constexpr const char* cabSlot = "cab-slot";    // a cabinet sent to a user slot
    inline constexpr const char* firmware = "firmware";   // before a firmware update
    inline constexpr const char* discard = "discard";     // unsaved edits thrown away
    inline constexpr const char* daily = "daily";         // the first attach of the day
    inline constexpr const char* putBack = "put-back";    // a snapshot put back over this place
}

// One line of the index.
struct SnapshotEntry
{
    std::string id;        // unique, made of [0-9a-z-] only, e.g. "20261214-004512-3f9a"
    int64_t timeMs = 0;    // milliseconds since 1970 (UTC)
    std::string operation; // one of SnapshotOperation
    SnapshotPlace place;
    std::string ampName;   // a preset's amp, a slot's model; may be empty
    std::string cabName;   // a preset's cabinet, a cabinet slot's name; may be empty
    std::string file;      // a plain file name inside the history folder, never a path
    int64_t bytes = 0;     // the file's size
    SnapshotUnit unit;
};

// What a snapshot holds. Preset and whole-unit snapshots are bundles (".k2u")
// holding every record, amp data and finishing filter included (the amp
// model is kept whatever its id); a preset snapshot is an archive with one
// preset entry, its number the place's. Slots are their own data files.
struct SnapshotContent
{
    std::optional<VeltrinoxData::KarvellMk2Archive> archive; // Preset, Unit
    std::optional<VeltrinoxData::AmpModel> ampModel;         // AmpSlot
    std::optional<VeltrinoxDataFile::CabinetFileData> cabinet; // CabSlot
};

class ToneHistory
{
public:
    // $XDG_DATA_HOME/karvell-mk2/history (absolute $XDG_DATA_HOME only), else
    // ~/.local/share/karvell-mk2/history.
    static juce::File defaultFolder();

    // The folder is created on the first keep. `lockWait`: how long a keep
    // waits for another program's hold on the index before it gives up.
    ToneHistory (juce::File folder, HistorySettings settings,
                 std::chrono::milliseconds lockWait = std::chrono::seconds (5));

    const juce::File& getFolder() const noexcept { return _folder; }
    const HistorySettings& getSettings() const noexcept { return _settings; }

    // Each keep writes the snapshot's file safely, then adds it to the index
    // under the lock and drops the oldest beyond the bounds (never the newest
    // snapshot of a place, nor the one just kept). Any failure (folder not
    // writable, disk full, lock not taken within a few seconds) returns the
    // reason and leaves the index as it was; no half-written file stays.
    // `id` (optional) receives the new snapshot's id.
    Result keepPreset (const std::string& operation, int presetNumber, const VeltrinoxData::FullKarvellMk2Preset& preset,
                       const SnapshotUnit& unit, std::string* id = nullptr);
    Result keepUnit (const std::string& operation, const VeltrinoxData::KarvellMk2Archive& archive,
                     const SnapshotUnit& unit, std::string* id = nullptr);
    Result keepAmpSlot (int slotNumber, const VeltrinoxData::AmpModel& model, const SnapshotUnit& unit, std::string* id = nullptr);
    Result keepCabSlot (int slotNumber, const VeltrinoxDataFile::CabinetFileData& cabinet, const SnapshotUnit& unit,
                        std::string* id = nullptr);

    // Every snapshot in the index, newest first. A missing index is an empty
    // history; lines that cannot be read are skipped (logged), never fatal.
    Result list (std::vector<SnapshotEntry>& entries) const;

    // One snapshot by id: "No snapshot with id '%s'" when unknown.
    Result find (const std::string& id, SnapshotEntry& entry) const;
    Result load (const std::string& id, SnapshotEntry& entry, SnapshotContent& content) const;

    // Writes a snapshot as the target's extension asks: a preset as ".k2p"
    // (as a preset export writes it) or ".k2u"; the whole unit as ".k2u"; an
    // amp slot as ".k2a" (an amp-model data file); a cabinet slot as ".cab".
    // Another extension: "Cannot export <place> as '<ext>'; use <list>".
    Result exportTo (const std::string& id, const juce::File& target) const;

private:
    Result keep (const std::string& operation, const SnapshotPlace& place, const std::string& ampName,
                 const std::string& cabName, const char* extension, const SnapshotUnit& unit,
                 const std::function<Result (const juce::File&)>& write, std::string* id);
    Result loadFile (const SnapshotEntry& entry, SnapshotContent& content) const;

    juce::File _folder;
    HistorySettings _settings;
    std::chrono::milliseconds _lockWait;
};

} // namespace Veltrinox
