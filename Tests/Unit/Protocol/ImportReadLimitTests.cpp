// The importer decodes only the start of a long impulse file and the
// resampler's table comes ready-made; neither may change a single sample.

#include "Support/ExternalTools.h"
#include "Protocol/Resampler.h"
#include "Protocol/ResamplerKernel.h"
#include "Protocol/UserCabinetImporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace Veltrinox;
using namespace Veltrinox::UserCabinetImporter;

namespace
{
    // Noise to the last frame, so any sample the limit wrongly cuts off (or
    // zero padding that reaches the impulse) changes the result.
    std::string makeNoise (const TempFolder& folder, const std::string& name, int rate, int channels, double seconds)
    {
        // sox reads no input file (-n) and lets synth fill the length. -D turns dithering off, -R
        // makes repeated runs give the same output, and -b 24 writes 24-bit samples.
        const std::string path = folder.file (name);
        const std::string command = "sox -D -R -n -r " + std::to_string (rate) + " -b 24 -c " + std::to_string (channels) + " "
                                  + shellQuote (path) + " synth " + std::to_string (seconds) + " whitenoise gain -3 2>/dev/null";
        // EXPECT is used instead of ASSERT because a gtest ASSERT can only return from a void
        // function, and this one returns the path.
        EXPECT_EQ (runCommand (command).exitCode, 0) << command;
        return path;
    }

    // Reads four bytes at `at` as an unsigned little-endian integer, the byte order of RIFF chunk
    // sizes. The caller must keep at + 3 inside the vector.
    uint32_t getLE32 (const std::vector<unsigned char>& b, size_t at)
    {
        return (uint32_t) b[at] | (uint32_t) b[at + 1] << 8 | (uint32_t) b[at + 2] << 16 | (uint32_t) b[at + 3] << 24;
    }

    // The same WAV with its "data" chunk moved in front of "fmt ".
    std::vector<unsigned char> dataBeforeFormat (const std::vector<unsigned char>& wav)
    {
        std::vector<unsigned char> data, others;
        // Walks the chunks after the 12-byte RIFF header. Each chunk needs its 8-byte id and size,
        // so a trailing fragment shorter than that is dropped.
        for (size_t at = 12; at + 8 <= wav.size();)
        {
            // A chunk spans its header, its declared size, and one pad byte when that size is odd.
            // For example, a 7-byte chunk takes 8 + 7 + 1 = 16 bytes.
            const size_t length = 8 + getLE32 (wav, at + 4) + (getLE32 (wav, at + 4) & 1u);
            auto& target = std::memcmp (wav.data() + at, "data", 4) == 0 ? data : others;
            // The copy is clamped to the file's end, so a chunk that claims more than remains
            // copies only what is there.
            target.insert (target.end(), wav.begin() + (long) at, wav.begin() + (long) std::min (wav.size(), at + length));
            at += length;
        }
        // The 12-byte header is kept unchanged, and its RIFF size still matches because the chunks
        // only change order.
        std::vector<unsigned char> out (wav.begin(), wav.begin() + 12);
        out.insert (out.end(), data.begin(), data.end());
        out.insert (out.end(), others.begin(), others.end());
        return out;
    }
}

TEST (CabinetImportLimits, ReadyMadeTableIsTheComputedOne)
{
    // Density 4096 is the one with the ready-made table. The float != makes the comparison exact,
    // bit for bit.
    const Resampler usual (4096, 1.0 / 12.0, 12.0);
    size_t differing = 0;
    for (int k = 0; k < usual.getWingLength(); ++k)
        differing += usual.getCoefficients()[k] != ResamplerKernel::coefficient (k, 4096) ? 1 : 0;
    EXPECT_EQ (differing, 0u);

    // Any other density is computed on first use, from the same kernel.
    const Resampler coarse (64, 1.0 / 12.0, 12.0);
    // The wing length is the density times 17, so 64 gives 1088 coefficients.
    ASSERT_EQ (coarse.getWingLength(), 64 * 17);
    for (int k = 0; k < coarse.getWingLength(); ++k)
        ASSERT_EQ (coarse.getCoefficients()[k], ResamplerKernel::coefficient (k, 64)) << k;
    // Different pointers show that the coarse resampler built its own table and did not reuse the
    // ready-made one.
    EXPECT_NE (coarse.getCoefficients(), usual.getCoefficients());
}

