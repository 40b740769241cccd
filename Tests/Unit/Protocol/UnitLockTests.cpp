#include "Protocol/UnitLock.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Veltrinox::UnitLock;
using Failure = UnitLock::Failure;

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

    // A stand-in for a hidraw node: flock treats a device node and a plain
    // file alike.
    std::string makeNode (const TempFolder& temp, const char* name)
    {
        const std::string path = temp.path + "/" + name;
        const int fd = ::open (path.c_str(), O_CREAT | O_WRONLY, 0644);
        ::close (fd);
        return path;
    }

    // flock() conflicts between open file descriptions, not only between
    // processes, so a second UnitLock in this process meets the first exactly
    // as another program of this user would (and no fork is needed under the
    // sanitizers).
    Failure otherProgramMeets (const std::string& node)
    {
        LogCapture quiet;
        UnitLock other;
        return other.acquireDeviceNode (node).ok ? Failure::None : other.getFailure();
    }
}

TEST (UnitLock, DeviceNodeLockRefusesEveryOtherHolderUntilReleased)
{
    TempFolder temp;
    const std::string node = makeNode (temp, "hidraw3");
    LogCapture log;
    UnitLock lock;
    ASSERT_TRUE (lock.acquireDeviceNode (node).ok);
    EXPECT_TRUE (lock.isHeld());

    EXPECT_EQ (otherProgramMeets (node), Failure::HeldByThisUser);
    EXPECT_EQ (otherProgramMeets (makeNode (temp, "hidraw4")), Failure::None) << "another unit is another lock";

    UnitLock other;
    const auto refused = other.acquireDeviceNode (node);
    EXPECT_FALSE (refused.ok);
    EXPECT_FALSE (other.isHeld());
    EXPECT_STREQ (refused.messageOrEmpty(), "Another program of this user is using the unit");
    EXPECT_EQ (other.getFailureText(), "Another program of this user is using the unit");

    lock.release();
    EXPECT_EQ (otherProgramMeets (node), Failure::None);

    // A node that cannot be opened is no holder.
    EXPECT_EQ (otherProgramMeets (temp.path + "/gone"), Failure::Unusable);
}

// The holder's kind comes from the kernel's lock table: a program of another
// user is named as such. Needs root, to start that program as another user.
TEST (UnitLock, HolderOfAnotherUserIsNamed)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "needs root to hold the lock as another user";
    TempFolder temp;
    ::chmod (temp.path.c_str(), 0711); // the other user reaches the node, as it reaches /dev
    const std::string node = makeNode (temp, "hidraw5");
    int ready[2], done[2];
    ASSERT_EQ (::pipe (ready), 0);
    ASSERT_EQ (::pipe (done), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        char byte = 0;
        const int fd = ::setuid (65534) == 0 ? ::open (node.c_str(), O_RDONLY) : -1;
        byte = fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        [[maybe_unused]] auto w = ::write (ready[1], &byte, 1);
        [[maybe_unused]] auto r = ::read (done[0], &byte, 1);
        ::_exit (0);
    }
    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    EXPECT_EQ (byte, 'y');

    LogCapture log;
    UnitLock lock;
    EXPECT_FALSE (lock.acquireDeviceNode (node).ok);
    EXPECT_EQ (lock.getFailure(), Failure::HeldByAnotherUser);
    EXPECT_EQ (lock.getFailureText(), "A program of another user is using the unit");

    [[maybe_unused]] auto w = ::write (done[1], &byte, 1);
    ::waitpid (child, nullptr, 0);
    for (int fd : { ready[0], ready[1], done[0], done[1] })
        ::close (fd);
    EXPECT_TRUE (lock.acquireDeviceNode (node).ok);
}

// The demo unit's lock is a file in its store folder: every spelling of the
// folder (through a link, made absolute from a relative one) is one lock.
TEST (UnitLock, FolderLockIsOneLockForEverySpellingOfTheFolder)
{
    TempFolder temp;
    const std::string folder = temp.path + "/state/unit";
    LogCapture log;
    UnitLock lock;
    ASSERT_TRUE (lock.acquireInFolder (folder).ok) << lock.getFailureText();
    EXPECT_EQ (::access ((folder + "/" + UnitLock::storeLockFileName).c_str(), F_OK), 0);
    struct stat info {};
    ASSERT_EQ (::stat (folder.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u) << "a folder made for the lock is private";

    ASSERT_EQ (::symlink ((temp.path + "/state").c_str(), (temp.path + "/link").c_str()), 0);
    for (const std::string& spelling : { folder, folder + "/", temp.path + "/link/unit", temp.path + "/state/../state/unit" })
    {
        SCOPED_TRACE (spelling);
        UnitLock other;
        EXPECT_FALSE (other.acquireInFolder (spelling).ok);
        EXPECT_EQ (other.getFailure(), Failure::HeldByThisUser);
    }
    UnitLock elsewhere;
    EXPECT_TRUE (elsewhere.acquireInFolder (temp.path + "/state/other").ok) << "another folder is another unit";
}

// A lock folder that cannot be used says exactly why, and is never taken for
// a unit held by another program.
TEST (UnitLock, UnusableFolderSaysWhy)
{
    TempFolder temp;
    const std::string open = temp.path + "/open";
    ASSERT_EQ (::mkdir (open.c_str(), 0777), 0);
    ::chmod (open.c_str(), 0777);
    std::string foreign = "/";
    if (::getuid() == 0)
    {
        foreign = temp.path + "/foreign";
        ASSERT_EQ (::mkdir (foreign.c_str(), 0700), 0);
        ASSERT_EQ (::chown (foreign.c_str(), 65534, 65534), 0);
    }
    const std::string file = temp.path + "/plain";
    ::close (::open (file.c_str(), O_CREAT | O_WRONLY, 0600));
    const std::string longName = temp.path + "/" + std::string (300, 'n');

    struct Case
    {
        std::string folder;
        std::string text;
    };
    const Case cases[] {
        { open, "Cannot use the lock folder " + open + ": others may write to it (mode 0777)" },
        { foreign, "Cannot use the lock folder " + foreign + ": it belongs to another user" },
        { file, "Cannot use the lock folder " + file + ": not a folder" },
        { file + "/unit", "Cannot use the lock folder " + file + "/unit: Not a directory" },
        { longName, "Cannot use the lock folder " + longName + ": its name is too long" },
        { "relative/unit", "Cannot use the lock folder relative/unit: not an absolute path" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.folder);
        LogCapture log;
        UnitLock lock;
        EXPECT_FALSE (lock.acquireInFolder (c.folder).ok);
        EXPECT_FALSE (lock.isHeld());
        EXPECT_EQ (lock.getFailure(), Failure::Unusable);
        EXPECT_EQ (lock.getFailureText(), c.text);
        EXPECT_TRUE (log.contains (c.text));
        EXPECT_FALSE (log.contains ("using the unit"));
    }
}
