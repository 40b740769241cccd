/*
 * Measures reading an amp-model file and a preset file's save-and-load round trip, both through
 * in-memory streams. The amp-model text is written once before timing, so BM_LoadAmpModelFile
 * times only the parsing, while the preset benchmark times the write and the read together.
 */
#include "Protocol/VeltrinoxDataFile.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;
using namespace Veltrinox::VeltrinoxDataFile;

namespace
{
    // An amp-model text of the size of the built-in ones (five segments, no check values).
    std::string ampModelText()
    {
        AmpModel model;
        model.ampNameAndID = { 10, "Bench" };
        for (uint32_t k = 0; k < 200; ++k)
            model.ampData.block[k] = (float) k * 0.01f;
        model.ampData.firstCircuit = std::string (200, 'L');
        for (size_t k = 0; k < model.cabData.size(); ++k)
            model.cabData[k] = std::exp (-(float) k * 0.01f) * std::sin ((float) k);
        for (size_t k = 0; k < model.finishingFilter.size(); ++k)
            model.finishingFilter[k] = std::exp (-(float) k * 0.05f);
        // The extra amp data is a copy of the main one, so that segment is filled too.
        model.extraAmpData = model.ampData;
        MemoryOutStream out;
        saveAmpModelFile (model, out, 40, false);
        // The stream's bytes are copied into a string so the text outlives `out`.
        return std::string (out.data().begin(), out.data().end());
    }
}

static void BM_LoadAmpModelFile (benchmark::State& state)
{
    // Built once, outside the timed loop.
    const auto text = ampModelText();
    for (auto _ : state)
    {
        // A fresh stream each iteration, since each load reads it from the start.
        MemoryInStream in (text.data(), text.size());
        AmpModel model;
        benchmark::DoNotOptimize (loadAmpModelFile (in, model));
    }
    // Reports throughput: iterations times the text's size in bytes.
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) text.size());
}
BENCHMARK (BM_LoadAmpModelFile)->Unit (benchmark::kMicrosecond);

static void BM_SaveAndLoadPresetFile (benchmark::State& state)
{
    FullKarvellMk2Preset preset;
    // Sets every third slot, indices 0, 3, ..., 267.
    for (uint32_t k = 0; k < 90; ++k)
        preset.preset[k * 3] = (float) k;
    for (auto _ : state)
    {
        MemoryOutStream out;
        // The save sits inside the loop, so the figure covers both directions.
        savePresetFile (preset, out, 0);
        MemoryInStream in (out.data().data(), out.data().size());
        FullKarvellMk2Preset back;
        benchmark::DoNotOptimize (loadPresetFile (in, back));
    }
}
BENCHMARK (BM_SaveAndLoadPresetFile)->Unit (benchmark::kMicrosecond);
