#include "Shell/UpdateCheck.h"

#include "Support/LocalHttpServer.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

using namespace KarvellMk2;

namespace
{
struct VersionCase
{
    const char* body;
    uint32_t packed;
    bool newer;
};

// Readable test names (the default prints the case's bytes).
void PrintTo (const VersionCase& c, std::ostream* os)
{
    // Plain characters only: the value becomes part of the test's name.
    std::string text;
    for (const char* p = c.body; *p != 0; ++p)
        text += (std::isalnum ((unsigned char) *p) || std::strchr (" .=<>/:", *p) != nullptr) ? *p : '_';
    *os << (text.empty() ? std::string ("empty body") : text);
}

class UpdateVersionTest : public ::testing::TestWithParam<VersionCase>
{
};

TEST_P (UpdateVersionTest, BodyPacksAndCompares)
{
    const auto& c = GetParam();
    EXPECT_EQ (packedLatestVersion (c.body), c.packed) << c.body;
    EXPECT_EQ (packedLatestVersion (c.body) > editorPackedVersion, c.newer) << c.body;
}

INSTANTIATE_TEST_SUITE_P (
    Bodies, UpdateVersionTest,
    ::testing::Values (VersionCase { "LATEST_VERSION = 4.2.0.1", 0x04020001, true },
                       VersionCase { "  LATEST_VERSION=4 . 2 . 0 . 1\n", 0x04020001, true },
                       VersionCase { "\n\tLATEST_VERSION = 4.2.0.1 trailing text", 0x04020001, true },
                       VersionCase { "LATEST_VERSION = 4.2.0.0", 0x04020000, false },
                       VersionCase { "LATEST_VERSION = 5.0", 0x05000000, true },
                       VersionCase { "LATEST_VERSION = 4.258.0.0", 0x04020000, false },
                       VersionCase { "", 0, false },
                       VersionCase { "<html>404 Not Found</html>", 0, false },
                       VersionCase { "version: LATEST_VERSION = 9.0.0.0", 0, false }));

TEST (UpdateVersion, OnlyTheFirst255BytesAreScanned)
{
    const std::string padding (250, ' ');
    // The keyword starts within the first 255 bytes but its digits lie beyond.
    EXPECT_EQ (packedLatestVersion (padding + "LATEST_VERSION = 9.9.9.9"), 0u);
    EXPECT_EQ (packedLatestVersion (std::string (200, ' ') + "LATEST_VERSION = 9.9.9.9"), 0x09090909u);
}

// The check on its thread, against a local server.
class UpdateCheckTest : public ::testing::Test
{
protected:
    bool runCheck (const std::string& body)
    {
        LocalHttpServer server (body);
        std::atomic<int> found { 0 };
        auto link = std::make_shared<UpdateCheckLink> ([&] { ++found; });
        checkForUpdate (link, server.url());
        EXPECT_EQ (server.requestCount(), 1);
        return found.load() == 1;
    }

