// The editor's own cost of talking to the unit, against the floor of a bare
// request/reply hand-off between two threads. A full-speed HID link moves one
// report per 1 ms frame; our cost per exchange should stay near the floor.

#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "VirtualUnit/VirtualUnit.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

using namespace Veltrinox;

namespace
{
    // Members are built in declaration order: `io` over `unit`, then `protocol` over `io`. They
    // are destroyed in reverse, so the protocol goes before the I/O it uses.
    struct Link
    {
        KarvellMk2::VirtualUnit unit;
        VeltrinoxUSBPacketIO io { unit }; // production read time-out
        VeltrinoxProtocol protocol { io };
    };

    // The six segment types read for each of the seven slots; BM_WholeUnitRead and
    // wholeUnitExchanges walk the same list, so the counted exchanges match the reads made.
    constexpr SegmentType slotTypes[] { SegmentType::Preset, SegmentType::AmpNameAndID, SegmentType::AmpData,
                                        SegmentType::FinishingFilter, SegmentType::CabName, SegmentType::CabData };

    // Exchanges of one whole-unit read: request, one per chunk, the end.
    int64_t wholeUnitExchanges()
    {
        // Chunks of 62 bytes rounded up, plus two for the request and the end. Example: 1024 bytes
        // gives (1024 + 61) / 62 = 17 chunks, so 19 exchanges.
        auto exchanges = [] (size_t bytes) { return (int64_t) ((bytes + 61) / 62 + 2); };
        // This first count pairs with the Globals read that BM_WholeUnitRead makes before its slot
        // loop.
        int64_t total = exchanges (1024);
        for (int index = 0; index < 7; ++index)
            for (auto type : slotTypes)
                total += exchanges (KarvellMk2::VirtualUnit::defaultRecord (type).size());
        return total;
    }

    // Two bare threads handing a 64-byte buffer back and forth through a mutex
    // and a condition variable: the least any threaded request/reply can cost.
    class HandoffFloor
    {
    public:
        // `_peer` is declared last, so the lock, signal and flags already exist when the thread
        // starts running serve().
        HandoffFloor() : _peer ([this] { serve(); }) {}
        ~HandoffFloor()
        {
            {
                // `_stop` is set under the lock so serve() cannot miss it between checking its
                // predicate and going back to sleep. join() then waits for serve() to return.
                std::lock_guard<std::mutex> hold (_lock);
                _stop = true;
            }
            _signal.notify_all();
            _peer.join();
        }

        void roundTrip()
        {
            std::unique_lock<std::mutex> lock (_lock);
            _buffer[0]++;
            _requested = true;
            _signal.notify_all();
            // The wait releases the lock so serve() can copy. It returns only once serve() has
            // cleared `_requested`.
            _signal.wait (lock, [this] { return ! _requested; });
            // Keeps the copied reply observable so the round trip is not optimised away.
            benchmark::DoNotOptimize (_reply);
        }

    private:
        void serve()
        {
            std::unique_lock<std::mutex> lock (_lock);
            for (;;)
            {
                // Wakes for a request or for shutdown. `_stop` is checked first, so a request
                // still pending at shutdown gets no reply.
                _signal.wait (lock, [this] { return _requested || _stop; });
                if (_stop)
                    return;
                // The whole 64-byte buffer is copied while the lock is held.
                std::memcpy (_reply, _buffer, sizeof (_reply));
                _requested = false;
                _signal.notify_all();
            }
        }

        std::mutex _lock; // guards everything below
        std::condition_variable _signal;
        unsigned char _buffer[64] {};
        unsigned char _reply[64] {};
        bool _requested = false;
        bool _stop = false;
        std::thread _peer;
    };
} // namespace

// Each iteration asks for program 0 through the full protocol stack. Real time is used because the
// wall clock includes waiting for the reply, not only this thread's CPU.
static void BM_RequestReply (benchmark::State& state)
{
    Link link;
    int program = 0;
    for (auto _ : state)
        if (link.protocol.requestProgram (program).failed())
            state.SkipWithError ("request failed");
    state.SetItemsProcessed (state.iterations());
}
// Five repetitions, reporting only their aggregates.
BENCHMARK (BM_RequestReply)->UseRealTime()->Repetitions (5)->ReportAggregatesOnly (true);

static void BM_HandoffFloor_OneRoundTrip (benchmark::State& state)
{
    HandoffFloor floor;
    for (auto _ : state)
        floor.roundTrip();
    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_HandoffFloor_OneRoundTrip)->UseRealTime()->Repetitions (5)->ReportAggregatesOnly (true);

// One iteration reads Globals, then every slot type of all seven slots, reusing `bytes`. The `&&`
// skips the remaining reads of that iteration after the first failure.
static void BM_WholeUnitRead (benchmark::State& state)
{
    Link link;
    std::vector<uint8_t> bytes;
    for (auto _ : state)
    {
        bool ok = link.protocol.readSegment (SegmentType::Globals, 0, bytes).ok;
        for (int index = 0; index < 7; ++index)
            for (auto type : slotTypes)
                ok = ok && link.protocol.readSegment (type, index, bytes).ok;
        if (! ok)
            state.SkipWithError ("read failed");
    }
    // The exchange count lets this time be set beside BM_HandoffFloor_WholeUnit's.
    state.counters["exchanges"] = (double) wholeUnitExchanges();
}
BENCHMARK (BM_WholeUnitRead)->UseRealTime()->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

static void BM_HandoffFloor_WholeUnit (benchmark::State& state)
{
    HandoffFloor floor;
    // The same number of round trips as a whole-unit read, so the two times compare directly.
    const int64_t exchanges = wholeUnitExchanges();
    for (auto _ : state)
        for (int64_t i = 0; i < exchanges; ++i)
            floor.roundTrip();
    state.counters["exchanges"] = (double) exchanges;
}
BENCHMARK (BM_HandoffFloor_WholeUnit)->UseRealTime()->Unit (benchmark::kMillisecond)->Repetitions (5)->ReportAggregatesOnly (true);

// An attached unit with no traffic: the reader sleeps in its HID read.
static void BM_IdleAttachedUnitCpu (benchmark::State& state)
{
    // Constructing the link attaches a unit. The loop then only sleeps while that unit sits idle.
    Link link;
    for (auto _ : state)
    {
        // The process's user and system CPU time, summed over all its threads, read before and
        // after a one-second sleep. The difference in microseconds is the CPU used per idle
        // second.
        rusage before {}, after {};
        getrusage (RUSAGE_SELF, &before);
        std::this_thread::sleep_for (std::chrono::seconds (1));
        getrusage (RUSAGE_SELF, &after);
        auto micros = [] (const timeval& t) { return (double) t.tv_sec * 1e6 + (double) t.tv_usec; };
        state.counters["cpu_us_per_s"] = (micros (after.ru_utime) + micros (after.ru_stime)) - (micros (before.ru_utime) + micros (before.ru_stime));
    }
}
// A single iteration, because the measurement is already a fixed one-second window.
BENCHMARK (BM_IdleAttachedUnitCpu)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
