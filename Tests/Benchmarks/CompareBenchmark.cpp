// A compare switch (to the stored preset, and back to the edit) through the
// editor service against a virtual unit that holds every reply for one USB
// frame (1 ms), beside its budget measured in the same run: one preset write
// (setPresetData) plus one preset read (getPresetData).

#include "Model/CompareSession.h"
#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;
using KarvellMk2::TaskOutcomePtr;
constexpr auto frame = std::chrono::milliseconds (1);

void quietLog (void*, const char*) {}

// Runs one task to its end (the service idle again); seconds, or -1 on failure.
double timed (KarvellMk2::KarvellMk2EditorService& service, const std::function<Veltrinox::Result (TaskOutcomePtr*)>& start)
{
    TaskOutcomePtr outcome;
    const auto begin = Clock::now();
    if (start (&outcome).failed() || ! outcome->wait (60000) || outcome->getResult().failed() || ! service.waitUntilIdle (60000))
        return -1.0;
    return std::chrono::duration<double> (Clock::now() - begin).count();
}

void BM_CompareSwitchAgainstPresetWriteAndRead (benchmark::State& state)
{
    Veltrinox::ScopedLogSink quiet (&quietLog, nullptr);
    KarvellMk2::VirtualUnit unit;
    KarvellMk2::seedVirtualUnit (unit);
    const auto folder = juce::File::createTempFile ("compare-bench");
    folder.createDirectory();

    KarvellMk2::EditorServiceTimings timings;
    timings.refreshPauseMs = 0;
    auto io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 50);
    auto protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io);
    KarvellMk2::KarvellMk2EditorService service (nullptr, timings);
    service.setProtocol (protocol);
    service.waitUntilIdle();
    unit.setReplyLatency (frame);

    KarvellMk2::CompareSession session (service, folder.getChildFile ("held-edit.k2e"));
    Veltrinox::VeltrinoxData::FullKarvellMk2Preset edit;
    double toStored = 0, toEdit = 0, write = 0, read = 0;
    for (auto _ : state)
    {
        // An unsaved edit to compare.
        if (timed (service, [&] (TaskOutcomePtr* o)
                   { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.8 }, o); }) < 0)
            state.SkipWithError ("edit failed");

        const double a = timed (service, [&] (TaskOutcomePtr* o) { return session.start (o); });
        session.startFinished (a >= 0);
        const double b = timed (service, [&] (TaskOutcomePtr* o) { return session.end (o); });
        session.endFinished (b >= 0);
        const double r = timed (service, [&] (TaskOutcomePtr* o)
                                { return service.getPresetData ([&] (const auto& p) { edit = p; }, o); });
        const double w = timed (service, [&] (TaskOutcomePtr* o) { return service.setPresetData (edit, o); });
        if (a < 0 || b < 0 || r < 0 || w < 0)
            state.SkipWithError ("a task failed");
        state.SetIterationTime (a + b);
        toStored += a;
        toEdit += b;
        write += w;
        read += r;
    }

    const double n = (double) state.iterations();
    state.counters["to_stored_ms"] = 1000 * toStored / n;
    state.counters["to_edit_ms"] = 1000 * toEdit / n;
    state.counters["write_ms"] = 1000 * write / n;
    state.counters["read_ms"] = 1000 * read / n;
    state.counters["budget_ms"] = 1000 * (write + read) / n;
    // Each switch against its budget: at most 1.
    state.counters["to_stored_ratio"] = toStored / (write + read);
    state.counters["to_edit_ratio"] = toEdit / (write + read);

    service.disconnect();
    protocol->close();
    protocol.reset();
    io.reset();
    folder.deleteRecursively();
}

BENCHMARK (BM_CompareSwitchAgainstPresetWriteAndRead)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