    LogCapture log;
};

TEST_F (UpdateCheckTest, NewerVersionIsReportedOnceAndEqualIsNot)
{
    EXPECT_TRUE (runCheck ("LATEST_VERSION = 4.2.0.1\n"));
    EXPECT_TRUE (log.contains ("DEBUG: There is a newer application version available!"));
    log.clear();
    EXPECT_FALSE (runCheck ("LATEST_VERSION = 4.2.0.0\n"));
    EXPECT_TRUE (log.contains ("DEBUG: Application is up-to-date."));
    EXPECT_TRUE (log.contains ("DEBUG: Update check response: LATEST_VERSION = 4.2.0.0"));
}

TEST_F (UpdateCheckTest, UnreachableEndpointIsSilentlyUpToDate)
{
    juce::StreamingSocket probe;
    ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
    const int closedPort = probe.getBoundPort();
    probe.close(); // nothing listens there any more

    std::atomic<int> found { 0 };
    auto link = std::make_shared<UpdateCheckLink> ([&] { ++found; });
    checkForUpdate (link, "http://127.0.0.1:" + juce::String (closedPort) + "/x");
    EXPECT_EQ (found.load(), 0);
    EXPECT_TRUE (log.contains ("DEBUG: Application is up-to-date."));
}

TEST_F (UpdateCheckTest, CheckFinishingAfterTheApplicationWentAwayTouchesNothing)
{
    LocalHttpServer server ("", LocalHttpServer::Mode::NeverAnswer);
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    std::atomic<int> found { 0 };

    auto link = std::make_shared<UpdateCheckLink> ([&] { ++found; });
    std::thread check ([&, link] {
        checkForUpdate (link, server.url());
        std::lock_guard<std::mutex> hold (lock);
        finished = true;
        done.notify_all();
    });

    // The request is in flight when the application quits.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (server.requestCount() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    ASSERT_EQ (server.requestCount(), 1);
    link->disconnect();

    server.answerNow ("LATEST_VERSION = 9.0.0.0\n");
    {
        std::unique_lock<std::mutex> hold (lock);
        ASSERT_TRUE (done.wait_for (hold, std::chrono::seconds (10), [&] { return finished; }));
    }
    check.join();
    EXPECT_EQ (found.load(), 0);
    EXPECT_TRUE (log.contains ("DEBUG: There is a newer application version available!"));
}

TEST_F (UpdateCheckTest, ControlCharactersOfTheReplyNeverReachTheLog)
{
    // A reply that would retitle a terminal showing the log, and clear it.
    EXPECT_FALSE (runCheck ("LATEST_VERSION = 4.2.0.0 \x1b]0;owned\x07\x1b[2J\r\n"));
    EXPECT_TRUE (log.contains ("DEBUG: Update check response: LATEST_VERSION = 4.2.0.0 ?]0;owned?" "?[2J?" "?"));
    for (const auto& line : log.lines())
        for (const char c : line)
            EXPECT_FALSE ((unsigned char) c < 0x20 || c == 0x7F) << line;
}

// Servers that would hold a plain client for ever, against a client with
// short limits: each costs at most the limits and the cap, never more.
struct HostileServerCase
{
    const char* name;
    LocalHttpServer::Mode mode;
    size_t bodySize; // what the client keeps
};

void PrintTo (const HostileServerCase& c, std::ostream* os) { *os << c.name; }

class HostileUpdateServerTest : public ::testing::TestWithParam<HostileServerCase>
{
protected:
    static constexpr auto limit = std::chrono::milliseconds (300);
    LogCapture log;
};

TEST_P (HostileUpdateServerTest, CostsNoMoreThanTheLimitsAndTheCap)
{
    const auto& c = GetParam();
    LocalHttpServer server ("", c.mode);
    const BoundedHttpGet client ({ limit, limit, 4096 });

    std::atomic<int> found { 0 };
    auto link = std::make_shared<UpdateCheckLink> ([&] { ++found; });
    std::string body;
    const auto start = std::chrono::steady_clock::now();
    client.get (server.url().toStdString(), body);
    checkForUpdate (link, server.url(), client);
    const auto took = std::chrono::steady_clock::now() - start;

    // Two requests, each within connect + read and a margin for a loaded machine.
    EXPECT_LT (took, 2 * (limit + limit) + std::chrono::milliseconds (1500));
    EXPECT_EQ (body.size(), c.bodySize);
    EXPECT_EQ (found.load(), 0);
    EXPECT_TRUE (log.contains ("DEBUG: Application is up-to-date."));
    if (c.mode == LocalHttpServer::Mode::Endless)
    {
        // The client hung up at the cap instead of reading on: the server
        // sent what the socket buffers hold, not a stream without end.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
        while (! server.clientHungUp() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_TRUE (server.clientHungUp());
        EXPECT_LT (server.bytesSent(), 16ll * 1024 * 1024);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Servers, HostileUpdateServerTest,
    ::testing::Values (HostileServerCase { "silent", LocalHttpServer::Mode::NeverAnswer, 0 },
                       // Cut at 4 KB: kept, and scanned (nothing newer in it).
                       HostileServerCase { "endless", LocalHttpServer::Mode::Endless, 4096 },
                       // Never reaches the cap in time: the time limit ends it, and a
                       // reply cut short by time is no reply.
                       HostileServerCase { "trickling", LocalHttpServer::Mode::Trickle, 0 }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (UpdateEndpoint, EnvironmentReplacesTheBuiltInAddress)
{
    ::unsetenv ("KARVELL_MK2_UPDATE_URL");
    EXPECT_TRUE (updateEndpoint().endsWith ("/veltrinox/karvell_mk2_latest_version.php"));
    ::setenv ("KARVELL_MK2_UPDATE_URL", "http://127.0.0.1:1/v", 1);
    EXPECT_EQ (updateEndpoint(), "http://127.0.0.1:1/v");
    ::unsetenv ("KARVELL_MK2_UPDATE_URL");
}
} // namespace
