// What keeping a copy first costs an overwrite, through the editor service
// against a virtual unit that holds every reply for one USB frame (1 ms): a
// save with and without its copy, beside one preset read (what the copy adds
// at best), and a restore with and without, beside one backup.

#include "Files/ToneHistory.h"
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
namespace Data = Veltrinox::VeltrinoxData;

// Discards every log line, so the timed runs print nothing.
void quietLog (void*, const char*) {}

// A seeded virtual unit attached to a service, replies held one frame.
struct Bench
{
    // The unit is seeded before it is attached. The reply latency is set only after
    // waitUntilIdle(), so the initial load runs unhindered and only the timed tasks pay one frame
    // per reply. getNonexistentChildFile keeps an existing folder from being reused.
    Bench()
    {
        KarvellMk2::seedVirtualUnit (unit);
        KarvellMk2::EditorServiceTimings timings;
        timings.refreshPauseMs = 0;
        io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 50);
        protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io);
        service = std::make_unique<KarvellMk2::KarvellMk2EditorService> (nullptr, timings);
        service->setProtocol (protocol);
        service->waitUntilIdle();
        unit.setReplyLatency (std::chrono::milliseconds (1));
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("karvell-history-bench", "", false);
        history = std::make_shared<Veltrinox::ToneHistory> (folder, Veltrinox::HistorySettings {});
    }

    // The service is disconnected before the protocol closes. Our protocol pointer is released
    // before `io`, since the protocol was built over `*io`.
    ~Bench()
    {
        service->disconnect();
        protocol->close();
        protocol.reset();
        io.reset();
        service.reset();
        folder.deleteRecursively();
    }

    // Seconds from start to finish of one task; false when it failed.
    bool time (const std::function<Veltrinox::Result (KarvellMk2::TaskOutcomePtr*)>& start, double& seconds)
    {
        KarvellMk2::TaskOutcomePtr outcome;
        const auto begin = Clock::now();
        if (start (&outcome).failed())
            return false;
        outcome->wait();
        seconds = std::chrono::duration<double> (Clock::now() - begin).count();
        service->waitUntilIdle(); // the reload behind a save or restore is not part of it
        // True only when both the start and the task itself succeeded.
        return outcome->getResult().ok;
    }

    void useHistory (bool on) { service->setToneHistory (on ? history : nullptr, true); }

    // `quiet` is declared first, so it is destroyed last and still catches any logging during
    // teardown.
    Veltrinox::ScopedLogSink quiet { &quietLog, nullptr };
    KarvellMk2::VirtualUnit unit;
    std::unique_ptr<Veltrinox::VeltrinoxUSBPacketIO> io;
    std::shared_ptr<Veltrinox::VeltrinoxProtocol> protocol;
    std::unique_ptr<KarvellMk2::KarvellMk2EditorService> service;
    juce::File folder;
    std::shared_ptr<Veltrinox::ToneHistory> history;
};

// Each iteration times a plain save, a preset read, then a save with history on. Only the last one
// is the iteration time. limit_ratio is the ratio the save would show if its copy cost one preset
// read. Example: a 20 ms save and an 8 ms read give (20 + 8) / 20 = 1.4.
void BM_SaveWithItsCopy (benchmark::State& state)
{
    Bench bench;
    double plain = 0, kept = 0, read = 0;
    for (auto _ : state)
    {
        double a = 0, b = 0, c = 0;
        bench.useHistory (false);
        if (! bench.time ([&] (auto* o) { return bench.service->saveCurrentPreset (o); }, a))
            state.SkipWithError ("save failed");
        if (! bench.time ([&] (auto* o) { return bench.service->getPresetData ([] (const Data::FullKarvellMk2Preset&) {}, o); }, c))
            state.SkipWithError ("preset read failed");
        bench.useHistory (true);
        if (! bench.time ([&] (auto* o) { return bench.service->saveCurrentPreset (o); }, b))
            state.SkipWithError ("save with its copy failed");
        // Manual time makes the save with its copy the benchmark's reported figure.
        state.SetIterationTime (b);
        plain += a;
        kept += b;
        read += c;
    }
    const double n = (double) state.iterations();
    state.counters["save_ms"] = 1000 * plain / n;
    state.counters["save_with_copy_ms"] = 1000 * kept / n;
    state.counters["preset_read_ms"] = 1000 * read / n;
    state.counters["ratio"] = kept / plain;
    state.counters["limit_ratio"] = (plain + read) / plain; // the save plus one preset read
}

void BM_RestoreWithItsCopy (benchmark::State& state)
{
    Bench bench;
    Data::KarvellMk2Archive archive;
    double backupSeconds = 0;
    // One backup before the loop supplies the archive that every restore writes back.
    if (! bench.time ([&] (auto* o) { return bench.service->backup ({}, [&] (const Data::KarvellMk2Archive& a) { archive = a; }, o); },
                      backupSeconds))
        state.SkipWithError ("backup failed");

    double plain = 0, kept = 0, backups = 0;
    for (auto _ : state)
    {
        double a = 0, b = 0, c = 0;
        bench.useHistory (false);
        if (! bench.time ([&] (auto* o) { return bench.service->restore (archive, {}, o); }, a))
            state.SkipWithError ("restore failed");
        // A backup is timed between the two restores as the yardstick for the copy's cost.
        if (! bench.time ([&] (auto* o) { return bench.service->backup ({}, [] (const Data::KarvellMk2Archive&) {}, o); }, c))
            state.SkipWithError ("backup failed");
        bench.useHistory (true);
        if (! bench.time ([&] (auto* o) { return bench.service->restore (archive, {}, o); }, b))
            state.SkipWithError ("restore with its copy failed");
        state.SetIterationTime (b);
        plain += a;
        kept += b;
        backups += c;
    }
    const double n = (double) state.iterations();
    state.counters["restore_ms"] = 1000 * plain / n;
    state.counters["restore_with_copy_ms"] = 1000 * kept / n;
    state.counters["backup_ms"] = 1000 * backups / n;
    state.counters["ratio"] = kept / plain;
    // Example: a 100 ms restore and a 60 ms backup give a limit of 1.6.
    state.counters["limit_ratio"] = (plain + backups) / plain; // the restore plus one backup
}

// Three iterations each; every iteration makes three whole service tasks at one frame per reply.
BENCHMARK (BM_SaveWithItsCopy)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RestoreWithItsCopy)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

} // namespace
