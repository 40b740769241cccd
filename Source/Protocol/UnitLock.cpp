#include "UnitLock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Veltrinox
{

namespace
{
    // The owner of the process holding an flock on the file behind `fd`, as
    // /proc/locks and /proc/<pid> tell it; -1 when that cannot be told (the
    // holder's process hidden from us, or in another pid namespace).
    long holderUidOf (int fd)
    {
        struct stat info {};
        if (::fstat (fd, &info) != 0)
            return -1;
        char wanted[64];
        std::snprintf (wanted, sizeof (wanted), "%02x:%02x:%lu", major (info.st_dev), minor (info.st_dev),
                       (unsigned long) info.st_ino);

        FILE* locks = std::fopen ("/proc/locks", "re");
        if (locks == nullptr)
            return -1;
        long pid = -1;
        char line[256];
        while (pid < 0 && std::fgets (line, sizeof (line), locks) != nullptr)
        {
            // "1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; waiters are marked "->".
            if (std::strstr (line, "->") != nullptr)
                continue;
            char type[16], device[64];
            long linePid = -1;
            if (std::sscanf (line, "%*d: %15s %*s %*s %ld %63s", type, &linePid, device) == 3
                && std::strcmp (type, "FLOCK") == 0 && std::strcmp (device, wanted) == 0 && linePid > 0)
                pid = linePid;
        }
        std::fclose (locks);
        if (pid < 0)
            return -1;
        struct stat process {};
        if (::stat (("/proc/" + std::to_string (pid)).c_str(), &process) != 0)
            return -1;
        return (long) process.st_uid;
    }

    // mkdir -p; folders made here are private to the user. 0 or the errno of the failure.
    int makeFolders (const std::string& folder)
    {
        for (size_t at = folder.find ('/', 1);; at = folder.find ('/', at + 1))
        {
            const std::string path = folder.substr (0, at);
            if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
                return errno;
            if (at == std::string::npos)
                return 0;
        }
    }
}

UnitLock::~UnitLock()
{
    release();
}

// The folder must be ours and private, or another user could hold our
// locks for us (or point the file somewhere else through a symlink).
bool UnitLock::makePrivateFolder (const std::string& folder)
{
    if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    if (::lstat (folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR (info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

std::string UnitLock::defaultLockFolder()
{
    if (const char* runtime = std::getenv ("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::string (runtime) + "/karvell-mk2";
    return "/tmp/karvell-mk2-" + std::to_string (::getuid());
}

Result UnitLock::unusable (const std::string& text)
{
    _failure = Failure::Unusable;
    _failureText = text;
    return VELTRINOX_FAIL ("%s", text.c_str());
}

Result UnitLock::acquireDeviceNode (const std::string& nodePath)
{
    release();
    // Read-only is enough for flock, and the program that attaches the unit
    // could open the node for reading and writing anyway.
    const int fd = ::open (nodePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return unusable ("Cannot lock the unit's device node " + nodePath + ": " + std::strerror (errno));
    return lockOpened (fd);
}

Result UnitLock::acquireInFolder (const std::string& folder)
{
    release();
    const std::string prefix = "Cannot use the lock folder " + folder + ": ";
    if (folder.empty() || folder[0] != '/')
        return unusable (prefix + "not an absolute path");

    if (const int error = makeFolders (folder); error != 0)
        return unusable (prefix + (error == ENAMETOOLONG ? std::string ("its name is too long") : std::strerror (error)));

    // Followed through links on purpose: a store folder may be reached through one.
    struct stat info {};
    if (::stat (folder.c_str(), &info) != 0)
        return unusable (prefix + (errno == ENAMETOOLONG ? std::string ("its name is too long") : std::strerror (errno)));
    if (! S_ISDIR (info.st_mode))
        return unusable (prefix + "not a folder");
    if (info.st_uid != ::getuid())
        return unusable (prefix + "it belongs to another user");
    if ((info.st_mode & 0022) != 0)
    {
        char mode[8];
        std::snprintf (mode, sizeof (mode), "%04o", (unsigned) (info.st_mode & 07777));
        return unusable (prefix + "others may write to it (mode " + mode + ")");
    }

    const std::string path = folder + "/" + storeLockFileName;
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return unusable (prefix + (errno == ENAMETOOLONG ? std::string ("its name is too long")
                                                         : "cannot open " + std::string (storeLockFileName) + ": " + std::strerror (errno)));
    return lockOpened (fd);
}

Result UnitLock::lockOpened (int fd)
{
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        const int error = errno;
        const long holder = error == EWOULDBLOCK ? holderUidOf (fd) : -1;
        ::close (fd);
        if (error != EWOULDBLOCK)
            return unusable (std::string ("Cannot lock the unit: ") + std::strerror (error));

        // A literal per kind: the command line prints the result's message.
        if (holder < 0)
        {
            _failure = Failure::Held;
            _failureText = "Another program is using the unit";
            return VELTRINOX_FAIL ("Another program is using the unit");
        }
        if (holder == (long) ::getuid())
        {
            _failure = Failure::HeldByThisUser;
            _failureText = "Another program of this user is using the unit";
            return VELTRINOX_FAIL ("Another program of this user is using the unit");
        }
        _failure = Failure::HeldByAnotherUser;
        _failureText = "A program of another user is using the unit";
        return VELTRINOX_FAIL ("A program of another user is using the unit");
    }

    _fd = fd;
    _failure = Failure::None;
    _failureText.clear();
    return Result::success;
}

void UnitLock::release()
{
    if (_fd >= 0)
    {
        ::close (_fd); // closing drops the flock
        _fd = -1;
    }
}

} // namespace Veltrinox