// At every accepted rate the impulse from a long file equals, bit for bit,
// the conversion of the file's complete decoding.
TEST (CabinetImportLimits, LongFilesGiveTheImpulseOfTheirWholeDecoding)
{
    TempFolder folder;
    struct Case
    {
        const char* extension;
        int rate;
        int channels;
    };
    const Case cases[] {
        { "wav", 44100, 2 }, { "wav", 48000, 2 },  { "wav", 88200, 1 },  { "wav", 96000, 2 },
        { "wav", 176400, 2 }, { "wav", 192000, 2 }, { "aiff", 44100, 2 }, { "aiff", 192000, 1 },
    };
    const Resampler probe (4096, 1.0 / 12.0, 12.0);
    // The number of source frames the importer decodes for one impulse. Each file below is made
    // about three times that long.
    const int needed = framesNeededForImpulse (probe);

    for (const auto& c : cases)
    {
        const std::string name = std::to_string (c.rate) + "-" + std::to_string (c.channels) + "." + c.extension;
        SCOPED_TRACE (name);
        // 3 × needed / rate seconds comes to about 3 × needed frames at every rate, so the cut
        // always falls well inside the file.
        const std::string path = makeNoise (folder, name, c.rate, c.channels, 3.0 * needed / c.rate);

        ImpulseData whole;
        ASSERT_TRUE (std::string (c.extension) == "wav" ? readWaveFile (path, whole) : readAiffFile (path, whole));
        ASSERT_GT (whole.frameCount, 2 * needed); // the limit really cuts the file
        Resampler resampler (4096, 1.0 / 12.0, 12.0);
        CabinetSamples expected {};
        // The reference runs the complete decoding through impulseToCabinet, with a resampler set
        // up like the probe.
        impulseToCabinet (whole, resampler, expected);

        CabinetSamples imported {};
        ASSERT_TRUE (importImpulseFile (path, imported).ok);
        // memcmp compares the raw float bits, so even a one-ulp difference or a zero of the other
        // sign fails.
        EXPECT_EQ (std::memcmp (imported.data(), expected.data(), sizeof (expected)), 0);
        EXPECT_NE (imported[1023], 0.0f); // the impulse's end came from the file, not from padding
    }
}

TEST (CabinetImportLimits, ReadersDecodeOnlyTheFramesAskedForAndStillCheckTheWholeFile)
{
    TempFolder folder;
    // 0.05 s at 48 kHz is 2400 frames, the count that the unlimited cases expect.
    const std::string wavPath = makeNoise (folder, "noise.wav", 48000, 2, 0.05);
    const std::string aiffPath = makeNoise (folder, "noise.aiff", 48000, 2, 0.05);
    const auto wav = readFileBytes (wavPath);

    const std::string reordered = folder.file ("reordered.wav");
    writeFileBytes (reordered, dataBeforeFormat (wav));
    const std::string truncated = folder.file ("truncated.wav");
    // Dropping the last 7 bytes leaves the data chunk's declared size larger than the bytes that
    // follow it.
    writeFileBytes (truncated, std::vector<unsigned char> (wav.begin(), wav.end() - 7)); // data claims more than there is

    struct Case
    {
        const std::string& path;
        bool aiff;
        int maxFrames;
        int expectedFrames; // -1: refused as malformed
    };
    // A limit of 0 must give empty channels, and 1 << 30 lies past the end and yields all 2400
    // frames. The reordered file checks that a limited read still finds the format chunk placed
    // after the data.
    const Case cases[] {
        { wavPath, false, 100, 100 },       { wavPath, false, 0, 0 },     { wavPath, false, 1 << 30, 2400 },
        { aiffPath, true, 100, 100 },       { aiffPath, true, 1 << 30, 2400 },
        { reordered, false, 100, 100 },     { truncated, false, 100, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path + " " + std::to_string (c.maxFrames));
        ImpulseData whole, limited;
        // reason starts at WavOk, so a refused read must overwrite it to pass the WavMalformed
        // check.
        waverror reason = WavOk;
        const bool ok = c.aiff ? readAiffFile (c.path, limited, &reason, c.maxFrames) : readWaveFile (c.path, limited, &reason, c.maxFrames);
        if (c.expectedFrames < 0)
        {
            EXPECT_FALSE (ok);
            EXPECT_EQ (reason, WavMalformed);
            continue;
        }
        ASSERT_TRUE (ok) << reason;
        ASSERT_TRUE (c.aiff ? readAiffFile (c.path, whole) : readWaveFile (c.path, whole));
        EXPECT_EQ (limited.frameCount, c.expectedFrames);
        ASSERT_EQ (limited.channel0.size(), (size_t) c.expectedFrames);
        ASSERT_EQ (limited.channel1.size(), (size_t) c.expectedFrames);
        EXPECT_EQ (limited.sampleRate, whole.sampleRate);
        // std::equal walks only the limited frames, which must be a prefix of the complete
        // decoding. With 0 frames it compares nothing.
        EXPECT_TRUE (std::equal (limited.channel0.begin(), limited.channel0.end(), whole.channel0.begin()));
        EXPECT_TRUE (std::equal (limited.channel1.begin(), limited.channel1.end(), whole.channel1.begin()));
    }
}
