#pragma once

// The demo unit's memory: the virtual unit's records and current program kept
// in a folder between runs, so that the command-line tool and the editor's
// demo mode see one unit from one command to the next, as they would a real
// one. One store per user by default; tests give it a folder of their own.

#include "VirtualUnit.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace KarvellMk2
{

class AmpModelTable;

// The records the store keeps, each in files "<name>-<index>.bin" holding the
// record's bytes exactly as the unit serves them. The command line's
// --virtual-unit-unplug names records the same way.
struct VirtualUnitRecordKind
{
    Veltrinox::SegmentType type;
    const char* name;
};
inline constexpr VirtualUnitRecordKind virtualUnitRecordKinds[] {
    { Veltrinox::SegmentType::Globals, "globals" },        { Veltrinox::SegmentType::Preset, "preset" },
    { Veltrinox::SegmentType::AmpNameAndID, "ampname" },   { Veltrinox::SegmentType::AmpData, "ampdata" },
    { Veltrinox::SegmentType::FinishingFilter, "filter" }, { Veltrinox::SegmentType::CabName, "cabname" },
    { Veltrinox::SegmentType::CabData, "cabdata" }
};

// $XDG_STATE_HOME/karvell-mk2/virtual-unit; without an absolute
// $XDG_STATE_HOME, ~/.local/state/karvell-mk2/virtual-unit.
std::string defaultVirtualUnitFolder();

// Not thread-safe: one program uses one store from one thread, holding the
// unit lock on the store's folder (Veltrinox::UnitLock::acquireInFolder with
// getFolder()) while it loads, runs and saves, so one writer at a time
// writes its files.
class VirtualUnitStore
{
public:
    // A relative folder is taken from the working directory, now.
    explicit VirtualUnitStore (std::string folder);

    const std::string& getFolder() const noexcept { return _folder; }

    // Creates the folder if needed, seeds the unit (seedVirtualUnit with the
    // amp table), then overlays what was saved (records and current program);
    // a missing store or record is the factory's. false with a readable error
    // (a folder that cannot be made or read, an unreadable or damaged record):
    // the unit then holds the factory content, never half of what was saved,
    // and the store turns read-only, so the files stay as they are.
    bool load (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error);

    // After a failed load: saving writes nothing (and succeeds).
    bool isReadOnly() const noexcept { return _readOnly; }

    // Writes every record and the current program safely (writeFileSafely:
    // a temporary of this writer's own, synced, renamed over the old file),
    // so a crash or a full disk never leaves a half-written record.
    // Records known to be on disk unchanged are not written again. false with
    // a readable error; what was saved before stays as it was.
    bool save (const VirtualUnit& unit, std::string& error);

    // Forgets everything saved: the next load gives a unit fresh from the
    // factory. Only the store's own files are removed, never the folder.
    bool reset (std::string& error);

private:
    bool loadSaved (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error);

    std::string _folder;
    bool _readOnly = false;
    // What the files hold as far as this store has read or written them, so
    // a save only writes what changed: file name -> bytes.
    std::map<std::string, std::vector<uint8_t>> _onDisk;
};

} // namespace KarvellMk2
