#include "Shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace KarvellMk2;
using Role = SingleInstance::Role;

namespace
{
// Messages as the running editor receives them, on its listening thread.
struct Inbox
{
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::string> messages;

    SingleInstance::MessageHandler handler()
    {
        return [this] (const std::string& m)
        {
            std::lock_guard<std::mutex> hold (lock);
            messages.push_back (m);
            arrived.notify_all();
        };
    }

    // Takes a message only while fewer than `room` were taken.
    SingleInstance::MessageTaker taker (size_t room)
    {
        return [this, room] (const std::string& m)
        {
            std::lock_guard<std::mutex> hold (lock);
            if (messages.size() >= room)
                return false;
            messages.push_back (m);
            arrived.notify_all();
            return true;
        };
    }

    std::vector<std::string> waitFor (size_t count)
    {
        std::unique_lock<std::mutex> hold (lock);
        arrived.wait_for (hold, std::chrono::seconds (5), [&] { return messages.size() >= count; });
        return messages;
    }
};

class SingleInstanceTest : public ::testing::Test
{
protected:
    SingleInstanceTest()
    {
        char pattern[] = "/tmp/karvell-instance-XXXXXX";
        root = ::mkdtemp (pattern);
        folder = root + "/karvell-mk2";
        timings.readLimit = std::chrono::milliseconds (200);
        timings.connectLimit = std::chrono::milliseconds (300);
    }
    ~SingleInstanceTest() override { std::filesystem::remove_all (root); }

    // A client that connects and keeps its connection open without a word.
    int connectSilently() const
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const std::string path = folder + "/editor-instance.sock";
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", path.c_str());
        const int s = ::socket (AF_UNIX, SOCK_STREAM, 0);
        EXPECT_EQ (::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
        return s;
    }

    // A client of the socket, not yet connected; connect with connectTo.
    static int newClient() { return ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }

