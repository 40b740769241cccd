/*
 * Turns SIGTERM and SIGHUP into a call on the message loop through a pipe: the handler writes one
 * byte, and a callback registered with JUCE's Linux event loop drains the read end and calls
 * onSignal. The constructor opens the pipe before installing the handlers, and the destructor
 * restores the defaults before closing the pipe.
 */
#include "App/TerminationSignals.h"

#include "Protocol/VeltrinoxResult.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace KarvellMk2
{

namespace
{
    // The write end, read by the handler: set before the handlers are
    // installed and cleared only after they are gone.
    volatile sig_atomic_t signalWriteFd = -1;

    constexpr int handledSignals[] { SIGTERM, SIGHUP };

    extern "C" void noteSignal (int)
    {
        // Only async-signal-safe calls here; errno is the interrupted code's.
        const int saved = errno;
        const char byte = 1;
        if (signalWriteFd >= 0)
            [[maybe_unused]] const auto written = ::write (signalWriteFd, &byte, 1);
        errno = saved;
    }
} // namespace

TerminationSignals::TerminationSignals (std::function<void()> callback) : onSignal (std::move (callback))
{
    int fds[2];
    // Non-blocking, so the handler never blocks on a full pipe; on failure readFd stays -1, no
    // handler is installed and isActive() is false.
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "No pipe for the quit signals: SIGTERM ends the editor at once");
        return;
    }
    readFd = fds[0];
    signalWriteFd = fds[1];

    juce::LinuxEventLoop::registerFdCallback (readFd, [this] (int fd)
    {
        char buffer[16];
        int received = 0;
        // Reads until the pipe is empty, so signals that arrived together give one call.
        for (ssize_t n; (n = ::read (fd, buffer, sizeof (buffer))) > 0;)
            received += (int) n;
        if (received > 0 && onSignal)
        {
            Veltrinox::logMessage (Veltrinox::LogLevel::Info, "Asked to quit by a signal");
            onSignal();
        }
    });

    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : handledSignals)
        ::sigaction (sig, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (readFd < 0)
        return;
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset (&action.sa_mask);
    for (int sig : handledSignals)
        ::sigaction (sig, &action, nullptr);

    juce::LinuxEventLoop::unregisterFdCallback (readFd);
    // Cleared before the close, so a late handler never writes into a closed or reused descriptor.
    const int writeFd = signalWriteFd;
    signalWriteFd = -1;
    ::close (writeFd);
    ::close (readFd);
    readFd = -1;
}

} // namespace KarvellMk2
