#pragma once

// Turns an impulse response in a WAV or AIFF file into the unit's cabinet
// record: two impulses of 1024 samples at 48 kHz.

#include "VeltrinoxData.h"
#include "VeltrinoxResult.h"

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

namespace Veltrinox
{

class Resampler;

namespace UserCabinetImporter
{
    constexpr int samplesPerImpulse = 1024;
    constexpr int cabinetSampleCount = 2 * samplesPerImpulse;
    using CabinetSamples = VeltrinoxData::CabSamples;
    static_assert (VeltrinoxData::cabSampleCount == (size_t) cabinetSampleCount);

    // Why a reader refused a file; only the readers and the tests see it.
    enum waverror : int
    {
        WavOk = 0,
        WavCannotOpen = 1,   // no path, or the file cannot be opened
        WavMalformed = 3,    // magic, short read, chunk sizes, missing chunks, inconsistent layout
        WavBadFormatTag = 4, // WAV format other than integer PCM, IEEE float or extensible
        WavBadChannels = 5,  // other than 1 or 2 channels
        WavBadSampleRate = 6,
        WavBadSampleSize = 7
    };

    struct ImpulseData
    {
        int sampleRate = 0;
        bool isMono = false;
        int frameCount = 0;
        std::vector<double> channel0, channel1; // frameCount each; a mono file fills both
    };

    // Read a whole WAV (little-endian RIFF) or AIFF (big-endian FORM) file.
    // On failure `data` is unspecified and `error`, when given, says why.
    // Only the first `maxFrames` frames are decoded (frameCount is at most
    // that); the file is checked as a whole all the same.
    bool readWaveFile (const std::string& path, ImpulseData& data, waverror* error = nullptr, int maxFrames = INT_MAX);
    bool readAiffFile (const std::string& path, ImpulseData& data, waverror* error = nullptr, int maxFrames = INT_MAX);

    // The same over an open stream, read from its current position (used for
    // files in memory); the stream is not closed.
    bool readWaveStream (std::FILE* file, ImpulseData& data, waverror* error = nullptr, int maxFrames = INT_MAX);
    bool readAiffStream (std::FILE* file, ImpulseData& data, waverror* error = nullptr, int maxFrames = INT_MAX);

    // No input frame past this count can change the 1024 samples of an
    // impulse at any accepted sample rate, so importImpulseFile decodes no more.
    int framesNeededForImpulse (const Resampler& resampler) noexcept;

    // Converts decoded audio to the cabinet's two 1024-sample impulses at
    // 48 kHz (copied at 48 kHz, otherwise resampled, which resets `resampler`
    // first); samples past the impulse's end are zero.
    void impulseToCabinet (const ImpulseData& impulse, Resampler& resampler, CabinetSamples& cabData);

    // Reads the file as WAV, else as AIFF, converts it to 48 kHz and fills
    // samples 0-1023 with the first channel and 1024-2047 with the second,
    // zero past the impulse's end. A file neither reader accepts leaves unit
    // impulses in `cabData` and fails with "Error loading impulse file".
    Result importImpulseFile (const std::string& path, CabinetSamples& cabData);
}

} // namespace Veltrinox
