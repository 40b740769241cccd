#pragma once

// The command-line tool run as a real process in a private folder: its own
// runtime folder (so unit locks never meet another test's), home and state
// folders (so the demo unit is the test's and never the user's).

#include "Support/ExternalTools.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

struct CliRun
{
    int exitCode = -1;
    std::string out;
    std::string err;              // without the framework's own debug banner
    std::vector<std::string> errLines;
};

inline std::string readText (const std::string& path)
{
    const auto bytes = readFileBytes (path);
    return std::string (bytes.begin(), bytes.end());
}

// A program started in the background (a `watch`), given as shell text that
// execs it. Killed and reaped on destruction if it is still running.
class BackgroundRun
{
public:
    explicit BackgroundRun (const std::string& shellCommand)
    {
        _pid = ::fork();
        if (_pid == 0)
        {
            ::execl ("/bin/sh", "sh", "-c", shellCommand.c_str(), (char*) nullptr);
            ::_exit (127);
        }
    }

    ~BackgroundRun()
    {
        if (_pid > 0 && ! _ended)
        {
            ::kill (_pid, SIGKILL);
            ::waitpid (_pid, nullptr, 0);
        }
    }

    BackgroundRun (const BackgroundRun&) = delete;
    BackgroundRun& operator= (const BackgroundRun&) = delete;

    bool started() const { return _pid > 0; }
    void signal (int number) { ::kill (_pid, number); }

    // Waits until `path` holds `fragment`; false when `timeout` passed first
    // or the program ended without writing it.
    bool waitForText (const std::string& path, const std::string& fragment, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;)
        {
            if (readText (path).find (fragment) != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > deadline || hasEnded())
                return readText (path).find (fragment) != std::string::npos;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    // The exit code once the program ends, or -1 when it does not end within
    // `timeout` (it is then killed) or ends by a signal.
    int wait (std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (! hasEnded())
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (_pid, SIGKILL);
                ::waitpid (_pid, &_status, 0);
                _ended = true;
                return -1;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return WIFEXITED (_status) ? WEXITSTATUS (_status) : -1;
    }

private:
    bool hasEnded()
    {
        if (! _ended && ::waitpid (_pid, &_status, WNOHANG) == _pid)
            _ended = true;
        return _ended;
    }

    pid_t _pid = -1;
    int _status = 0;
    bool _ended = false;
};

class CliTest : public ::testing::Test
{
protected:
    TempFolder dir;

    // Runs the program in the temporary folder, with its own runtime folder
    // so unit locks never meet another test's, and its own home, state, data
    // and config folders so the demo unit, the tone history and its settings
    // are this test's and never the user's. `args` is shell text.
    CliRun run (const std::string& args, const std::string& stdinFile = "/dev/null")
    {
        const int status = std::system (commandLine (args, stdinFile, "out.txt", "err.txt").c_str());
        return collect (WIFEXITED (status) ? WEXITSTATUS (status) : -1, "out.txt", "err.txt");
    }

    // The shell text that runs the program as run() does, its output going
    // to files of the test's folder. The shell execs the program, so a
    // process started with it is the program itself.
    std::string commandLine (const std::string& args, const std::string& stdinFile, const std::string& outName,
                             const std::string& errName)
    {
        return "cd " + shellQuote (dir.path().string()) + " && export XDG_RUNTIME_DIR=" + shellQuote (runtimeDir())
               + " HOME=" + shellQuote (dir.file ("home")) + " XDG_STATE_HOME=" + shellQuote (stateHome())
               + " XDG_DATA_HOME=" + shellQuote (dataHome()) + " XDG_CONFIG_HOME=" + shellQuote (configHome())
               + " && exec " + shellQuote (KARVELL_CLI_PATH) + " " + args + " <" + stdinFile
               + " >" + shellQuote (dir.file (outName)) + " 2>" + shellQuote (dir.file (errName));
    }

    // What a finished run left in its output files.
    CliRun collect (int exitCode, const std::string& outName, const std::string& errName)
    {
        CliRun r;
        r.exitCode = exitCode;
        r.out = readText (dir.file (outName));
        std::istringstream lines (readText (dir.file (errName)));
        for (std::string line; std::getline (lines, line);)
        {
            if (line.rfind ("JUCE v", 0) == 0) // printed by debug builds of the framework
                continue;
            r.errLines.push_back (line);
            r.err += line + "\n";
        }
        return r;
    }

    std::string stateHome() const { return dir.file ("state"); }
    std::string dataHome() const { return dir.file ("data"); }
    std::string configHome() const { return dir.file ("config"); }

    // Where the program keeps the tone history, and reads its settings, for this test.
    std::string historyFolder() const { return dataHome() + "/karvell-mk2/history"; }
    std::string historySettingsFile() const { return configHome() + "/karvell-mk2/history.conf"; }

    // Where `--virtual-unit` keeps the demo unit for this test.
    std::string demoUnitFolder() const { return stateHome() + "/karvell-mk2/virtual-unit"; }

    std::string runtimeDir()
    {
        const std::string path = dir.file ("runtime");
        std::filesystem::create_directories (path);
        std::filesystem::permissions (path, std::filesystem::perms::owner_all);
        return path;
    }

    // Python's json module must accept the output.
    static bool parsesAsJson (const std::string& text, const std::string& check = "True")
    {
        TempFolder scratch;
        writeFileText (scratch.file ("doc.json"), text);
        const std::string command = "python3 -c " + shellQuote ("import json,sys; d=json.load(open(sys.argv[1])); sys.exit(0 if (" + check + ") else 1)")
                                    + " " + shellQuote (scratch.file ("doc.json"));
        return std::system (command.c_str()) == 0;
    }

    static size_t errorLineCount (const CliRun& r)
    {
        size_t n = 0;
        for (const auto& line : r.errLines)
            n += line.rfind ("karvell-mk2: ", 0) == 0 ? 1 : 0;
        return n;
    }

    bool sox (const std::string& args)
    {
        return std::system (("cd " + shellQuote (dir.path().string()) + " && sox " + args + " 2>/dev/null").c_str()) == 0;
    }
};
