#include "UnitLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Veltrinox
{

namespace
{
    // Device paths ("/dev/hidraw3", "1-1.2:1.0") become one safe file name:
    // nothing in a path can lead the lock file out of its folder.
    std::string lockFileNameFor (const std::string& devicePath)
    {
        std::string name = "unit-";
        for (char c : devicePath)
        {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            name += plain ? c : '_';
        }
        return name + ".lock";
    }
}

UnitLock::UnitLock (std::string lockFolder)
    : _folder (lockFolder.empty() ? defaultLockFolder() : std::move (lockFolder))
{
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

Result UnitLock::acquire (const std::string& devicePath)
{
    release();

    if (! makePrivateFolder (_folder))
        return VELTRINOX_FAIL ("Cannot use the lock folder %s", _folder.c_str());

    const std::string path = _folder + "/" + lockFileNameFor (devicePath);
    const int fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return VELTRINOX_FAIL ("Cannot open the lock file %s", path.c_str());

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return VELTRINOX_FAIL ("Another program is using the unit");
    }

    _fd = fd;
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
