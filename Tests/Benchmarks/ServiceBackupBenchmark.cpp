// A full backup through the editor service against a virtual unit that holds
// every reply for one USB frame (1 ms), compared in the same run with the
// floor: the same number of 1 ms-held replies through a bare two-thread
// hand-off (one thread asks, the other holds the reply 1 ms and hands it back).

#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr auto frame = std::chrono::milliseconds (1);

void quietLog (void*, const char*) {}

// One requester, one responder; each reply becomes available one frame after
// the request reached the responder, as the virtual unit does it.
double floorSeconds (size_t exchanges)
{
    std::mutex lock; // guards the two flags below
    std::condition_variable changed;
    bool requestPending = false, replyReady = false, stop = false;

    std::thread responder ([&]
    {
        std::unique_lock<std::mutex> hold (lock);
        for (;;)
        {
            changed.wait (hold, [&] { return requestPending || stop; });
            if (stop)
                return;
            requestPending = false;
            const auto due = Clock::now() + frame;
            while (Clock::now() < due)
                changed.wait_until (hold, due);
            replyReady = true;
            changed.notify_all();
        }
    });

    const auto start = Clock::now();
    {
        std::unique_lock<std::mutex> hold (lock);
        for (size_t i = 0; i < exchanges; ++i)
        {
            requestPending = true;
            changed.notify_all();
            changed.wait (hold, [&] { return replyReady; });
            replyReady = false;
        }
        stop = true;
        changed.notify_all();
    }
    const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
    responder.join();
    return seconds;
}

void BM_ServiceBackupAgainstFloor (benchmark::State& state)
{
    Veltrinox::ScopedLogSink quiet (&quietLog, nullptr);
    KarvellMk2::VirtualUnit unit;
    KarvellMk2::seedVirtualUnit (unit);

    KarvellMk2::EditorServiceTimings timings;
    timings.refreshPauseMs = 0;
    auto io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 50);
    auto protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io);
    KarvellMk2::KarvellMk2EditorService service (nullptr, timings);
    service.setProtocol (protocol);
    service.waitUntilIdle();
    unit.setReplyLatency (frame);

    double serviceTotal = 0, floorTotal = 0;
    size_t exchanges = 0;
    for (auto _ : state)
    {
        unit.clearReceivedPackets();
        KarvellMk2::TaskOutcomePtr outcome;
        const auto start = Clock::now();
        service.backup ({}, [] (const Veltrinox::VeltrinoxData::KarvellMk2Archive& a) { benchmark::DoNotOptimize (a.presets.size()); }, &outcome);
        outcome->wait();
        const double seconds = std::chrono::duration<double> (Clock::now() - start).count();
        if (outcome->getResult().failed())
            state.SkipWithError ("backup failed");
        exchanges = unit.getReceivedPacketCount(); // every packet of a backup is answered
        state.SetIterationTime (seconds);

        const double floor = floorSeconds (exchanges);
        serviceTotal += seconds;
        floorTotal += floor;
    }

    const double n = (double) state.iterations();
    state.counters["service_ms"] = 1000 * serviceTotal / n;
    state.counters["floor_ms"] = 1000 * floorTotal / n;
    state.counters["ratio"] = serviceTotal / floorTotal;
    state.counters["exchanges"] = (double) exchanges;

    service.disconnect();
    protocol->close();
    protocol.reset();
    io.reset();
}

BENCHMARK (BM_ServiceBackupAgainstFloor)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
