#pragma once

// The real karvell-mk2-editor as a person runs it: started as its own
// process on the test's X display, in a home folder of the test's own (so
// settings, the demo unit and the unit locks never touch the user's), seen
// and driven with xdotool, photographed with ImageMagick's import.

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstdlib>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace EditorTest
{

// Runs a shell command and returns its standard output (trimmed).
inline std::string run (const std::string& command, int* exitCode = nullptr)
{
    std::string output;
    if (FILE* pipe = ::popen (command.c_str(), "r"))
    {
        char buffer[4096];
        size_t n;
        while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
            output.append (buffer, n);
        const int status = ::pclose (pipe);
        if (exitCode != nullptr)
            *exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    }
    while (! output.empty() && (output.back() == '\n' || output.back() == ' '))
        output.pop_back();
    return output;
}

// The pointers an exec call wants for a list of strings, null-ended; valid
// while `strings` lives unchanged.
inline std::vector<char*> nullEnded (std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back (s.data());
    pointers.push_back (nullptr);
    return pointers;
}

// An X server of the test's own. Windows of the in-process display tests,
// which run beside these on the shared display, neither take the keyboard
// focus from the editor nor catch the clicks and keys sent to it; and no
// window of another test is ever mistaken for the editor's. The variable
// DISPLAY of this process points at it while it runs, so xdotool, import and
// the editor all use it.
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        const std::string fd = std::to_string (fds[1]);
        std::vector<std::string> args { "Xvfb", "-displayfd", fd, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset" };
        auto argv = nullEnded (args);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addclose (&actions, fds[0]);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawnp (&pid, "Xvfb", &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
        ::close (fds[1]);

        // The server writes its display number once it takes connections.
        std::string number;
        char c;
        while (pid > 0 && ::read (fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close (fds[0]);
        if (pid > 0 && ! number.empty())
        {
            if (const char* old = std::getenv ("DISPLAY"))
                previous = old;
            name = ":" + number;
            ::setenv ("DISPLAY", name.c_str(), 1);
        }
    }

    ~PrivateDisplay()
    {
        if (! name.empty())
        {
            if (previous.empty())
                ::unsetenv ("DISPLAY");
            else
                ::setenv ("DISPLAY", previous.c_str(), 1);
        }
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    bool isRunning() const { return ! name.empty(); }

private:
    pid_t pid = -1;
    std::string name, previous;
};

// A home folder of the test's own, removed afterwards.
struct TestHome
{
    TestHome()
    {
        char pattern[] = "/tmp/karvell-editor-e2e-XXXXXX";
        path = ::mkdtemp (pattern);
        juce::File (path).getChildFile ("runtime").createDirectory();
        ::chmod ((path + "/runtime").c_str(), 0700);
    }
    ~TestHome() { juce::File (path).deleteRecursively(); }

    std::map<std::string, std::string> environment() const
    {
        return { { "HOME", path },
                 { "XDG_CONFIG_HOME", path + "/config" },
                 { "XDG_STATE_HOME", path + "/state" },
                 { "XDG_RUNTIME_DIR", path + "/runtime" },
                 { "KARVELL_MK2_UPDATE_URL", "http://127.0.0.1:9/none" } };
    }

    std::string path;
};

class EditorProcess
{
public:
    EditorProcess (const TestHome& home, std::vector<std::string> arguments, std::map<std::string, std::string> extraEnvironment = {})
        : logPath (home.path + "/editor-" + std::to_string (++counter()) + ".log")
    {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry (*e);
            const auto eq = entry.find ('=');
            if (eq != std::string::npos)
                env[entry.substr (0, eq)] = entry.substr (eq + 1);
        }
        for (const auto& [k, v] : home.environment())
            env[k] = v;
        for (const auto& [k, v] : extraEnvironment)
            env[k] = v;

        std::vector<std::string> envStrings;
        for (const auto& [k, v] : env)
            envStrings.push_back (k + "=" + v);
        auto envp = nullEnded (envStrings);

        arguments.insert (arguments.begin(), KARVELL_EDITOR_PATH);
        auto argv = nullEnded (arguments);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2 (&actions, 1, 2);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        started = std::chrono::steady_clock::now();
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~EditorProcess()
    {
        if (pid > 0 && ! exited)
        {
            ::kill (pid, SIGKILL);
            int status = 0;
            ::waitpid (pid, &status, 0);
        }
    }

    bool isRunning() const { return pid > 0 && ! exited; }

    // The id of this editor's visible window called exactly `title`, or "".
    // Only this process's windows count: the window of an editor that has
    // just quit can outlive it on the X server for a moment, and an id taken
    // from it is dead a moment later.
    std::string findWindow (const std::string& title) const { return run ("(" + searchFor (title) + ") | head -1"); }

    // Every such window, one id per line.
    std::string findWindows (const std::string& title) const { return run (searchFor (title)); }

    std::string searchFor (const std::string& title) const
    {
        return "xdotool search --all --onlyvisible --pid " + std::to_string (pid) + " --name '^" + title + "$' 2>/dev/null";
    }

    // The editor's main window: this process's visible window whose title
    // begins with the program's name (the title goes on to name the preset).
    std::string findMainWindow() const
    {
        return run ("xdotool search --all --onlyvisible --pid " + std::to_string (pid)
                    + " --name '^Karvell Mk2 Editor' 2>/dev/null | head -1");
    }

    // The main window's _NET_WM_NAME (UTF-8), or "" where the window has none.
    std::string windowTitle() const
    {
        if (window.empty())
            return {};
        // xprop quotes the text and writes bytes outside ASCII as octal escapes.
        const std::string line = run ("xprop -id " + window + " -notype _NET_WM_NAME 2>/dev/null");
        const auto open = line.find ('"');
        const auto close = line.rfind ('"');
        if (open == std::string::npos || close <= open)
            return {};
        std::string title;
        for (size_t i = open + 1; i < close; ++i)
        {
            if (line[i] == '\\' && i + 3 < close && std::isdigit ((unsigned char) line[i + 1]))
            {
                title += (char) std::stoi (line.substr (i + 1, 3), nullptr, 8);
                i += 3;
            }
            else if (line[i] == '\\' && i + 1 < close)
                title += line[++i];
            else
                title += line[i];
        }
        return title;
    }

    // The editor's window id, once it is on screen; empty after the time-out.
    std::string waitForWindow (int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const std::string id = findMainWindow();
            if (! id.empty())
                return window = id;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return {};
    }

    struct Geometry
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    Geometry geometry() const
    {
        Geometry g;
        const std::string shell = run ("xdotool getwindowgeometry --shell " + window);
        for (const auto& line : juce::StringArray::fromLines (shell))
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false);
            const int value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();
            if (key == "X") g.x = value;
            if (key == "Y") g.y = value;
            if (key == "WIDTH") g.width = value;
            if (key == "HEIGHT") g.height = value;
        }
        return g;
    }

    // Clicks at a point of the 624 x 890 panel, wherever the window is and whatever its size.
    void clickPanel (int x, int y, int clicks = 1) const
    {
        const auto g = geometry();
        const double s = g.width / 624.0;
        run ("xdotool mousemove --window " + window + " " + std::to_string ((int) (x * s)) + " " + std::to_string ((int) (y * s))
             + " click --repeat " + std::to_string (clicks) + " --delay 80 1");
    }

    void key (const std::string& keys) const { run ("xdotool key " + keys); }

    // Types `keys` into `window` as a keyboard does: the window takes the
    // focus, then the keys go through the server (XTEST). Keys sent to a
    // window instead (XSendEvent) can be half delivered: xdotool presses
    // through the server while the window has the focus, and a window that
    // closes on the press makes the release fail, leaving the key held down
    // in the server, repeating into whatever window the pointer next enters.
    static void typeInto (const std::string& window, const std::string& keys)
    {
        run ("timeout 3 xdotool windowfocus --sync " + window + " 2>/dev/null; xdotool key " + keys);
    }

    bool screenshot (const std::string& file) const
    {
        int rc = -1;
        run ("import -window " + window + " '" + file + "' 2>/dev/null", &rc);
        return rc == 0;
    }

    // The exit code, or -1 if it did not end within the time-out.
    int waitForExit (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                exited = true;
                return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
        return -1;
    }

    std::string log() const { return juce::File (logPath).loadFileAsString().toStdString(); }

    bool waitForLog (const std::string& fragment, int timeoutMs = 10000) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < deadline)
        {
            if (log().find (fragment) != std::string::npos)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return false;
    }

    pid_t pid = -1;
    std::string window;
    std::chrono::steady_clock::time_point started;

private:
    static int& counter()
    {
        static int n = 0;
        return n;
    }

    std::string logPath;
    bool exited = false;
};

} // namespace EditorTest
