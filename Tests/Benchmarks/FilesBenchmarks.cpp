// Start-up parsing of the built-in amp models, backup bundles, cabinet import
// and the tone history's listing.
#include "Files/BackupArchive.h"
#include "Files/ToneHistory.h"
#include "Catalogue/EmbeddedAmpModels.h"
#include "Protocol/UserCabinetImporter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;

namespace
{
    // Builds a full archive. It holds a 128,032-byte firmware image of random bytes, where seed 3
    // gives the same bytes on every run. It also holds seven presets numbered 0 to 6, each with
    // every third parameter set, a cabinet impulse and names, and three global values.
    KarvellMk2Archive fullArchive()
    {
        KarvellMk2Archive a;
        a.versionInfo = UnitVersionInfo {};
        std::mt19937 random (3);
        std::vector<uint8_t> image (128032);
        for (auto& b : image)
            b = (uint8_t) random();
        a.firmwareImage = image;
        for (int number = 0; number < 7; ++number)
        {
            FullKarvellMk2Preset p;
            for (uint32_t id = 0; id < 90; ++id)
                p.preset[id * 3] = (float) id * 0.1f;
            for (size_t i = 0; i < p.cabData.size(); ++i)
                p.cabData[i] = std::sin ((float) i * 0.3f) * std::exp (-(float) (i % 1024) / 150.0f);
            p.cabName = "Cabinet " + std::to_string (number);
            p.ampNameAndID = { 10, "Amp" };
            // Each preset is stored with its slot number.
            a.presets.emplace_back (number, p);
        }
        a.globals = ParameterBlock { { 198, 1.0f }, { 256, 0.0f }, { 303, 1.0f } };
        return a;
    }

    // Each benchmark uses its own file name under the temporary folder, so runs do not clash.
    juce::File benchFile (const char* name)
    {
        return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name);
    }
}

static void BM_ParseAllEmbeddedAmpModels (benchmark::State& state)
{
    // The source files are fetched once; the loop times only building the table.
    const auto files = KarvellMk2::EmbeddedAmpModels::sourceFiles();
    for (auto _ : state)
    {
        // The table is built and destroyed each iteration. Its record count is kept so the
        // construction is not optimised away.
        const KarvellMk2::AmpModelTable table (files);
        benchmark::DoNotOptimize (table.recordCount());
    }
}
BENCHMARK (BM_ParseAllEmbeddedAmpModels)->Unit (benchmark::kMillisecond);

static void BM_SaveFullBundle (benchmark::State& state)
{
    const auto archive = fullArchive();
    // The same file is overwritten on every iteration and deleted afterwards.
    const auto target = benchFile ("karvell_bench_save.k2u");
    for (auto _ : state)
        if (saveBundle (archive, target).failed())
            state.SkipWithError ("save failed");
    target.deleteFile();
}
BENCHMARK (BM_SaveFullBundle)->Unit (benchmark::kMillisecond);

static void BM_LoadFullBundle (benchmark::State& state)
{
    const auto target = benchFile ("karvell_bench_load.k2u");
    // Written once before the loop, so only loading is timed.
    if (saveBundle (fullArchive(), target).failed())
        state.SkipWithError ("save failed");
    for (auto _ : state)
    {
        KarvellMk2Archive archive;
        if (loadBundle (target, archive).failed())
            state.SkipWithError ("load failed");
        benchmark::DoNotOptimize (archive.presets.size());
    }
    target.deleteFile();
}
BENCHMARK (BM_LoadFullBundle)->Unit (benchmark::kMillisecond);