    bool connectTo (int s) const
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf (address.sun_path, sizeof (address.sun_path), "%s", (folder + "/editor-instance.sock").c_str());
        return ::connect (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    // Says its piece on a connected client and returns the answer byte (0: none).
    static char say (int s, const std::string& message, int waitMs = 3000)
    {
        if (::send (s, message.data(), message.size(), MSG_NOSIGNAL) != (ssize_t) message.size())
            return 0;
        ::shutdown (s, SHUT_WR);
        pollfd fd { s, POLLIN, 0 };
        char answer = 0;
        if (::poll (&fd, 1, waitMs) != 1 || ::recv (s, &answer, 1, 0) != 1)
            return 0;
        return answer;
    }

    static double processCpuSeconds()
    {
        timespec t {};
        ::clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
        return (double) t.tv_sec + (double) t.tv_nsec / 1e9;
    }

    std::string root, folder;
    SingleInstance::Timings timings;
};

TEST_F (SingleInstanceTest, SecondStartHandsItsFileToTheFirst)
{
    Inbox inbox;
    SingleInstance first (folder, timings);
    ASSERT_EQ (first.claim (inbox.handler()), Role::First);

    SingleInstance second (folder, timings);
    EXPECT_EQ (second.claim ([] (const std::string&) { ADD_FAILURE() << "the second never listens"; }), Role::Second);
    EXPECT_TRUE (second.sendToFirst ("/home/player/Lead tone.k2p"));
    EXPECT_TRUE (second.sendToFirst ("")); // just "come to the front"
    EXPECT_EQ (inbox.waitFor (2), (std::vector<std::string> { "/home/player/Lead tone.k2p", "" }));

    // The folder and what is in it stay closed to other users.
    struct stat info {};
    ASSERT_EQ (::stat (folder.c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (SingleInstanceTest, TheNextEditorTakesOverOnceTheFirstHasEnded)
{
    {
        SingleInstance first (folder, timings);
        ASSERT_EQ (first.claim ({}), Role::First);
    }
    // Nobody listens any more: a hand-over fails quickly rather than hanging.
    SingleInstance late (folder, timings);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE (late.sendToFirst ("/x.k2p"));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));

    // A socket file left by an editor that crashed does not stand in the way.
    ASSERT_TRUE (std::filesystem::exists (folder));
    { std::FILE* f = std::fopen ((folder + "/editor-instance.sock").c_str(), "w"); ASSERT_NE (f, nullptr); std::fclose (f); }
    Inbox inbox;
    SingleInstance next (folder, timings);
    ASSERT_EQ (next.claim (inbox.handler()), Role::First);
    EXPECT_TRUE (SingleInstance (folder, timings).sendToFirst ("/b.k2u"));
    EXPECT_EQ (inbox.waitFor (1), std::vector<std::string> { "/b.k2u" });
}

TEST_F (SingleInstanceTest, AnEditorThatIsEndingTakesNothingAndTheNextTakesOver)
{
    Inbox inbox;
    auto ending = std::make_unique<SingleInstance> (folder, timings);
    ASSERT_EQ (ending->claim (inbox.handler()), Role::First);
    ending->stopListening();

    SingleInstance next (folder, timings);
    ASSERT_EQ (next.claim ({}), Role::Second); // the lock is still held
    EXPECT_FALSE (next.sendToFirst ("/lost.k2p")); // not handed to an editor that would never open it
    ending.reset();
    EXPECT_EQ (next.claim ({}), Role::First);
    EXPECT_TRUE (inbox.waitFor (0).empty());
}

TEST_F (SingleInstanceTest, SilentOrOversizedSendersAreDroppedAndTheNextIsHeard)
{
    Inbox inbox;
    SingleInstance first (folder, timings);
    ASSERT_EQ (first.claim (inbox.handler()), Role::First);

    const int silent = connectSilently(); // holds its connection open, says nothing

    // One that says far too much is cut off without a receipt.
    const int loud = connectSilently();
    const std::string flood (SingleInstance::maxMessageSize * 4, 'x');
    ASSERT_EQ (::send (loud, flood.data(), flood.size(), MSG_NOSIGNAL), (ssize_t) flood.size());
    ::shutdown (loud, SHUT_WR);
    char reply = 0;
    EXPECT_LE (::recv (loud, &reply, 1, 0), 0); // closed, no receipt
    ::close (loud);

    SingleInstance sender (folder, timings);
    EXPECT_FALSE (sender.sendToFirst (std::string (SingleInstance::maxMessageSize + 1, 'x'))); // refused before sending
    EXPECT_TRUE (sender.sendToFirst ("/after.k2p"));
    ::close (silent);
    EXPECT_EQ (inbox.waitFor (1), std::vector<std::string> { "/after.k2p" });
}

TEST_F (SingleInstanceTest, AFolderOthersCanEnterIsNotUsed)
{
    ASSERT_EQ (::mkdir (folder.c_str(), 0777), 0);
    ASSERT_EQ (::chmod (folder.c_str(), 0777), 0);
    SingleInstance instance (folder, timings);
    EXPECT_EQ (instance.claim ({}), Role::Unavailable);
    EXPECT_FALSE (std::filesystem::exists (folder + "/editor-instance.sock"));
}

TEST_F (SingleInstanceTest, DestroyingTheFirstWhileASenderIsMidMessageIsQuick)
{
    Inbox inbox;
    auto first = std::make_unique<SingleInstance> (folder, SingleInstance::Timings { std::chrono::milliseconds (5000), timings.connectLimit });
    ASSERT_EQ (first->claim (inbox.handler()), Role::First);
    const int silent = connectSilently();
    std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the listener is reading from it
    const auto start = std::chrono::steady_clock::now();
    first.reset();
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (1000));
    ::close (silent);
    EXPECT_TRUE (inbox.waitFor (0).empty());
}
// Every file descriptor of the process in use: accept fails at once, again
// and again, for as long as that lasts. The listener rests between attempts
// instead of spinning, and takes the waiting sender once it can.
TEST_F (SingleInstanceTest, AFailingAcceptBacksOffAndTheSenderIsHeardAfterwards)
{
    Inbox inbox;
    timings.acceptPause = std::chrono::milliseconds (100);
    SingleInstance first (folder, timings);
    ASSERT_EQ (first.claim (inbox.handler()), Role::First);

    const int client = newClient();
    ASSERT_GE (client, 0);
    int highest = client;
    for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        highest = std::max (highest, std::atoi (entry.path().filename().c_str()));
    rlimit original {};
    ASSERT_EQ (::getrlimit (RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    lowered.rlim_cur = (rlim_t) highest + 1;
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &lowered), 0);
    std::vector<int> filler;
    for (int fd; (fd = ::dup (client)) >= 0;)
        filler.push_back (fd);
    const int fillError = errno;

    const bool connected = connectTo (client); // waits in the backlog: accept has no descriptor to give it
    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    const double cpuUsed = processCpuSeconds() - cpuBefore;

    for (const int fd : filler)
        ::close (fd);
    ASSERT_EQ (::setrlimit (RLIMIT_NOFILE, &original), 0);
    ASSERT_EQ (fillError, EMFILE);
    ASSERT_TRUE (connected);
    EXPECT_LT (cpuUsed, 0.03) << "the listener spun";

    EXPECT_EQ (say (client, "/waited.k2p"), '\n');
    ::close (client);
    EXPECT_EQ (inbox.waitFor (1), std::vector<std::string> { "/waited.k2p" });
}

// Hundreds of connections at once that hang up, say nothing or say rubbish:
// the listener gets through them and answers the real sender after them.
TEST_F (SingleInstanceTest, AFloodOfConnectionsLeavesItAnswering)
{
    Inbox inbox;
    timings.readLimit = std::chrono::milliseconds (50);
    SingleInstance first (folder, timings);
    ASSERT_EQ (first.claim (inbox.handler()), Role::First);

    std::atomic<int> made { 0 };
    std::vector<std::thread> flood;
    for (int t = 0; t < 4; ++t)
        flood.emplace_back ([&, t]
        {
            for (int i = 0; i < 100; ++i)
            {
                const int s = newClient();
                if (! connectTo (s))
                {
                    ::close (s);
                    continue;
                }
                ++made;
                if (t == 1)
                    ::send (s, "\xff\x00rubbish", 9, MSG_NOSIGNAL | MSG_DONTWAIT); // rubbish, then a hang-up
                ::close (s);
            }
        });
    for (auto& thread : flood)
        thread.join();
    EXPECT_GT (made.load(), 0);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE (SingleInstance (folder, timings).sendToFirst ("/after-the-flood.k2p"));
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (3));
    // The hang-ups said nothing; what was heard is the real sender and
    // whatever of the rubbish ended with the connection (never a crash, never a hang).
    const auto messages = inbox.waitFor (1);
    EXPECT_NE (std::find (messages.begin(), messages.end(), "/after-the-flood.k2p"), messages.end());
}

// The running editor hears a file it has no room for: it says so, and the
// second start knows the file was not taken.
TEST_F (SingleInstanceTest, AFileBeyondTheQueuesRoomIsRefusedAndTheSenderTold)
{
    Inbox inbox;
    SingleInstance first (folder, timings);
    ASSERT_EQ (first.claimTaking (inbox.taker (1)), Role::First);

    SingleInstance sender (folder, timings);
    EXPECT_EQ (sender.deliverToFirst ("/one.k2p"), SingleInstance::Delivery::Taken);
    EXPECT_EQ (sender.deliverToFirst ("/two.k2p"), SingleInstance::Delivery::NotTaken);
    EXPECT_FALSE (sender.sendToFirst ("/three.k2p"));
    EXPECT_EQ (inbox.waitFor (1), std::vector<std::string> { "/one.k2p" });
}

// A second start while the first is ending: it waits for the lock and takes
// it over, instead of running beside the first without one.
TEST_F (SingleInstanceTest, ASecondStartWaitsForAnEndingFirstAndTakesOver)
{
    auto ending = std::make_unique<SingleInstance> (folder, timings);
    ASSERT_EQ (ending->claim ({}), Role::First);
    ending->stopListening(); // saving its unit, about to let go

    SingleInstance next (folder, timings);
    ASSERT_EQ (next.claim ({}), Role::Second);
    EXPECT_EQ (next.deliverToFirst ("/x.k2p"), SingleInstance::Delivery::NoAnswer);
    std::thread endsSoon ([&] { std::this_thread::sleep_for (std::chrono::milliseconds (300)); ending.reset(); });
    const auto start = std::chrono::steady_clock::now();
    Inbox inbox;
    EXPECT_EQ (next.takeOverWhenFirstEnds (inbox.taker (16)), Role::First);
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (250));
    endsSoon.join();
    // It is the first now, and listens.
    EXPECT_TRUE (SingleInstance (folder, timings).sendToFirst ("/next.k2p"));
    EXPECT_EQ (inbox.waitFor (1), std::vector<std::string> { "/next.k2p" });
}

// ... but not for ever: a first that never lets go costs a bounded wait.
TEST_F (SingleInstanceTest, TheWaitForAFirstThatNeverEndsIsBounded)
{
    SingleInstance stuck (folder, timings);
    ASSERT_EQ (stuck.claim ({}), Role::First);
    stuck.stopListening();

    timings.takeOverLimit = std::chrono::milliseconds (300);
    SingleInstance next (folder, timings);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (next.takeOverWhenFirstEnds ({}), Role::Second);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE (took, std::chrono::milliseconds (250));
    EXPECT_LT (took, std::chrono::seconds (2));
}
} // namespace
