#include "SingleInstance.h"

#include "Protocol/UnitLock.h"
#include "Protocol/VeltrinoxResult.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace KarvellMk2
{

namespace
{
    std::string lockPathIn (const std::string& folder) { return folder + "/editor-instance.lock"; }
    std::string socketPathIn (const std::string& folder) { return folder + "/editor-instance.sock"; }

    // False when the path does not fit a socket address.
    bool socketAddress (const std::string& path, sockaddr_un& address)
    {
        std::memset (&address, 0, sizeof (address));
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof (address.sun_path))
            return false;
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        return true;
    }

    // The one-byte answer to a sender.
    constexpr char takenAnswer = '\n';
    constexpr char notTakenAnswer = '-';

    int millisecondsLeft (std::chrono::steady_clock::time_point deadline)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        return left > 0 ? (int) left : 0;
    }
}

SingleInstance::SingleInstance (std::string f) : SingleInstance (std::move (f), Timings {})
{
}

SingleInstance::SingleInstance (std::string f, Timings t)
    : folder (f.empty() ? Veltrinox::UnitLock::defaultLockFolder() : std::move (f)), timings (t)
{
}

SingleInstance::~SingleInstance()
{
    stopListening();
    if (lockFd >= 0)
        ::close (lockFd);
}

SingleInstance::Role SingleInstance::claim (MessageHandler onMessage)
{
    if (! onMessage)
        return claimTaking ({});
    return claimTaking ([h = std::move (onMessage)] (const std::string& message)
    {
        h (message);
        return true;
    });
}

SingleInstance::Role SingleInstance::takeOverWhenFirstEnds (MessageTaker onMessage)
{
    // An ending editor saves the demo unit and its settings before it lets
    // go: that takes moments, not minutes. Running beside it unguarded
    // instead would let two editors drive one unit.
    const auto deadline = std::chrono::steady_clock::now() + timings.takeOverLimit;
    for (;;)
    {
        const Role role = claimTaking (onMessage);
        if (role != Role::Second || millisecondsLeft (deadline) == 0)
            return role;
        std::this_thread::sleep_for (std::chrono::milliseconds (std::min (50, millisecondsLeft (deadline))));
    }
}

SingleInstance::Role SingleInstance::claimTaking (MessageTaker onMessage)
{
    if (lockFd >= 0)
        return Role::First;
    if (! Veltrinox::UnitLock::makePrivateFolder (folder))
        return Role::Unavailable;

    const std::string lockPath = lockPathIn (folder);
    const int fd = ::open (lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Role::Unavailable;
    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (fd);
        return Role::Second;
    }
    lockFd = fd;
    handler = std::move (onMessage);

    // The lock is ours, so a socket file left there is from an editor that
    // ended without tidying up: nobody listens on it.
    const std::string socketPath = socketPathIn (folder);
    ::unlink (socketPath.c_str());
    sockaddr_un address {};
    const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ! socketAddress (socketPath, address)
        || ::bind (s, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 || ::listen (s, 4) != 0
        || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        // Still the only editor; a second start just cannot hand anything over.
        Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "Cannot listen for a second start in %s: %s", folder.c_str(),
                               std::strerror (errno));
        if (s >= 0)
            ::close (s);
        return Role::First;
    }
    listenFd = s;
    listener = std::thread ([this] { listen(); });
    return Role::First;
}

bool SingleInstance::pause (std::chrono::milliseconds time)
{
    pollfd wake { wakePipe[0], POLLIN, 0 };
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;)
    {
        const int ready = ::poll (&wake, 1, millisecondsLeft (deadline));
        if (ready > 0)
            return false;
        if (ready == 0 || errno != EINTR)
            return true;
    }
}

void SingleInstance::listen()
{
    // Whatever goes wrong, this thread never loops without waiting: a
    // connection that cannot be accepted (no file descriptors left) stays
    // ready, and a socket in error reports itself at once, every time.
    bool complained = false;
    for (;;)
    {
        pollfd fds[2] { { listenFd, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "A second start can no longer be heard: %s", std::strerror (errno));
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
        {
            if (! pause (timings.acceptPause)) // an error event: rest, then look again
                return;
            continue;
        }
        const int client = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
        {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            if (! complained) // once, not once per attempt
                Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "Cannot take a second start's connection: %s", std::strerror (errno));
            complained = true;
            if (! pause (timings.acceptPause))
                return;
            continue;
        }
        complained = false;
        receiveFrom (client);
        ::close (client);
    }
}

void SingleInstance::receiveFrom (int client)
{
    // Only this user's own programs may hand the editor a file.
    ucred peer {};
    socklen_t size = sizeof (peer);
    if (::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::getuid())
        return;

    // One message, ended by the sender closing its side; a sender that says
    // too much or takes too long is dropped, and the next one is heard.
    std::string message;
    const auto deadline = std::chrono::steady_clock::now() + timings.readLimit;
    char buffer[1024];
    for (;;)
    {
        pollfd fds[2] { { client, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };
        const int ready = ::poll (fds, 2, millisecondsLeft (deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents != 0)
            return;
        const ssize_t n = ::recv (client, buffer, sizeof (buffer), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return;
        if (n == 0)
            break;
        message.append (buffer, (size_t) n);
        if (message.size() > maxMessageSize)
            return;
    }
    // Answers, so the sender may end knowing whether the file was taken.
    const bool taken = ! handler || handler (message);
    const char answer = taken ? takenAnswer : notTakenAnswer;
    ::send (client, &answer, 1, MSG_NOSIGNAL);
}

void SingleInstance::stopListening()
{
    if (listener.joinable())
    {
        const char wake = 0;
        [[maybe_unused]] const auto written = ::write (wakePipe[1], &wake, 1);
        listener.join();
    }
    if (listenFd >= 0)
    {
        ::close (listenFd);
        listenFd = -1;
        ::unlink (socketPathIn (folder).c_str());
    }
    for (int& fd : wakePipe)
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }
}

bool SingleInstance::sendToFirst (const std::string& message) const
{
    return deliverToFirst (message) == Delivery::Taken;
}

SingleInstance::Delivery SingleInstance::deliverToFirst (const std::string& message) const
{
    if (message.size() > maxMessageSize)
        return Delivery::NoAnswer;
    sockaddr_un address {};
    if (! socketAddress (socketPathIn (folder), address))
        return Delivery::NoAnswer;

    // The first editor may have taken its lock a moment ago and not be
    // listening yet: try again until the time is up.
    const auto deadline = std::chrono::steady_clock::now() + timings.connectLimit;
    for (;;)
    {
        const int s = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0)
            return Delivery::NoAnswer;
        if (::connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0)
        {
            bool sent = true;
            for (size_t done = 0; sent && done < message.size();)
            {
                const ssize_t n = ::send (s, message.data() + done, message.size() - done, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                sent = n > 0;
                done += n > 0 ? (size_t) n : 0;
            }
            ::shutdown (s, SHUT_WR);
            char answer = 0;
            pollfd fd { s, POLLIN, 0 };
            const bool answered = sent && ::poll (&fd, 1, (int) timings.readLimit.count() + 500) > 0 && ::recv (s, &answer, 1, 0) == 1;
            ::close (s);
            if (answered && answer == takenAnswer)
                return Delivery::Taken;
            return answered && answer == notTakenAnswer ? Delivery::NotTaken : Delivery::NoAnswer;
        }
        ::close (s);
        if (millisecondsLeft (deadline) == 0)
            return Delivery::NoAnswer;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

} // namespace KarvellMk2
