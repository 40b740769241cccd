#pragma once

// A one-body HTTP server on the loopback interface for tests: answers every
// GET with a fixed body, accepts the connection and never answers, sends a
// body without end as fast as the client takes it, or trickles one byte at a
// time without end. The endless kinds go on until the client hangs up.

#include <juce_core/juce_core.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class LocalHttpServer
{
public:
    enum class Mode
    {
        Answer,
        NeverAnswer,
        Endless,
        Trickle
    };

    LocalHttpServer (std::string body, Mode mode = Mode::Answer) : _body (std::move (body)), _mode (mode)
    {
        _listener.createListener (0, "127.0.0.1");
        _port = _listener.getBoundPort();
        _thread = std::thread ([this] { serve(); });
    }

    ~LocalHttpServer()
    {
        _stopping = true;
        _listener.close();
        _thread.join();
        std::lock_guard<std::mutex> hold (_lock);
        for (auto* c : _held)
            c->close();
        for (auto* c : _held)
            delete c;
    }

    juce::String url() const
    {
        return "http://127.0.0.1:" + juce::String (_port) + "/veltrinox/karvell_mk2_latest_version.php";
    }

    int requestCount() const { return _requests.load(); }
    // Endless and Trickle: bytes of body sent, and whether the client hung up.
    long long bytesSent() const { return _sent.load(); }
    bool clientHungUp() const { return _hungUp.load(); }

    // A server in NeverAnswer mode answers the connections it holds, and later ones.
    void answerNow (std::string body)
    {
        std::lock_guard<std::mutex> hold (_lock);
        _body = std::move (body);
        _mode = Mode::Answer;
        for (auto* c : _held)
            respond (*c);
    }

private:
    void serve()
    {
        while (! _stopping)
        {
            if (_listener.waitUntilReady (true, 50) != 1)
                continue;
            auto* connection = _listener.waitForNextConnection();
            if (connection == nullptr)
                continue;
            readRequest (*connection);
            ++_requests;
            Mode mode;
            {
                std::lock_guard<std::mutex> hold (_lock);
                mode = _mode;
            }
            if (mode == Mode::Endless || mode == Mode::Trickle)
            {
                stream (*connection, mode);
                delete connection;
                continue;
            }
            std::lock_guard<std::mutex> hold (_lock);
            if (_mode == Mode::Answer)
            {
                respond (*connection);
                delete connection;
            }
            else
            {
                _held.push_back (connection);
            }
        }
    }

    // Headers without a length, then body until the client hangs up.
    void stream (juce::StreamingSocket& connection, Mode mode)
    {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
        if (connection.write (head.data(), (int) head.size()) != (int) head.size())
            return;
        const std::string chunk = mode == Mode::Trickle ? std::string ("x") : std::string (16384, 'x');
        while (! _stopping)
        {
            if (connection.waitUntilReady (false, 100) != 1)
                continue; // the client reads no more for now
            // Never blocks, and a client that hung up is an error, not a signal.
            const auto n = ::send (connection.getRawSocketHandle(), chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (n <= 0)
            {
                _hungUp = true;
                return;
            }
            _sent += n;
            if (mode == Mode::Trickle)
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }

    static void readRequest (juce::StreamingSocket& connection)
    {
        std::string request;
        char buffer[1024];
        while (request.find ("\r\n\r\n") == std::string::npos && connection.waitUntilReady (true, 2000) == 1)
        {
            const int n = connection.read (buffer, sizeof (buffer), false);
            if (n <= 0)
                break;
            request.append (buffer, (size_t) n);
        }
    }

    void respond (juce::StreamingSocket& connection) // caller holds _lock
    {
        const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
                                  + std::to_string (_body.size()) + "\r\nConnection: close\r\n\r\n" + _body;
        connection.write (reply.data(), (int) reply.size());
    }

    std::mutex _lock; // guards _body, _mode and _held
    std::string _body;
    Mode _mode;
    std::vector<juce::StreamingSocket*> _held;
    juce::StreamingSocket _listener;
    int _port = 0;
    std::atomic<bool> _stopping { false };
    std::atomic<int> _requests { 0 };
    std::atomic<long long> _sent { 0 };
    std::atomic<bool> _hungUp { false };
    std::thread _thread;
};
