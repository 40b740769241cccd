#pragma once

// Runs a piece of work in a forked child and measures it from outside: how
// long it took and how far its peak resident memory rose. A child starts with
// the parent's current memory as its peak, so whatever earlier tests did to
// this process's own peak cannot hide the growth; and a runaway (gigabytes,
// minutes) is killed instead of taking the test run with it.

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

struct ChildProbe
{
    bool finished = false;    // the work returned before the time-out
    double seconds = 0.0;     // wall-clock time of the work
    double cpuSeconds = 0.0;  // processor time of the work (user and system): what a loaded machine cannot inflate
    long peakGrowthKb = 0;    // peak resident memory during the work above that at its start
    std::string text;         // what the work returned
};

inline ChildProbe runInChild (const std::function<std::string()>& work, std::chrono::seconds timeout = std::chrono::seconds (30))
{
    ChildProbe probe;
    int fds[2];
    if (::pipe (fds) != 0)
        return probe;

    const pid_t child = ::fork();
    if (child < 0)
        return probe;
    if (child == 0)
    {
        ::close (fds[0]);
        rusage before {}, after {};
        ::getrusage (RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        const std::string text = work();
        const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        ::getrusage (RUSAGE_SELF, &after);
        auto cpu = [] (const rusage& u)
        {
            return (double) (u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (double) (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
        };
        const std::string report = std::to_string (seconds) + " " + std::to_string (cpu (after) - cpu (before)) + "\n"
                                 + std::to_string (after.ru_maxrss - before.ru_maxrss) + "\n" + text;
        for (size_t done = 0; done < report.size();)
        {
            const ssize_t n = ::write (fds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += (size_t) n;
        }
        ::_exit (0); // no destructors, no test framework: the parent reports
    }

    ::close (fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    pid_t waited = 0;
    while ((waited = ::waitpid (child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    if (waited == 0)
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, &status, 0);
    }

    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        report.append (buffer, (size_t) n);
    ::close (fds[0]);

    const size_t first = report.find ('\n');
    const size_t second = first == std::string::npos ? first : report.find ('\n', first + 1);
    if (waited == child && WIFEXITED (status) && WEXITSTATUS (status) == 0 && second != std::string::npos)
    {
        probe.finished = true;
        const std::string times = report.substr (0, first);
        probe.seconds = std::stod (times);
        probe.cpuSeconds = std::stod (times.substr (times.find (' ') + 1));
        probe.peakGrowthKb = std::stol (report.substr (first + 1, second - first - 1));
        probe.text = report.substr (second + 1);
    }
    return probe;
}
