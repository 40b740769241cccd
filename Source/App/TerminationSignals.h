#pragma once

// SIGTERM and SIGHUP (what a logout or a shutdown sends) become a quit request
// on the message thread, so that they take the same guarded way out as the
// close button instead of killing the editor mid-transfer. The handler only
// writes a byte into a pipe; the message loop reads it and does the work.

#include <functional>

namespace KarvellMk2
{

class TerminationSignals
{
public:
    // Installs the handlers; `onSignal` runs on the message thread, once per
    // signal received. One object at a time.
    explicit TerminationSignals (std::function<void()> onSignal);
    // Puts the default handlers back.
    ~TerminationSignals();

    TerminationSignals (const TerminationSignals&) = delete;
    TerminationSignals& operator= (const TerminationSignals&) = delete;

    bool isActive() const noexcept { return readFd >= 0; }

private:
    std::function<void()> onSignal;
    int readFd = -1;
};

} // namespace KarvellMk2
