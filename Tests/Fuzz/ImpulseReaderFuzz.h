// The harness both impulse-file fuzz targets share: arbitrary bytes go to one
// reader, and whatever it accepts is checked for consistency and converted to
// a cabinet, as the importer does.
#pragma once

#include "Protocol/Resampler.h"
#include "Protocol/UserCabinetImporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace ImpulseReaderFuzz
{
using Reader = bool (*) (std::FILE*, Veltrinox::UserCabinetImporter::ImpulseData&, Veltrinox::UserCabinetImporter::waverror*, int);

// `minFrames`: the fewest frames an accepted file may have for this reader.
inline int run (Reader reader, int minFrames, const uint8_t* data, size_t size)
{
    using namespace Veltrinox;
    using namespace Veltrinox::UserCabinetImporter;

    static Resampler resampler (4096, 1.0 / 12.0, 12.0);
    if (size == 0)
        return 0;
    std::FILE* file = ::fmemopen (const_cast<uint8_t*> (data), size, "rb");
    if (file == nullptr)
        return 0;

    ImpulseData impulse;
    waverror reason = WavOk;
    const bool ok = reader (file, impulse, &reason, INT_MAX);
    std::fclose (file);
    if (! ok)
        return (reason == WavOk) ? (std::abort(), 0) : 0;

    // What the reader accepts is whole and consistent.
    if (impulse.frameCount < minFrames || impulse.channel0.size() != (size_t) impulse.frameCount
        || impulse.channel1.size() != (size_t) impulse.frameCount)
        std::abort();
    // Bit for bit: float files may hold NaNs, which compare unequal to themselves.
    if (impulse.isMono && std::memcmp (impulse.channel0.data(), impulse.channel1.data(), impulse.channel0.size() * sizeof (double)) != 0)
        std::abort();

    CabinetSamples cab;
    impulseToCabinet (impulse, resampler, cab);
    return 0;
}
} // namespace ImpulseReaderFuzz