// A one-second, 44.1 kHz, 24-bit stereo impulse: read, resampled, stored.
static void BM_ImportImpulse44k1Stereo1s (benchmark::State& state)
{
    const auto path = benchFile ("karvell_bench_impulse.wav");
    {
        juce::MemoryOutputStream wav;
        // Block align 6 is two channels of three bytes each. The byte rate is 44100 × 6 = 264,600,
        // the same as the data chunk's size. The RIFF size adds the 36 bytes of header that follow
        // it.
        const int frames = 44100, blockAlign = 6;
        wav.write ("RIFF", 4);
        wav.writeInt (36 + frames * blockAlign);
        wav.write ("WAVEfmt ", 8);
        wav.writeInt (16);
        wav.writeShort (1);
        wav.writeShort (2);
        wav.writeInt (44100);
        wav.writeInt (44100 * blockAlign);
        wav.writeShort ((short) blockAlign);
        wav.writeShort (24);
        wav.write ("data", 4);
        wav.writeInt (frames * blockAlign);
        // `frames * 2` samples, one per channel, interleaved, taken from one continuous sine.
        for (int i = 0; i < frames * 2; ++i)
        {
            // The peak of 8,000,000 stays inside signed 24-bit range (±8,388,607).
            const int v = (int) (std::sin (i * 0.05) * std::exp (-i / 20000.0) * 8000000.0);
            // The low three bytes of `v`, little-endian.
            const uint8_t bytes[3] = { (uint8_t) v, (uint8_t) (v >> 8), (uint8_t) (v >> 16) };
            wav.write (bytes, 3);
        }
        path.replaceWithData (wav.getData(), wav.getDataSize());
    }
    const std::string pathText = path.getFullPathName().toStdString();
    for (auto _ : state)
    {
        UserCabinetImporter::CabinetSamples cab;
        if (UserCabinetImporter::importImpulseFile (pathText, cab).failed())
            state.SkipWithError ("import failed");
        benchmark::DoNotOptimize (cab[0]);
    }
    path.deleteFile();
}
BENCHMARK (BM_ImportImpulse44k1Stereo1s)->Unit (benchmark::kMillisecond);

// The history window and `history` list a full history (500 snapshots, the
// default bound): the index of one real keep, its line repeated with ids of
// their own, read and sorted newest first.
static void BM_ListToneHistory500 (benchmark::State& state)
{
    const auto folder = benchFile ("karvell_bench_history");
    // Removed first so the history starts empty, whatever an earlier run left.
    folder.deleteRecursively();
    ToneHistory history (folder, HistorySettings {});
    std::string id;
    VeltrinoxDataFile::CabinetFileData cabinet;
    cabinet.name = "Bench";
    // One real keep writes an index entry and returns its id in `id`.
    if (history.keepCabSlot (1, cabinet, SnapshotUnit {}, &id).failed())
        state.SkipWithError ("keep failed");

    const auto index = folder.getChildFile ("index.txt");
    const std::string text = index.loadFileAsString().toStdString();
    // The index's first line is kept as it is. The second line, the keep's own entry, becomes the
    // template.
    const size_t start = text.find ('\n') + 1;
    const std::string line = text.substr (start, text.find ('\n', start) - start);
    std::string full = text.substr (0, start);
    for (int i = 0; i < 500; ++i)
    {
        char other[32];
        // `i` is written both as five decimal digits and as eight hex digits, so each of the 500
        // ids differs.
        std::snprintf (other, sizeof (other), "20261214-0%05d-%08x", i, i);
        std::string copy = line;
        // Every occurrence of the real id in the template is replaced, so the copies differ only
        // in their ids.
        for (size_t at; (at = copy.find (id)) != std::string::npos;)
            copy.replace (at, id.size(), other);
        full += copy + "\n";
    }
    // The index now holds the first line and 500 made-up entries, and no line for the real keep.
    index.replaceWithText (full);

    for (auto _ : state)
    {
        std::vector<SnapshotEntry> entries;
        // The count check confirms that every one of the 500 entries was read.
        if (history.list (entries).failed() || entries.size() != 500)
            state.SkipWithError ("list failed");
        benchmark::DoNotOptimize (entries.data());
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_ListToneHistory500)->Unit (benchmark::kMillisecond);
