#include "Protocol/UnitLock.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using Veltrinox::UnitLock;

namespace
{
    struct TempFolder
    {
        TempFolder()
        {
            char pattern[] = "/tmp/unitlock-test-XXXXXX";
            path = ::mkdtemp (pattern);
        }
        ~TempFolder() { std::system (("rm -rf '" + path + "'").c_str()); }
        std::string path;
    };

    // flock() conflicts between open file descriptions, not only between
    // processes, so a second UnitLock in this process meets the first exactly
    // as another program would (and no fork is needed under the sanitizers).
    bool otherProgramCanTake (const std::string& folder, const std::string& device)
    {
        LogCapture quiet;
        UnitLock other (folder);
        return other.acquire (device).ok;
    }
}

TEST (UnitLock, HeldLockRefusesOtherProcessesUntilReleased)
{
    TempFolder temp;
    const std::string folder = temp.path + "/locks";
    LogCapture log;
    UnitLock lock (folder);
    ASSERT_TRUE (lock.acquire ("/dev/hidraw3").ok);
    EXPECT_TRUE (lock.isHeld());

    EXPECT_FALSE (otherProgramCanTake (folder, "/dev/hidraw3"));
    EXPECT_TRUE (otherProgramCanTake (folder, "/dev/hidraw4")) << "another unit is another lock";

    lock.release();
    EXPECT_TRUE (otherProgramCanTake (folder, "/dev/hidraw3"));

    struct stat info {};
    ASSERT_EQ (::stat (folder.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u) << "the lock folder is private";
}

TEST (UnitLock, RefusalHasAPlainMessage)
{
    TempFolder temp;
    UnitLock lock (temp.path + "/locks");
    ASSERT_TRUE (lock.acquire ("1-1.2:1.0").ok);

    LogCapture log;
    UnitLock other (temp.path + "/locks");
    const auto r = other.acquire ("1-1.2:1.0");
    EXPECT_FALSE (r.ok);
    EXPECT_STREQ (r.messageOrEmpty(), "Another program is using the unit");
    EXPECT_FALSE (other.isHeld());
}

TEST (UnitLock, PathsCannotLeaveTheFolderAndForeignFoldersAreRefused)
{
    TempFolder temp;
    const std::string folder = temp.path + "/locks";
    {
        LogCapture log;
        UnitLock lock (folder);
        ASSERT_TRUE (lock.acquire ("../../escape").ok);
        EXPECT_NE (::access ((temp.path + "/escape.lock").c_str(), F_OK), 0);
        EXPECT_EQ (::access ((folder + "/unit-______escape.lock").c_str(), F_OK), 0);
    }

    // A folder others may write to is not trusted.
    const std::string open = temp.path + "/open";
    ASSERT_EQ (::mkdir (open.c_str(), 0777), 0);
    ::chmod (open.c_str(), 0777);
    LogCapture log;
    UnitLock lock (open);
    const auto r = lock.acquire ("/dev/hidraw0");
    EXPECT_FALSE (r.ok);
    EXPECT_TRUE (log.contains ("Cannot use the lock folder"));
}
