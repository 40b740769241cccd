#pragma once

// The outcome of every fallible operation of the device library, and the
// diagnostic log that records each failure once, where it is raised.

namespace Veltrinox
{

// A failure's message is always a string literal of the program (a plain
// message or an unformatted printf format), never owned, so a Result can be
// copied between threads and kept for ever. The formatted text, with the
// argument values, exists only in the log line.
struct Result
{
    bool ok;
    const char* message;

    static const Result success;

    bool failed() const noexcept { return ! ok; }

    // Null on success: anything that shows messages treats that as "no message".
    const char* messageOrEmpty() const noexcept { return message != nullptr ? message : ""; }
};

// Scoped so that its names never meet ConnectionState's in this namespace.
enum class LogLevel : int
{
    Debug = 0,
    Info = 1,
    Warning = 2,
    Error = 3
};

// Holds 515 characters and the terminator; longer lines are cut at the end.
constexpr int logLineBufferSize = 516;

// Returns the part of `path` after the last '/' or '\\'; points into `path`.
const char* sourceBaseName (const char* path) noexcept;

// Raises a failure: logs "Error at <file>:<line>: <formatted message>" and
// returns { false, format }. Use VELTRINOX_FAIL so that file and line are the
// raising code's own.
Result logError (const char* file, int line, const char* format, ...) noexcept
    __attribute__ ((format (printf, 3, 4)));

// The filled-in message (without the "Error at" head) of the failure raised
// last on the calling thread; empty before any. It stays valid until the
// thread raises again: for a caller that must quote a failure with its
// values, which the Result's format alone lacks.
const char* lastRaisedMessage() noexcept;

// Logs "<level prefix><formatted message>".
void logMessage (LogLevel level, const char* format, ...) noexcept
    __attribute__ ((format (printf, 2, 3)));

// A receiver of finished log lines (without newline). The application installs
// none, so lines go to standard output; tests install one to capture them.
using LogSinkFunction = void (*) (void* context, const char* line);

// Installs a sink for its own lifetime. The sink is called from whichever
// thread logs, so it must be thread-safe itself; destruction waits for calls
// in progress, so the sink's context may be destroyed right after. Only one
// may exist at a time.
class ScopedLogSink
{
public:
    ScopedLogSink (LogSinkFunction function, void* context);
    ~ScopedLogSink();

    ScopedLogSink (const ScopedLogSink&) = delete;
    ScopedLogSink& operator= (const ScopedLogSink&) = delete;
};

} // namespace Veltrinox

// Raises a failure at the calling line: returns the failed Result.
#define VELTRINOX_FAIL(...) ::Veltrinox::logError (::Veltrinox::sourceBaseName (__FILE__), __LINE__, __VA_ARGS__)
