// What a section change costs the message thread: the rebuild of the section
// panel, and the rebuild together with the full refresh it asks for.

#if JUCE_MODULE_AVAILABLE_juce_gui_basics

#include "UI/Support/MainComponentProbe.h"
#include "Model/KarvellMk2EditorService.h"
#include "UI/MainComponent.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
using namespace KarvellMk2;

void quietLog (void*, const char*) {}

// A panel over a service with no unit: every value is the catalogue's default.
struct PanelBench
{
    Veltrinox::ScopedLogSink quiet { &quietLog, nullptr };
    juce::ScopedJuceInitialiser_GUI gui;
    KarvellMk2EditorService service;
    std::unique_ptr<MainComponent> panel = std::make_unique<MainComponent> (nullptr, &service);
};

void BM_SectionRebuild (benchmark::State& state)
{
    PanelBench bench;
    int block = 0;
    for (auto _ : state)
    {
        bench.panel->showSection ((PanelBlock) block);
        block = (block + 1) % numPanelBlocks;
    }
}
BENCHMARK (BM_SectionRebuild)->Unit (benchmark::kMicrosecond);

void BM_SectionChangeWithRefresh (benchmark::State& state)
{
    PanelBench bench;
    int block = 0;
    for (auto _ : state)
    {
        bench.panel->showSection ((PanelBlock) block);
        MainComponentProbe::update (*bench.panel);
        block = (block + 1) % numPanelBlocks;
    }
}
BENCHMARK (BM_SectionChangeWithRefresh)->Unit (benchmark::kMicrosecond);

} // namespace

#endif
