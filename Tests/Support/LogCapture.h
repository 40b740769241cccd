#pragma once

#include "../../Source/Protocol/VeltrinoxResult.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

// Captures log lines for the lifetime of the object. Threads that log must
// have finished (or be finished by the test) before it is destroyed.
class LogCapture
{
public:
    LogCapture() : _sink (&LogCapture::receive, this) {}

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold (_lock);
        return _lines;
    }

    bool contains (const std::string& fragment) const
    {
        const auto all = lines();
        return std::any_of (all.begin(), all.end(), [&] (const std::string& l) { return l.find (fragment) != std::string::npos; });
    }

    size_t countContaining (const std::string& fragment) const
    {
        const auto all = lines();
        return (size_t) std::count_if (all.begin(), all.end(), [&] (const std::string& l) { return l.find (fragment) != std::string::npos; });
    }

    void clear()
    {
        std::lock_guard<std::mutex> hold (_lock);
        _lines.clear();
    }

private:
    static void receive (void* context, const char* line)
    {
        auto* self = static_cast<LogCapture*> (context);
        std::lock_guard<std::mutex> hold (self->_lock);
        self->_lines.emplace_back (line);
    }

    mutable std::mutex _lock; // guards _lines
    std::vector<std::string> _lines;
    Veltrinox::ScopedLogSink _sink; // last: removed first, before _lines goes
};
