#pragma once

#include "VeltrinoxResult.h"

#include <string>

namespace Veltrinox
{

// A per-user, per-unit lock held by whichever program talks to a unit.
// Linux lets several processes open the same hidraw node, and two programs
// talking to one unit at once would interleave their packets: the editor and
// the command-line tool both take this lock before they attach a unit.
//
// The lock is an flock() on a file in the user's runtime folder
// ($XDG_RUNTIME_DIR/karvell-mk2, else /tmp/karvell-mk2-<uid>), so the kernel
// drops it when the holder exits or crashes: no stale locks to clean up.
class UnitLock
{
public:
    // `lockFolder` empty: the user's runtime folder as above (tests pass their own).
    explicit UnitLock (std::string lockFolder = {});
    ~UnitLock();

    UnitLock (const UnitLock&) = delete;
    UnitLock& operator= (const UnitLock&) = delete;

    // Takes the lock for the unit at `devicePath` without waiting. Fails with
    // "Another program is using the unit" when another process holds it.
    Result acquire (const std::string& devicePath);

    void release();

    bool isHeld() const noexcept { return _fd >= 0; }

    // The folder that holds the lock files, created private to the user.
    static std::string defaultLockFolder();

    // Creates `folder` (mode 0700) if needed; true when it is a real folder,
    // owned by this user and closed to everyone else.
    static bool makePrivateFolder (const std::string& folder);

private:
    std::string _folder;
    int _fd = -1;
};

} // namespace Veltrinox
