/*
 * Writes a rising counter and the process id to a file from a message-thread timer.
 * fromEnvironment builds one only when the environment variable names a non-empty path. The
 * constructor beats once before the timer starts, and each tick rewrites the file.
 */
#include "App/Heartbeat.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace KarvellMk2
{

std::unique_ptr<Heartbeat> Heartbeat::fromEnvironment()
{
    const char* path = std::getenv (environmentVariable);
    if (path == nullptr || *path == '\0')
        return nullptr;
    return std::make_unique<Heartbeat> (path);
}

Heartbeat::Heartbeat (std::string file, int periodMs) : path (std::move (file))
{
    beat();
    startTimer (periodMs);
}

Heartbeat::~Heartbeat()
{
    stopTimer();
}

void Heartbeat::timerCallback()
{
    beat();
}

void Heartbeat::beat()
{
    // One short line, rewritten each time: the file never grows.
    ++count;
    // Mode "w" truncates, so a reader only ever sees the newest count. A file that cannot be
    // opened is skipped, but the count still rises.
    if (std::FILE* file = std::fopen (path.c_str(), "w"))
    {
        std::fprintf (file, "%llu %ld\n", (unsigned long long) count, (long) ::getpid());
        std::fclose (file);
    }
}

} // namespace KarvellMk2
