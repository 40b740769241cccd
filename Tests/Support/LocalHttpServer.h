#pragma once

// A one-body HTTP server on the loopback interface for tests: answers every
// GET with a fixed body, or accepts the connection and never answers.

#include <juce_core/juce_core.h>

#include <atomic>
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
        NeverAnswer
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
    std::thread _thread;
};
