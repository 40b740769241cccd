#include "Shell/SingleInstance.h"

#include <gtest/gtest.h>

#include <condition_variable>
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
} // namespace
