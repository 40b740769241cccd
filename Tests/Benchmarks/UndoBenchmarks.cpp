// Undo's costs: what 10,000 recorded steps hold in memory and what one undo
// then takes, and an undo of a parameter step end to end over the virtual
// unit (1 ms replies): the requests it puts on the wire and how long the
// panel takes to show the value once the unit has it.

#if JUCE_MODULE_AVAILABLE_juce_gui_basics

#include "UI/Support/MainComponentProbe.h"
#include "Model/EditHistory.h"
#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "UI/MainComponent.h"
#include "UI/UndoCommands.h"
#include "UI/Widgets/FilmStripKnob.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>

namespace
{
using namespace KarvellMk2;
using Clock = std::chrono::steady_clock;

void quietLog (void*, const char*) {}

size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// 10,000 steps as a long session makes them: drags on eight dials, with a
// unit turn now and then. The list keeps its 1,000; the rest went.
void recordTenThousand (EditHistory& history)
{
    const KarvellMk2ParamID dials[] { AmpControl1, AmpControl2, AmpControl3, AmpControl4,
                                      AmpControl5, AmpControl6, GateThreshold, ReverbLevel };
    for (int i = 0; i < 10000; ++i)
    {
        history.beginGesture();
        history.recordParameter (dials[i % 8], (float) i, (float) i + 0.5f, EditHistory::Scope::Preset,
                                 i % 10 == 0 ? EditHistory::Origin::Unit : EditHistory::Origin::Editor);
        history.endGesture();
    }
}

void BM_TenThousandStepsMemory (benchmark::State& state)
{
    size_t growth = 0, held = 0;
    for (auto _ : state)
    {
        const size_t before = heapInUse();
        auto history = std::make_unique<EditHistory>();
        recordTenThousand (*history);
        growth = heapInUse() - before;
        held = history->size();
        benchmark::DoNotOptimize (history->nextUndo());
    }
    state.counters["heap_growth_bytes"] = (double) growth;
    state.counters["steps_held"] = (double) held;
    state.counters["bytes_per_step"] = (double) growth / (double) held;
}
BENCHMARK (BM_TenThousandStepsMemory)->Unit (benchmark::kMillisecond)->Iterations (5);

// One undo on a full list: find the step, describe it for the menu, commit;
// a redo puts the list back for the next round.
void BM_OneUndoAfterTenThousandSteps (benchmark::State& state)
{
    EditHistory history;
    recordTenThousand (history);
    for (auto _ : state)
    {
        const auto* step = history.nextUndo();
        benchmark::DoNotOptimize (step->before);
        history.undone();
        benchmark::DoNotOptimize (history.undoDescription());
        state.PauseTiming();
        history.redone();
        state.ResumeTiming();
    }
}
BENCHMARK (BM_OneUndoAfterTenThousandSteps)->Unit (benchmark::kMicrosecond);

// The panel over the real service and a virtual unit that answers after one
// USB frame, as the editor holds them.
struct UndoBench
{
    UndoBench()
    {
        seedVirtualUnit (unit);
        EditorServiceTimings timings;
        timings.refreshPauseMs = 0;
        io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 50);
        protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io);
        service = std::make_unique<KarvellMk2EditorService> (nullptr, timings);
        panel = std::make_unique<MainComponent> (nullptr, service.get());
        panel->setVisible (true);
        service->setProtocol (protocol);
        service->waitUntilIdle();
        pumpUntil ([&] { return panel->getStatusText().isEmpty(); });
        unit.setReplyLatency (std::chrono::milliseconds (1));
    }

    ~UndoBench()
    {
        panel.reset();
        service->disconnect();
        protocol->close();
        protocol.reset();
        io.reset();
    }

    template <typename Predicate>
    static bool pumpUntil (Predicate done)
    {
        const auto end = Clock::now() + std::chrono::seconds (5);
        while (! done())
        {
            if (Clock::now() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        return true;
    }

    FilmStripKnob* bassDial() const
    {
        // The first large dial (BASS), by its place on the panel.
        for (auto* child : panel->getChildren())
            if (auto* knob = dynamic_cast<FilmStripKnob*> (child); knob != nullptr && child->getBounds() == juce::Rectangle<int> (21, 80, 136, 136))
                return knob;
        return nullptr;
    }

    Veltrinox::ScopedLogSink quiet { &quietLog, nullptr };
    juce::ScopedJuceInitialiser_GUI gui;
    VirtualUnit unit;
    std::unique_ptr<Veltrinox::VeltrinoxUSBPacketIO> io;
    std::shared_ptr<Veltrinox::VeltrinoxProtocol> protocol;
    std::unique_ptr<KarvellMk2EditorService> service;
    std::unique_ptr<MainComponent> panel;
};

void BM_UndoOfAParameterStep (benchmark::State& state)
{
    UndoBench bench;
    auto* dial = bench.bassDial();
    if (dial == nullptr)
    {
        state.SkipWithError ("no dial");
        return;
    }
    bench.panel->changeParameter (AmpControl3, { ValueType::Float, 0.25 });
    bench.service->waitUntilIdle();
    UndoBench::pumpUntil ([&] { return dial->getValue() == 0.25; });

    double requests = 0, toUnit = 0, unitToPanel = 0;
    bool undoing = true;
    for (auto _ : state)
    {
        bench.unit.clearReceivedPackets();
        const double shownBefore = dial->getValue();
        const auto start = Clock::now();
        if (! (undoing ? bench.panel->getUndoCommands().undo() : bench.panel->getUndoCommands().redo()))
        {
            state.SkipWithError ("undo refused");
            break;
        }
        // The message loop runs as the editor's does; the moments the unit
        // has the value and the dial shows it are taken as they happen.
        Clock::time_point received {}, shown {};
        UndoBench::pumpUntil ([&]
        {
            const auto now = Clock::now();
            if (received == Clock::time_point {} && bench.unit.getReceivedPacketCount() > 0)
                received = now;
            if (dial->getValue() != shownBefore)
                shown = now;
            return shown != Clock::time_point {};
        });
        if (shown == Clock::time_point {})
        {
            state.SkipWithError ("the dial never showed the value");
            break;
        }
        if (received == Clock::time_point {})
            received = shown;
        state.SetIterationTime (std::chrono::duration<double> (shown - start).count());
        requests += (double) bench.unit.getReceivedPacketCount();
        toUnit += std::chrono::duration<double, std::milli> (received - start).count();
        unitToPanel += std::chrono::duration<double, std::milli> (shown - received).count();
        undoing = ! undoing;
    }
    const double n = (double) state.iterations();
    state.counters["requests_per_undo"] = requests / n;
    state.counters["to_unit_ms"] = toUnit / n;
    state.counters["unit_to_panel_ms"] = unitToPanel / n;
}
BENCHMARK (BM_UndoOfAParameterStep)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (50);

} // namespace

#endif
