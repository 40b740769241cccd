#pragma once

#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "VirtualUnit/VirtualUnit.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

// Records what the protocol reports, with waits for reports that arrive on the reader thread.
class RecordingProtocolHandler : public Veltrinox::VeltrinoxProtocol::Handler
{
public:
    void parameterChanged (uint16_t id, float& value) override
    {
        std::lock_guard<std::mutex> hold (_lock);
        parameters.emplace_back (id, value);
        _changed.notify_all();
    }

    void connectionStateChanged (int state) override
    {
        std::lock_guard<std::mutex> hold (_lock);
        states.push_back (state);
        _changed.notify_all();
    }

    void statusReceived (const unsigned char* payload, unsigned length) override
    {
        std::lock_guard<std::mutex> hold (_lock);
        statuses.emplace_back (payload, payload + length);
        _changed.notify_all();
    }

    // Waits until `predicate` (run under the lock) holds; false after 5 s.
    template <typename Predicate>
    bool waitFor (Predicate predicate)
    {
        std::unique_lock<std::mutex> lock (_lock);
        return _changed.wait_for (lock, std::chrono::seconds (5), [&] { return predicate(); });
    }

    template <typename Function>
    auto read (Function function)
    {
        std::lock_guard<std::mutex> hold (_lock);
        return function();
    }

    // Guarded by _lock (use read / waitFor).
    std::vector<std::pair<uint16_t, float>> parameters;
    std::vector<int> states;
    std::vector<std::vector<uint8_t>> statuses;

private:
    std::mutex _lock; // guards the three records; taken inside the protocol's handler lock
    std::condition_variable _changed;
};

// The real packet I/O and protocol over a virtual unit, with every delay short.
// Members are destroyed in reverse: protocol, packet I/O (joins the reader), unit.
struct DeviceLink
{
    static constexpr int readTimeoutMs = 20;

    static Veltrinox::VeltrinoxProtocol::Options shortOptions (int stepTimeoutMs = 300, int connectTimeoutMs = 100)
    {
        Veltrinox::VeltrinoxProtocol::Options options;
        options.stepTimeoutMs = stepTimeoutMs;
        options.connectTimeoutMs = connectTimeoutMs;
        return options;
    }

    explicit DeviceLink (Veltrinox::VeltrinoxProtocol::Options options = shortOptions())
        : io (unit, readTimeoutMs), protocol (io, options)
    {
        protocol.setHandler (&handler);
    }

    ~DeviceLink() { protocol.setHandler (nullptr); }

    // Packets the unit received since the last call.
    std::vector<std::vector<uint8_t>> takePackets()
    {
        auto packets = unit.getReceivedPackets();
        unit.clearReceivedPackets();
        return packets;
    }

    RecordingProtocolHandler handler; // outlives the protocol's use of it
    KarvellMk2::VirtualUnit unit;
    Veltrinox::VeltrinoxUSBPacketIO io;
    Veltrinox::VeltrinoxProtocol protocol;
};

using Bytes = std::vector<uint8_t>;

inline Bytes packet (uint8_t code, Bytes payload = {})
{
    // Filled by index: GCC 12 warns falsely about inserting an empty range.
    Bytes p (payload.size() + 2);
    p[0] = code;
    p[1] = (uint8_t) payload.size();
    for (size_t i = 0; i < payload.size(); ++i)
        p[i + 2] = payload[i];
    return p;
}

inline Bytes patternBytes (size_t size, uint8_t seed = 1)
{
    Bytes bytes (size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = (uint8_t) (seed + i * 7);
    return bytes;
}
