#pragma once

#include "VeltrinoxResult.h"

#include <string>

namespace Veltrinox
{

// The lock held by whichever program talks to a unit. Linux lets several
// processes open the same hidraw node, and two programs talking to one unit
// at once would interleave their packets: the editor and the command-line
// tool both take this lock before they attach a unit.
//
// The lock belongs to the unit, so it is one lock for every process and every
// user: an flock() on the unit's device node itself (opened again for the
// lock alone), or for the demo unit on a lock file inside its own store
// folder. The kernel drops it when the holder exits or crashes: no stale
// locks to clean up.
class UnitLock
{
public:
    // Why the last acquire failed.
    enum class Failure
    {
        None,
        HeldByThisUser,    // another program of this user holds the unit
        HeldByAnotherUser, // a program of another user holds it
        Held,              // held, by a program that cannot be told
        Unusable           // the lock itself cannot be taken (folder, node): see getFailureText()
    };

    // The file inside a demo unit's store folder that stands for the unit.
    static constexpr const char* storeLockFileName = "unit.lock";

    UnitLock() = default;
    ~UnitLock();

    UnitLock (const UnitLock&) = delete;
    UnitLock& operator= (const UnitLock&) = delete;

    // Takes the lock of a real unit without waiting: an flock on its device
    // node (for example /dev/hidraw3).
    Result acquireDeviceNode (const std::string& nodePath);

    // Takes the lock of a demo unit without waiting: an flock on the lock file
    // in its store folder, which is created (private to the user) when
    // missing. The folder must belong to this user and be closed to writes
    // from anyone else, or someone else could hold or move the lock for us.
    Result acquireInFolder (const std::string& folder);

    void release();

    bool isHeld() const noexcept { return _fd >= 0; }

    // After a failed acquire: what kind of failure, and its full text for the
    // log, the overlay and the command line ("Another program of this user is
    // using the unit", "Cannot use the lock folder /x: it belongs to another user").
    Failure getFailure() const noexcept { return _failure; }
    const std::string& getFailureText() const noexcept { return _failureText; }

    // The per-user runtime folder ($XDG_RUNTIME_DIR/karvell-mk2, else
    // /tmp/karvell-mk2-<uid>). Units are no longer locked here; the editor's
    // single-instance socket lives in it.
    static std::string defaultLockFolder();

    // Creates `folder` (mode 0700) if needed; true when it is a real folder,
    // owned by this user and closed to everyone else.
    static bool makePrivateFolder (const std::string& folder);

private:
    Result lockOpened (int fd);
    Result unusable (const std::string& text);

    int _fd = -1;
    Failure _failure = Failure::None;
    std::string _failureText;
};

} // namespace Veltrinox
