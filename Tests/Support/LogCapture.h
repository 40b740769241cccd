#pragma once

#include "../../Source/Protocol/VeltrinoxResult.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Captures log lines for the lifetime of the object. Threads that log must
// have finished (or be finished by the test) before it is destroyed.
//
// The lock and the lines live on the heap: ThreadSanitizer forgets a mutex
// when its heap block is freed, but not when a stack frame ends, so a stack
// mutex reused at the address of another test's lock would show it lock-order
// edges that never existed.
class LogCapture
{
public:
    LogCapture() : _state (std::make_unique<State>()), _sink (&LogCapture::receive, _state.get()) {}

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> hold (_state->lock);
        return _state->lines;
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
        std::lock_guard<std::mutex> hold (_state->lock);
        _state->lines.clear();
    }

private:
    struct State
    {
        std::mutex lock; // guards lines; taken inside the log's sink lock
        std::vector<std::string> lines;
    };

    static void receive (void* context, const char* line)
    {
        auto* state = static_cast<State*> (context);
        std::lock_guard<std::mutex> hold (state->lock);
        state->lines.emplace_back (line);
    }

    std::unique_ptr<State> _state;
    Veltrinox::ScopedLogSink _sink; // last: removed first, before the state goes
};
