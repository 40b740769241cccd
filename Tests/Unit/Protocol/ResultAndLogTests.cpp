/*
 * Checks that VELTRINOX_FAIL keeps its format string unformatted in the Result while the formatted
 * text is logged exactly once, prefixed by the source file's base name and line. It also covers
 * sourceBaseName on slash, backslash and mixed paths, the level prefixes, cutting of overlong
 * lines, and lines from concurrent threads staying whole. Each test's LogCapture collects the
 * lines emitted while it lives.
 */
#include "../../Support/LogCapture.h"
#include "Protocol/VeltrinoxTypes.h" // both headers together: their names must not collide

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>

using namespace Veltrinox;

namespace
{
    int raisedLine = 0;
    Result raiseMismatch()
    {
        // The expected log text quotes this value, and the macro sits on the next line, hence the
        // + 1; separating the two lines breaks the test.
        raisedLine = __LINE__ + 1;
        return VELTRINOX_FAIL ("Packet/msg length mismatch! (%d != %d)", 5, 9);
    }
    // Passing the failure through a second function shows that returning a failed Result on logs
    // nothing more.
    Result forward() { auto r = raiseMismatch(); return r; }
}

TEST (ResultAndLog, FailureKeepsUnformattedTextAndLogsFormattedOnce)
{
    LogCapture log;
    const Result r = forward();

    EXPECT_FALSE (r.ok);
    // The message stays "(%d != %d)", while the log line below carries "(5 != 9)".
    EXPECT_STREQ (r.message, "Packet/msg length mismatch! (%d != %d)");

    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 1u) << "a forwarded failure must not be logged again";
    EXPECT_EQ (lines[0], "Error at ResultAndLogTests.cpp:" + std::to_string (raisedLine) + ": Packet/msg length mismatch! (5 != 9)");
}

TEST (ResultAndLog, SuccessIsSharedAndHasNoMessage)
{
    const Result copy = Result::success;
    EXPECT_TRUE (copy.ok);
    EXPECT_EQ (copy.message, nullptr);
    EXPECT_STREQ (copy.messageOrEmpty(), "");
}

TEST (ResultAndLog, SourceBaseName)
{
    struct Case { const char* path; const char* expected; };
    // Whichever of '/' or '\\' comes last ends the directory part; "dir/" yields the empty name at
    // the terminating nul.
    const Case cases[] = {
        { "/home/dev/src/Protocol/File.cpp", "File.cpp" },
        { "C:\\src\\Protocol\\File.cpp", "File.cpp" },
        { "C:\\src/Protocol\\Mixed/File.cpp", "File.cpp" },
        { "/src\\Protocol/Mixed\\File.cpp", "File.cpp" },
        { "File.cpp", "File.cpp" },
        { "dir/", "" },
    };
    for (const auto& c : cases)
    {
        const char* base = sourceBaseName (c.path);
        EXPECT_STREQ (base, c.expected) << c.path;
        // The <= bound admits the terminator, which is where "dir/" points.
        EXPECT_TRUE (base >= c.path && base <= c.path + std::strlen (c.path)) << "must point into the argument";
    }
}

TEST (ResultAndLog, LevelPrefixes)
{
    LogCapture log;
    // Values outside the named levels, such as 7 and -1, fall back to the "LOG:" prefix.
    const std::pair<LogLevel, const char*> cases[] = {
        { LogLevel::Debug, "DEBUG: x 1" }, { LogLevel::Info, "INFO: x 1" }, { LogLevel::Warning, "WARNING: x 1" },
        { LogLevel::Error, "ERROR: x 1" }, { static_cast<LogLevel> (7), "LOG: x 1" }, { static_cast<LogLevel> (-1), "LOG: x 1" },
    };
    for (const auto& c : cases)
        logMessage (c.first, "x %d", 1);
    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), std::size (cases));
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ (lines[i], cases[i].second);
}

TEST (ResultAndLog, OverlongLinesAreCutAtTheBuffer)
{
    LogCapture log;
    const std::string huge (5000, 'a');
    logMessage (LogLevel::Warning, "%s", huge.c_str());
    const Result r = VELTRINOX_FAIL ("%s", huge.c_str());
    // Cutting affects only the logged copy; the Result still holds the raw "%s".
    EXPECT_STREQ (r.message, "%s");

    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), 2u);
    for (const auto& l : lines)
        EXPECT_EQ (l.size(), (size_t) logLineBufferSize - 1);
    EXPECT_EQ (lines[0].substr (0, 10), "WARNING: a");
    EXPECT_EQ (lines[1].substr (0, 9), "Error at ");

    // A head that alone fills the buffer still ends in a terminated line.
    const std::string longFile = std::string (600, 'f') + ".cpp";
    // "Error at " plus a 600-char file name already overruns the buffer before "tail" is reached.
    logError (longFile.c_str(), 1, "tail");
    ASSERT_EQ (log.lines().size(), 3u);
    EXPECT_EQ (log.lines()[2].size(), (size_t) logLineBufferSize - 1);
}

TEST (ResultAndLog, ConcurrentLinesNeverMix)
{
    LogCapture log;
    constexpr int threads = 4, perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back ([t] {
            // Each thread writes its own letter, so any interleaving shows up as a foreign letter
            // inside the 200-char body.
            const std::string body (200, (char) ('A' + t));
            for (int i = 0; i < perThread; ++i)
                logMessage (LogLevel::Info, "%d:%s:%d", t, body.c_str(), i);
        });
    for (auto& w : workers)
        w.join();

    const auto lines = log.lines();
    ASSERT_EQ (lines.size(), (size_t) threads * perThread);
    std::set<std::string> seen;
    for (const auto& l : lines)
    {
        ASSERT_EQ (l.rfind ("INFO: ", 0), 0u) << l;
        // "INFO: " is 6 chars, so index 6 holds the thread digit and the body starts at 8, after
        // "t:".
        const int t = l[6] - '0';
        ASSERT_TRUE (t >= 0 && t < threads) << l;
        EXPECT_EQ (l.substr (8, 200), std::string (200, (char) ('A' + t))) << l;
        seen.insert (l);
    }
    // Every line is distinct through its t and i, so the set keeps one entry per line only if none
    // was duplicated.
    EXPECT_EQ (seen.size(), lines.size());
}

TEST (ResultAndLog, StandardOutputGetsOneLineWithNewline)
{
    // No LogCapture is alive here, so the line goes to standard output, ending in a newline.
    testing::internal::CaptureStdout();
    logMessage (LogLevel::Debug, "to stdout %s", "now");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ (out, "DEBUG: to stdout now\n");
}
