#pragma once

#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitSeed.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ServiceTest
{
using KarvellMk2::KarvellMk2EditorService;
using KarvellMk2::VirtualUnit;
using Service = KarvellMk2::KarvellMk2EditorService;
using Veltrinox::SegmentType;
namespace Code = Veltrinox::PacketCode;
namespace Data = Veltrinox::VeltrinoxData;

// The application's minimum versions: any system, DSP 4.2.0.
inline Veltrinox::UnitVersionInfo applicationMinimum()
{
    Veltrinox::UnitVersionInfo v;
    v.dspVersion[0] = 4;
    v.dspVersion[1] = 2;
    return v;
}

inline KarvellMk2::EditorServiceTimings shortTimings()
{
    KarvellMk2::EditorServiceTimings t;
    t.refreshPauseMs = 1;
    t.reconnectPollMs = 5;
    t.reconnectTimeoutMs = 150;
    t.readyPauseMs = 1;
    t.backgroundQuietMs = 5;
    return t;
}

// Records what the service tells its listeners, thread-safely.
struct RecordingListener : Service::Listener
{
    RecordingListener()
    {
        onDataChanged = [this] { std::lock_guard<std::mutex> hold (lock); ++dataChanges; };
        onStateChanged = [this] (Service::State s) { std::lock_guard<std::mutex> hold (lock); states.push_back (s); };
        onParameterChanged = [this] (KarvellMk2::KarvellMk2ParamID id, const KarvellMk2::ParameterValue& v)
        {
            std::lock_guard<std::mutex> hold (lock);
            parameters.emplace_back (id, v);
        };
    }

    std::vector<std::pair<KarvellMk2::KarvellMk2ParamID, KarvellMk2::ParameterValue>> takeParameters()
    {
        std::lock_guard<std::mutex> hold (lock);
        auto p = parameters;
        parameters.clear();
        return p;
    }

    bool heardParameter (KarvellMk2::KarvellMk2ParamID id)
    {
        std::lock_guard<std::mutex> hold (lock);
        for (const auto& p : parameters)
            if (p.first == id)
                return true;
        return false;
    }

    int dataChangeCount()
    {
        std::lock_guard<std::mutex> hold (lock);
        return dataChanges;
    }

    std::mutex lock; // guards the records below
    int dataChanges = 0;
    std::vector<Service::State> states;
    std::vector<std::pair<KarvellMk2::KarvellMk2ParamID, KarvellMk2::ParameterValue>> parameters;
};

// The unit's view of the conversation: each request as (code, segment
// type, index); transfer traffic inside a read or write is left out.
struct Step
{
    uint8_t code;
    int type;
    int index;
    bool operator== (const Step& o) const { return code == o.code && type == o.type && index == o.index; }
};


inline void PrintTo (const Step& s, std::ostream* os)
{
    *os << "{0x" << std::hex << (int) s.code << std::dec << ", " << s.type << ", " << s.index << "}";
}

// One attached unit the way the application holds it: packet I/O and protocol.
struct Connection
{
    Connection (VirtualUnit& unit, int stepTimeoutMs)
    {
        Veltrinox::VeltrinoxProtocol::Options options;
        options.stepTimeoutMs = stepTimeoutMs;
        options.connectTimeoutMs = 100;
        io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 20);
        protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io, options);
    }

    // The application's teardown after service.disconnect(): close, let go, destroy.
    ~Connection()
    {
        if (protocol != nullptr)
            protocol->close();
        protocol.reset();
        io.reset();
    }

    std::unique_ptr<Veltrinox::VeltrinoxUSBPacketIO> io;
    std::shared_ptr<Veltrinox::VeltrinoxProtocol> protocol;
};

// A seeded virtual unit, a service with short delays and the application's
// minimum versions, and a recording listener. Members go in reverse order:
// listener removed, service (joins its worker), connection, unit.
class ServiceTestBase : public ::testing::Test
{
protected:
    ServiceTestBase() { KarvellMk2::seedVirtualUnit (unit); }

    void SetUp() override { service.addListener (&listener); }
    void TearDown() override { service.removeListener (&listener); }

    // Attaches the unit; with `settle`, waits for the refresh to end.
    void connect (bool settle = true, int stepTimeoutMs = 300)
    {
        connection = std::make_unique<Connection> (unit, stepTimeoutMs);
        ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
        if (settle)
        {
            ASSERT_TRUE (service.waitUntilIdle (10000));
        }
        unit.clearReceivedPackets();
    }

    // What the application does when the unit leaves the bus.
    void unitLeft()
    {
        service.disconnect();
        connection.reset();
    }

    // For outcomes that arrive on the reader thread after the worker is idle.
    template <typename Predicate>
    static bool waitUntil (Predicate condition, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (std::chrono::steady_clock::now() < end)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return condition();
    }

    bool waitForState (Service::State state, int timeoutMs = 5000)
    {
        return waitUntil ([&] { return service.getState() == state; }, timeoutMs);
    }

    std::vector<Step> requests() const
    {
        std::vector<Step> steps;
        for (const auto& p : unit.getReceivedPackets())
        {
            if (p.size() < 2)
                continue;
            switch (p[0])
            {
                case Code::READ_REQUEST: steps.push_back ({ p[0], p[2], p[3] | (p[4] << 8) }); break;
                case Code::TRANSFER_END: steps.push_back ({ p[0], p[2], p[3] | (p[4] << 8) }); break;
                case Code::ACK:
                case Code::TRANSFER_DATA:
                case Code::TRANSFER_START:
                case Code::FIRMWARE_DATA: break;
                default: steps.push_back ({ p[0], -1, -1 }); break;
            }
        }
        return steps;
    }

    static Step read (SegmentType t, int i) { return { Code::READ_REQUEST, (int) t, i }; }
    static Step write (SegmentType t, int i) { return { Code::TRANSFER_END, (int) t, i }; }
    static Step request (uint8_t code) { return { code, -1, -1 }; }

    LogCapture log;
    VirtualUnit unit;
    std::unique_ptr<Connection> connection;
    Veltrinox::UnitVersionInfo minimum = applicationMinimum();
    Service service { &minimum, shortTimings() };
    RecordingListener listener;
};

} // namespace ServiceTest
