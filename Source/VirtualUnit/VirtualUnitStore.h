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

// $XDG_STATE_HOME/karvell-mk2/virtual-unit; without an absolute
// $XDG_STATE_HOME, ~/.local/state/karvell-mk2/virtual-unit.
std::string defaultVirtualUnitFolder();

// Not thread-safe: one program uses one store from one thread, holding the
// unit lock named by getLockName() while it loads, runs and saves.
class VirtualUnitStore
{
public:
    explicit VirtualUnitStore (std::string folder);

    const std::string& getFolder() const noexcept { return _folder; }

    // The name to take the per-user unit lock with (Veltrinox::UnitLock::acquire),
    // so a program using this demo unit excludes every other program using it.
    // Every spelling of the folder (relative, through a link) gives the same name.
    std::string getLockName() const;

    // Creates the folder if needed, seeds the unit (seedVirtualUnit with the
    // amp table), then overlays what was saved (records and current program).
    // false with a readable error (a folder that cannot be made or read, a
    // damaged record); the unit then holds the factory content, and saving it
    // replaces whatever was damaged.
    bool load (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error);

    // Writes every record and the current program safely: each file goes to a
    // temporary beside it, is flushed to disk and only then renamed over the
    // old one, so a crash or a full disk never leaves a half-written record.
    // Records known to be on disk unchanged are not written again. false with
    // a readable error; what was saved before stays as it was.
    bool save (const VirtualUnit& unit, std::string& error);

    // Forgets everything saved: the next load gives a unit fresh from the
    // factory. Only the store's own files are removed, never the folder.
    bool reset (std::string& error);

private:
    bool loadSaved (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error);

    std::string _folder;
    // What the files hold as far as this store has read or written them, so
    // a save only writes what changed: file name -> bytes.
    std::map<std::string, std::vector<uint8_t>> _onDisk;
};

} // namespace KarvellMk2
