// Feeds arbitrary bytes to every data-file loader; what a loader accepts
// must save and load back to the same record.
#include "Protocol/VeltrinoxDataFile.h"

#include <cstdlib>
#include <cstring>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;
using namespace Veltrinox::VeltrinoxDataFile;

namespace
{
    // Float fields compare by bit pattern so that NaNs round-trip too.
    template <typename T>
    bool sameBits (const T& a, const T& b) { return std::memcmp (a.data(), b.data(), sizeof (a[0]) * a.size()) == 0; }

    // Compares two parameter blocks pair by pair in iteration order. The sizes are checked first,
    // so the paired walk can never run `j` past the end of `b`. Keys must match, and so must the
    // first four bytes of each value, compared as a bit pattern so that a NaN value still matches
    // itself.
    bool sameBlock (const ParameterBlock& a, const ParameterBlock& b)
    {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i->first != j->first || std::memcmp (&i->second, &j->second, 4) != 0)
                return false;
        return true;
    }

    // Aborting makes the fuzzer record the input that broke the round trip as a crash.
    void check (bool condition) { if (! condition) std::abort(); }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // A sink that drops every log line, made once for the whole process, so loader messages stay
    // out of the fuzzer's output.
    static ScopedLogSink quiet ([] (void*, const char*) {}, nullptr);

    {
        MemoryInStream in (data, size);
        ParameterBlock globals;
        // Any accepted file must load, but only blocks of at most 128 entries are saved and loaded
        // back. An accepted larger block is only loaded.
        if (loadGlobalsFile (in, globals).ok && globals.size() <= 128)
        {
            MemoryOutStream out;
            check (saveGlobalsFile (globals, out).ok);
            MemoryInStream back (out.data().data(), out.data().size());
            ParameterBlock again;
            check (loadGlobalsFile (back, again).ok && sameBlock (globals, again));
        }
    }
    {
        MemoryInStream in (data, size);
        FullKarvellMk2Preset preset;
        // The index the loader reports is saved with the preset and must come back unchanged.
        int32_t index = 0;
        if (loadPresetFile (in, preset, &index).ok && preset.preset.size() <= 512)
        {
            MemoryOutStream out;
            check (savePresetFile (preset, out, index).ok);
            MemoryInStream back (out.data().data(), out.data().size());
            FullKarvellMk2Preset again;
            int32_t indexAgain = 0;
            check (loadPresetFile (back, again, &indexAgain).ok);
            check (indexAgain == index && sameBlock (preset.preset, again.preset) && sameBits (preset.cabData, again.cabData)
                   && preset.cabName == again.cabName && preset.ampNameAndID == again.ampNameAndID);
        }
    }
    {
        MemoryInStream in (data, size);
        LegacyPreset legacy;
        (void) loadLegacyPresetFile (in, legacy);
    }
    {
        MemoryInStream in (data, size);
        CabinetFileData cabinet;
        if (loadCabinetFile (in, cabinet).ok)
        {
            MemoryOutStream out;
            check (saveCabinetFile (cabinet, out).ok);
            MemoryInStream back (out.data().data(), out.data().size());
            CabinetFileData again;
            check (loadCabinetFile (back, again).ok && sameBits (cabinet.samples, again.samples) && cabinet.name == again.name);
        }
    }
    {
        MemoryInStream in (data, size);
        AmpModel model;
        if (loadAmpModelFile (in, model).ok)
        {
            MemoryOutStream out;
            check (saveAmpModelFile (model, out, 1).ok);
            MemoryInStream back (out.data().data(), out.data().size());
            AmpModel again;
            check (loadAmpModelFile (back, again).ok);
            // For `extraAmpData`, only whether it is present has to survive the round trip, not
            // what it holds.
            check (sameBlock (model.ampData.block, again.ampData.block) && model.ampData.firstCircuit == again.ampData.firstCircuit
                   && model.ampNameAndID == again.ampNameAndID && sameBits (model.finishingFilter, again.finishingFilter)
                   && model.extraAmpData.has_value() == again.extraAmpData.has_value());
        }
    }
    {
        MemoryInStream in (data, size);
        std::vector<uint8_t> image;
        // The firmware loader must accept every input, including an empty one, and keep all of its
        // bytes. Saving must then reproduce the input exactly.
        check (loadFirmwareImage (in, image).ok && image.size() == size);
        MemoryOutStream out;
        check (saveFirmwareImage (image, out).ok && out.data().size() == size && std::memcmp (out.data().data(), data, size) == 0);
    }
    return 0;
}
