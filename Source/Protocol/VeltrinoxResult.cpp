#include "VeltrinoxResult.h"

#include "CleanText.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

namespace Veltrinox
{

const Result Result::success { true, nullptr };

namespace
{
    // The sink slot. Logging itself takes no lock while no sink is installed;
    // with a sink, a shared lock keeps the sink alive while it runs, and
    // ScopedLogSink takes it exclusively to install or remove.
    std::atomic<bool> sinkInstalled { false };
    std::shared_mutex sinkLock; // guards sinkFunction and sinkContext; innermost
    LogSinkFunction sinkFunction = nullptr;
    void* sinkContext = nullptr;

    // The single output step: one call per finished line, so lines of
    // different threads never mix.
    void emitLine (char* line) noexcept
    {
        // Messages quote names, files and replies from outside: whatever
        // reads the log (a terminal, a journal) never gets a control byte.
        cleanTextInPlace (line, std::strlen (line));
        if (sinkInstalled.load (std::memory_order_acquire))
        {
            std::shared_lock<std::shared_mutex> hold (sinkLock);
            if (sinkFunction != nullptr)
            {
                sinkFunction (sinkContext, line);
                return;
            }
        }

        char out[logLineBufferSize + 1];
        const size_t length = std::strlen (line);
        std::memcpy (out, line, length);
        out[length] = '\n';
        std::fwrite (out, 1, length + 1, stdout); // stdio locks the stream per call
        std::fflush (stdout);
    }

    // Prints the message behind `used` bytes of head, never past the buffer.
    void appendMessage (char (&buffer)[logLineBufferSize], int used, const char* format, va_list args) noexcept
    {
        if (used < 0)
            used = 0;
        if (used >= logLineBufferSize - 1)
        {
            buffer[logLineBufferSize - 1] = '\0';
            return;
        }
        std::vsnprintf (buffer + used, (size_t) (logLineBufferSize - used), format, args);
    }

    // Per thread, so that a failure raised elsewhere meanwhile never shows up.
    thread_local char lastRaised[logLineBufferSize] = {};

    const char* prefixFor (LogLevel level) noexcept
    {
        switch (static_cast<int> (level))
        {
            case 0:  return "DEBUG: ";
            case 1:  return "INFO: ";
            case 2:  return "WARNING: ";
            case 3:  return "ERROR: ";
            default: return "LOG: ";
        }
    }
} // namespace

const char* sourceBaseName (const char* path) noexcept
{
    if (path == nullptr)
        return "";
    const char* base = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\')
            base = p + 1;
    return base;
}

Result logError (const char* file, int line, const char* format, ...) noexcept
{
    char buffer[logLineBufferSize];
    const int used = std::snprintf (buffer, sizeof (buffer), "Error at %s:%d: ", sourceBaseName (file), line);
    va_list args;
    va_start (args, format);
    appendMessage (buffer, used, format, args);
    va_end (args);
    emitLine (buffer); // cleans the line in place: the copy below is clean too
    const int head = used < 0 ? 0 : std::min (used, logLineBufferSize - 1);
    std::memcpy (lastRaised, buffer + head, std::strlen (buffer + head) + 1);
    return Result { false, format };
}

const char* lastRaisedMessage() noexcept
{
    return lastRaised;
}

void logMessage (LogLevel level, const char* format, ...) noexcept
{
    char buffer[logLineBufferSize];
    const int used = std::snprintf (buffer, sizeof (buffer), "%s", prefixFor (level));
    va_list args;
    va_start (args, format);
    appendMessage (buffer, used, format, args);
    va_end (args);
    emitLine (buffer);
}

ScopedLogSink::ScopedLogSink (LogSinkFunction function, void* context)
{
    std::unique_lock<std::shared_mutex> hold (sinkLock);
    sinkFunction = function;
    sinkContext = context;
    sinkInstalled.store (true, std::memory_order_release);
}

ScopedLogSink::~ScopedLogSink()
{
    std::unique_lock<std::shared_mutex> hold (sinkLock);
    sinkFunction = nullptr;
    sinkContext = nullptr;
    sinkInstalled.store (false, std::memory_order_release);
}

} // namespace Veltrinox
