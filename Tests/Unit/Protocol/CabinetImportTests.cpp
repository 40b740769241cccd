/*
 * Checks the WAV and AIFF readers, the Resampler and importImpulseFile, which turns a file into
 * CabinetSamples. Fixtures are made by running sox, and once python3, through runCommand, or built
 * byte by byte and patched with putLE and putBE. sox's own decoding is the reference for sample
 * values. Converted output is compared with a reference converter written here from the filter's
 * definition with an exact Bessel I0, and once with sox's rate conversion. The failure cases check
 * each reader's waverror reason, and that a failed import leaves unit impulses and logs a single
 * message.
 */
#include "Support/ExternalTools.h"
#include "Support/LogCapture.h"
#include "Protocol/Resampler.h"
#include "Protocol/UserCabinetImporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

using namespace Veltrinox;
using namespace Veltrinox::UserCabinetImporter;

namespace
{
    // ---- fixtures made by sox -------------------------------------------

    struct AudioCase
    {
        // The extension picks both sox's output format and, through readAny, the reader that is
        // called.
        const char* extension; // "wav" or "aiff"
        int rate;
        int bits;
        int channels;
        bool isFloat;
    };

    // The result serves as the trace label and, in makeTone, the file name, so each case writes
    // its own file. For example, { "wav", 48000, 16, 2, false } gives "wav 48000 Hz 16-bit int 2
    // ch".
    std::string describe (const AudioCase& c)
    {
        return std::string (c.extension) + " " + std::to_string (c.rate) + " Hz " + std::to_string (c.bits)
             + (c.isFloat ? "-bit float " : "-bit int ") + std::to_string (c.channels) + " ch";
    }

    // A tone per channel (1 kHz left, 1.5 kHz right), so that a swapped or
    // misaligned channel shows.
    std::string makeTone (const TempFolder& folder, const AudioCase& c, double seconds = 0.03)
    {
        const std::string path = folder.file (describe (c) + "." + c.extension);
        // -D turns off dithering. gain -1 keeps peaks under full scale so nothing clips. "sine
        // 1000 sine 1500" gives one tone per channel, and stderr is discarded.
        const std::string command = "sox -D -n -r " + std::to_string (c.rate) + " -b " + std::to_string (c.bits)
                                  + (c.isFloat ? " -e floating-point" : "") + " -c " + std::to_string (c.channels)
                                  + " " + shellQuote (path) + " synth " + std::to_string (seconds)
                                  + (c.channels == 2 ? " sine 1000 sine 1500" : " sine 1000") + " gain -1 2>/dev/null";
        // EXPECT rather than ASSERT, because the function returns a value. The failure is recorded
        // and the path is still returned.
        EXPECT_EQ (runCommand (command).exitCode, 0) << command;
        return path;
    }

    // sox's own decoding, interleaved, as full-scale values: integer files
    // through sox's 32-bit integer output (exact), float files through its
    // float output.
    std::vector<double> soxDecode (const std::string& path, bool isFloat)
    {
        // Raw output in host byte order, read back with memcpy into the same host types.
        const auto out = runCommand ("sox " + shellQuote (path) + (isFloat ? " -t f32 -" : " -t s32 -") + " 2>/dev/null");
        EXPECT_EQ (out.exitCode, 0);
        // Any trailing partial group of fewer than 4 bytes is dropped by the division.
        std::vector<double> samples (out.output.size() / 4);
        for (size_t i = 0; i < samples.size(); ++i)
        {
            if (isFloat)
            {
                float f;
                std::memcpy (&f, out.output.data() + 4 * i, 4);
                samples[i] = f;
            }
            else
            {
                int32_t v;
                std::memcpy (&v, out.output.data() + 4 * i, 4);
                // Scaling by 2^-31 maps full scale to ±1: 0x40000000 becomes 0.5. Any integer
                // sample of up to 32 bits fits a double exactly.
                samples[i] = v * 0x1p-31;
            }
        }
        return samples;
    }

    // Declared ahead because writeFloatWave uses it and its definition is further down.
    void putLE (std::vector<unsigned char>& bytes, size_t at, uint32_t value, int width);

    // A plain 32-bit float WAV holding exactly these samples (sox would pass
    // them through its 32-bit integer pipeline and round them).
    std::string writeFloatWave (const TempFolder& folder, const std::string& name, const std::vector<float>& interleaved, int rate, int channels)
    {
        // A 44-byte header with format tag 3 (IEEE float) and 32 bits per sample at offset 34. The
        // zero size and rate fields are filled below.
        std::vector<unsigned char> bytes = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                                             3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0 };
        putLE (bytes, 22, (uint32_t) channels, 2);
        putLE (bytes, 24, (uint32_t) rate, 4);
        // Byte rate is rate × 4 × channels, for example 48000 × 4 × 2 = 384000. Offset 32 gets the
        // block alignment and offset 40 the data size.
        putLE (bytes, 28, (uint32_t) (rate * 4 * channels), 4);
        putLE (bytes, 32, (uint32_t) (4 * channels), 2);
        putLE (bytes, 40, (uint32_t) (interleaved.size() * 4), 4);
        // The floats' in-memory bytes become the sample data, so the file holds exactly these
        // values without rounding.
        const auto* raw = reinterpret_cast<const unsigned char*> (interleaved.data());
        bytes.insert (bytes.end(), raw, raw + interleaved.size() * 4);
        // The RIFF size is written last, once the data is in, as the total minus its own 8-byte
        // header.
        putLE (bytes, 4, (uint32_t) bytes.size() - 8, 4);
        const std::string path = folder.file (name + ".wav");
        writeFileBytes (path, bytes);
        return path;
    }

    bool readAny (const std::string& path, ImpulseData& data, waverror& error)
    {
        const std::string extension = std::filesystem::path (path).extension().string();
        // Anything that is not ".wav", ".aiff" included, goes to the AIFF reader.
        return (extension == ".wav") ? readWaveFile (path, data, &error) : readAiffFile (path, data, &error);
    }

    // ---- byte patching for the malformed-file cases ----------------------

    size_t findId (const std::vector<unsigned char>& bytes, const char* id)
    {
        // The scan starts at 12, past the RIFF or FORM header, and checks every byte offset rather
        // than following chunk sizes. The first match wins.
        for (size_t i = 12; i + 4 <= bytes.size(); ++i)
            if (std::memcmp (bytes.data() + i, id, 4) == 0)
                return i;
        ADD_FAILURE() << "no chunk " << id;
        // After a recorded failure it returns 0, so a caller's later patch lands near the file
        // start.
        return 0;
    }

    void putLE (std::vector<unsigned char>& bytes, size_t at, uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes[at + (size_t) i] = (unsigned char) (value >> (8 * i));
    }

    void putBE (std::vector<unsigned char>& bytes, size_t at, uint32_t value, int width)
    {
        for (int i = 0; i < width; ++i)
            bytes[at + (size_t) i] = (unsigned char) (value >> (8 * (width - 1 - i)));
    }

    uint32_t getLE (const std::vector<unsigned char>& bytes, size_t at, int width)
    {
        uint32_t v = 0;
        for (int i = 0; i < width; ++i)
            v |= (uint32_t) bytes[at + (size_t) i] << (8 * i);
        return v;
    }

    // ---- a reference converter, written from the filter's definition -----

    // The continuous Kaiser-windowed sinc (pass band 0.9, beta 6, 17 zero
    // crossings per side), stretched for down-conversion; exact Bessel I0.
    // The window spans the table, (69632 - 1) / 4096 input samples. Past that
    // the table has one more step: the earlier-sample side (tau > 0) ramps its
    // last entry down to zero across it, the later side leaves it out.
    double windowedSinc (double u)
    {
        // Here u counts zero crossings of the unstretched filter.
        const double x = M_PI * u;
        // At u = 0 the sinc's limit is the pass band, 0.9, which avoids a division by zero.
        const double sinc = (u == 0.0) ? 0.9 : std::sin (0.9 * x) / x;
        // r reaches 1 at u = 69631/4096, about 16.9998. There the window's Bessel argument falls
        // to 0, and I0(0) = 1 leaves 1/I0(6).
        const double r = std::fabs (u) * 4096.0 / 69631.0;
        // max keeps the square root real past the edge. Dividing by I0(6) makes the window 1 at u
        // = 0.
        return sinc * std::cyl_bessel_i (0.0, 6.0 * std::sqrt (std::max (0.0, 1.0 - r * r))) / std::cyl_bessel_i (0.0, 6.0);
    }

    double referenceKernel (double tau, double factor)
    {
        // For down-conversion the kernel is widened by 1/factor and scaled by factor. At factor
        // 0.5, tau = 2 input samples evaluates the sinc at u = 1 and halves it.
        const double u = factor < 1.0 ? tau * factor : tau;
        const double scale = factor < 1.0 ? factor : 1.0;
        const double edge = 69631.0 / 4096.0;
        if (std::fabs (u) <= edge)
            return windowedSinc (u) * scale;
        // Only the positive side gets the last step. The factor (69632 - 4096u) is 1 at u = edge
        // and 0 at u = 17, a straight ramp to zero.
        if (u > 0.0 && u < 17.0)
            return windowedSinc (edge) * (69632.0 - u * 4096.0) * scale;
        return 0.0;
    }

    std::vector<double> referenceResample (const std::vector<double>& x, double factor, int outputs)
    {
        std::vector<double> y ((size_t) outputs, 0.0);
        for (int n = 0; n < outputs; ++n)
        {
            // Output n falls at input time n / factor. At factor 2, output 5 sits at input 2.5.
            const double t = n / factor;
            // Inputs within 17 / min(1, factor) of t, plus one on each side, are summed; at factor
            // 0.5 that reaches 34 inputs. The range is clipped to the input.
            const int lo = std::max (0, (int) std::floor (t - 17.0 / std::min (1.0, factor)) - 1);
            const int hi = std::min ((int) x.size() - 1, (int) std::ceil (t + 17.0 / std::min (1.0, factor)) + 1);
            for (int k = lo; k <= hi; ++k)
                y[(size_t) n] += x[(size_t) k] * referenceKernel (t - k, factor);
        }
        return y;
    }

    // A decaying, band-limited impulse like a real cabinet's: noise shaped by
    // an exponential decay, low-passed by a short moving average.
    std::vector<double> cabinetLikeImpulse (int length, unsigned seed)
    {
        // A fixed seed makes each impulse repeatable, and different seeds give the two channels
        // different content.
        std::mt19937 random (seed);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        std::vector<double> raw ((size_t) length), smooth ((size_t) length, 0.0);
        for (int i = 0; i < length; ++i)
            raw[(size_t) i] = noise (random) * std::exp (-i / (0.1 * length));
        for (int i = 0; i < length; ++i)
            for (int j = 0; j < 4 && j <= i; ++j)
                smooth[(size_t) i] += 0.25 * raw[(size_t) (i - j)];
        // The first sample is set to 0.9 for a strong onset.
        smooth[0] = 0.9;
        return smooth;
    }
}

// ---------------------------------------------------------------------------

// Every accepted container, size, channel count and rate decodes to exactly
// what sox decodes; at 48 kHz the imported cabinet holds those samples too.
TEST (CabinetImport, DecodesLikeSox)
{
    // Integer widths from 8 to 32 bits and 32-bit float, across the accepted rates. AIFF cases are
    // integer only.
    const AudioCase cases[] = {
        { "wav", 48000, 8, 1, false },   { "wav", 48000, 8, 2, false },
        { "wav", 48000, 16, 1, false },  { "wav", 48000, 16, 2, false },
        { "wav", 48000, 24, 1, false },  { "wav", 48000, 24, 2, false },
        { "wav", 48000, 32, 1, false },  { "wav", 48000, 32, 2, false },
        { "wav", 48000, 32, 1, true },   { "wav", 48000, 32, 2, true },
        { "wav", 44100, 16, 2, false },  { "wav", 88200, 24, 2, false },
        { "wav", 96000, 16, 1, false },  { "wav", 176400, 32, 2, true },
        { "wav", 192000, 24, 2, false },
        { "aiff", 48000, 8, 1, false },  { "aiff", 48000, 8, 2, false },
        { "aiff", 48000, 16, 2, false }, { "aiff", 48000, 24, 1, false },
        { "aiff", 48000, 24, 2, false }, { "aiff", 48000, 32, 2, false },
        { "aiff", 44100, 16, 1, false }, { "aiff", 96000, 24, 2, false },
        { "aiff", 192000, 32, 1, false },
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (describe (c));
        const std::string path = makeTone (folder, c);
        const auto expected = soxDecode (path, c.isFloat);
        // 0.03 s rounds to 1440 frames at 48000 Hz and to 1323 at 44100.
        const int frames = (int) std::lround (0.03 * c.rate);
        ASSERT_EQ (expected.size(), (size_t) (frames * c.channels));

        ImpulseData data;
        // Given a value first, so the streamed reason is defined even if the reader leaves it
        // unset.
        waverror error = WavMalformed;
        ASSERT_TRUE (readAny (path, data, error)) << "reason " << error;
        EXPECT_EQ (data.sampleRate, c.rate);
        EXPECT_EQ (data.isMono, c.channels == 1);
        ASSERT_EQ (data.frameCount, frames);

        int mismatches = 0;
        for (int f = 0; f < frames; ++f)
        {
            // For mono, both indices reduce to f, so the single channel is expected in both
            // channel0 and channel1. For stereo, left is at 2f and right at 2f + 1. Samples must
            // be bit-equal.
            mismatches += data.channel0[(size_t) f] != expected[(size_t) (f * c.channels)];
            mismatches += data.channel1[(size_t) f] != expected[(size_t) (f * c.channels + c.channels - 1)];
        }
        EXPECT_EQ (mismatches, 0);

        // At 48 kHz there is no conversion, so the cabinet must hold the decoded samples narrowed
        // to float. Left goes in the first samplesPerImpulse entries and right in the second half,
        // with zeros past the file's frames.
        if (c.rate == 48000)
        {
            UserCabinetImporter::CabinetSamples cab {};
            ASSERT_TRUE (importImpulseFile (path, cab).ok);
            for (int i = 0; i < samplesPerImpulse; ++i)
            {
                const float left = i < frames ? (float) expected[(size_t) (i * c.channels)] : 0.0f;
                const float right = i < frames ? (float) expected[(size_t) (i * c.channels + c.channels - 1)] : 0.0f;
                ASSERT_EQ (cab[(size_t) i], left) << i;
                ASSERT_EQ (cab[(size_t) (samplesPerImpulse + i)], right) << i;
            }
        }
    }
}

// 48 kHz files are copied: a short impulse is padded with zeros, a long one
// is cut at 1024 frames, and a read-only file imports like any other.
TEST (CabinetImport, At48kCopiesFirst1024FramesAndPadsWithZeros)
{
    TempFolder folder;
    // 512 mono frames must be padded. 3000 stereo frames must be cut.
    std::vector<float> mono (512), stereo (3000 * 2);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (float) std::sin (0.01 * (double) i) * 0.5f;
    for (size_t i = 0; i < stereo.size(); ++i)
        stereo[i] = (float) ((i % 2 == 0) ? 1.0 : -1.0) * (float) (i / 2) / 4096.0f;

    const std::string monoPath = writeFloatWave (folder, "mono512", mono, 48000, 1);
    const std::string stereoPath = writeFloatWave (folder, "stereo3000", stereo, 48000, 2);
    // Read-only permissions show that importing needs no write access to the file.
    std::filesystem::permissions (stereoPath, std::filesystem::perms::owner_read | std::filesystem::perms::group_read | std::filesystem::perms::others_read);

    UserCabinetImporter::CabinetSamples cab {};
    ASSERT_TRUE (importImpulseFile (monoPath, cab).ok);
    for (int i = 0; i < samplesPerImpulse; ++i)
    {
        const float expected = i < 512 ? mono[(size_t) i] : 0.0f;
        ASSERT_EQ (cab[(size_t) i], expected) << i;
        // A mono file fills both halves with the same samples.
        ASSERT_EQ (cab[(size_t) (samplesPerImpulse + i)], expected) << i;
    }

    // The same cab is reused; every entry is checked, so nothing from the mono import may remain.
    ASSERT_TRUE (importImpulseFile (stereoPath, cab).ok);
    for (int i = 0; i < samplesPerImpulse; ++i)
    {
        ASSERT_EQ (cab[(size_t) i], stereo[(size_t) (2 * i)]) << i;
        ASSERT_EQ (cab[(size_t) (samplesPerImpulse + i)], stereo[(size_t) (2 * i + 1)]) << i;
    }
}

// Converted impulses match a converter computed directly from the filter's
// definition (exact Bessel function, no table) to within 2e-7 of full scale:
// the table's I0 approximation and linear interpolation cost about 1e-8, the
// rest is the narrowing to single precision.
TEST (CabinetImport, ResampledImpulsesMatchReferenceConverter)
{
    struct RateCase
    {
        int rate;
        int frames;
        // The count is the smallest n with n / factor >= frames. 600 frames at 44100 Hz scale by
        // about 1.0884 to 653.06, so outputs 0 to 653 make 654. At 192000 Hz, 4000 × 0.25 gives
        // exactly 1000.
        int expectedCount; // output samples of the conversion, capped at 1024
    };
    const RateCase cases[] = {
        { 44100, 600, 654 },    // up by 1.088; the short impulse's tail is kept
        { 44100, 44100, 1024 }, // a whole second: cut at 1024
        { 88200, 1500, 817 },
        { 96000, 2048, 1024 },  // down by exactly 0.5
        { 176400, 3000, 817 },
        { 192000, 4000, 1000 },
    };

    TempFolder folder;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (c.frames) + " frames");
        const auto left = cabinetLikeImpulse (c.frames, 1u);
        const auto right = cabinetLikeImpulse (c.frames, 2u);
        std::vector<float> interleaved;
        // The values go through float, so the reference sees exactly the inputs the file holds.
        std::vector<double> leftStored, rightStored; // what the float file really holds
        for (int i = 0; i < c.frames; ++i)
        {
            interleaved.push_back ((float) left[(size_t) i]);
            interleaved.push_back ((float) right[(size_t) i]);
            leftStored.push_back ((float) left[(size_t) i]);
            rightStored.push_back ((float) right[(size_t) i]);
        }
        const std::string path = writeFloatWave (folder, "impulse" + std::to_string (c.rate) + "_" + std::to_string (c.frames), interleaved, c.rate, 2);

        const double factor = 48000.0 / c.rate;
        // The same construction values that ResamplerTableAndRange checks: factors from 1/12 to 12
        // accepted, 4096 table steps per zero crossing.
        Resampler direct (4096, 1.0 / 12.0, 12.0);
        std::vector<double> out (1024);
        // process returns the number of outputs it wrote, checked here on the left channel alone.
        EXPECT_EQ (direct.process (factor, leftStored.data(), c.frames, out.data()), c.expectedCount);

        UserCabinetImporter::CabinetSamples cab {};
        ASSERT_TRUE (importImpulseFile (path, cab).ok);
        const auto leftExpected = referenceResample (leftStored, factor, 1024);
        const auto rightExpected = referenceResample (rightStored, factor, 1024);

        double worst = 0.0;
        for (int i = 0; i < 1024; ++i)
        {
            // The reference is zeroed past the conversion's count, because the cabinet is padded
            // with zeros after the converted samples.
            const double l = i < c.expectedCount ? leftExpected[(size_t) i] : 0.0;
            const double r = i < c.expectedCount ? rightExpected[(size_t) i] : 0.0;
            worst = std::max ({ worst, std::fabs (cab[(size_t) i] - l), std::fabs (cab[(size_t) (1024 + i)] - r) });
        }
        EXPECT_LT (worst, 2e-7);
    }
}

// An independent converter agrees on a sine well inside the pass band: sox's
// own very-high-quality rate conversion of the same 44.1 kHz file.
TEST (CabinetImport, ResampledSineAgreesWithSox)
{
    TempFolder folder;
    // 0.1 s at 44100 Hz is 4410 frames, about 4800 after conversion, so 1024 samples are there to
    // compare.
    const std::string path = makeTone (folder, { "wav", 44100, 32, 1, true }, 0.1);
    const std::string converted = folder.file ("sox48k.wav");
    // rate -v is sox's very-high-quality conversion, written as 32-bit float.
    ASSERT_EQ (runCommand ("sox -D " + shellQuote (path) + " -e floating-point -b 32 " + shellQuote (converted) + " rate -v 48000 2>/dev/null").exitCode, 0);
    const auto soxSamples = soxDecode (converted, true);
    ASSERT_GE (soxSamples.size(), 1024u);

    UserCabinetImporter::CabinetSamples cab {};
    ASSERT_TRUE (importImpulseFile (path, cab).ok);
    double worst = 0.0;
    for (int i = 100; i < 1024; ++i) // away from the start, where the two converters pad differently
        worst = std::max (worst, (double) std::fabs (cab[(size_t) i] - soxSamples[(size_t) i]));
    // The bound is looser than against the reference, because sox uses a different filter.
    EXPECT_LT (worst, 1e-3);
}

TEST (CabinetImport, ResamplerTableAndRange)
{
    Resampler r (4096, 1.0 / 12.0, 12.0);
    // 69632 entries is 4096 steps for each of 17 zero crossings.
    EXPECT_EQ (r.getWingLength(), 69632);
    EXPECT_EQ (r.getInputReach(), 226);
    EXPECT_EQ (r.getInputBufferSize(), 4096);

    const auto& c = r.getCoefficients();
    // The table's first entry is the sinc peak, which equals the 0.9 pass band.
    EXPECT_DOUBLE_EQ (c[0], 0.9);
    for (int k : { 1, 2048, 4096, 30000, 69631 })
        EXPECT_NEAR (c[(size_t) k], referenceKernel (k / 4096.0, 1.0), 2e-7) << k;

    // Abramowitz and Stegun state errors below 1.6e-7 and 1.9e-7 (of the scaled value).
    for (double x : { 0.0, 0.5, 2.0, 3.7499, 3.75, 6.0, 20.0 })
        EXPECT_NEAR (Resampler::besselI0 (x) / std::cyl_bessel_i (0.0, x), 1.0, 5e-7) << x;

    const double one[1] = { 1.0 };
    double out[1024];
    // Factors just outside 1/12 to 12 are refused with -1.
    EXPECT_EQ (r.process (1.0 / 12.0 - 1e-9, one, 1, out), -1);
    EXPECT_EQ (r.process (12.0 + 1e-9, one, 1, out), -1);
    // Exactly 12 is accepted: one input yields 12 outputs.
    EXPECT_EQ (r.process (12.0, one, 1, out), 12);
}

// Output past 1024 samples waits for the next call, and comes out unchanged.
TEST (CabinetImport, ResamplerKeepsOverflowWaiting)
{
    const auto input = cabinetLikeImpulse (200, 3u);
    Resampler r (4096, 1.0 / 12.0, 12.0);
    std::vector<double> first (1024), all;
    // 200 inputs at factor 12 make about 2400 outputs, more than one 1024-sample block.
    ASSERT_EQ (r.process (12.0, input.data(), (int) input.size(), first.data()), 1024);
    all = first;
    std::vector<double> more (1024);
    // A null input with a count of 0 only drains outputs still waiting.
    ASSERT_EQ (r.process (12.0, nullptr, 0, more.data()), 1024);
    all.insert (all.end(), more.begin(), more.end());
    // 200 inputs give 2400 outputs, one more when the summed time steps fall just short.
    const int rest = r.process (12.0, nullptr, 0, more.data());
    ASSERT_TRUE (rest == 352 || rest == 353) << rest;
    all.insert (all.end(), more.begin(), more.begin() + rest);
    // Once drained, a further call produces nothing.
    EXPECT_EQ (r.process (12.0, nullptr, 0, more.data()), 0);

    const auto expected = referenceResample (input, 12.0, (int) all.size());
    for (size_t i = 0; i < all.size(); ++i)
        ASSERT_NEAR (all[i], expected[i], 1e-7) << i;

    // reset must clear all waiting input and output, so the same first block comes out again.
    r.reset();
    std::vector<double> again (1024);
    ASSERT_EQ (r.process (12.0, input.data(), (int) input.size(), again.data()), 1024);
    EXPECT_EQ (again, first);
}

// Small hand-made files for what sox cannot make: chunk order and padding,
// the 8-bit conventions of each format, extensible float, 20-bit samples.
TEST (CabinetImport, ReadsUnusualButValidLayouts)
{
    TempFolder folder;

    // A "LIST" chunk of odd size (with its pad byte) before "fmt ".
    {
        auto bytes = readFileBytes (makeTone (folder, { "wav", 48000, 16, 2, false }));
        // A 5-byte LIST chunk plus its pad byte, 14 bytes in all, goes right after WAVE, and the
        // RIFF size grows by the same amount.
        const std::vector<unsigned char> list = { 'L', 'I', 'S', 'T', 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0 };
        bytes.insert (bytes.begin() + 12, list.begin(), list.end());
        putLE (bytes, 4, getLE (bytes, 4, 4) + (uint32_t) list.size(), 4);
        writeFileBytes (folder.file ("list.wav"), bytes);
        ImpulseData data, plain;
        ASSERT_TRUE (readWaveFile (folder.file ("list.wav"), data));
        // makeTone rewrites the same path here. The comparison relies on sox producing the same
        // samples again.
        ASSERT_TRUE (readWaveFile (makeTone (folder, { "wav", 48000, 16, 2, false }), plain));
        EXPECT_EQ (data.channel0, plain.channel0);
        EXPECT_EQ (data.channel1, plain.channel1);
    }

    // 8-bit WAV is unsigned (0x80 is silence); 8-bit AIFF is signed (0x80 is -1).
    {
        std::vector<unsigned char> wav = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                                           'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 1, 0, 8, 0,
                                           'd', 'a', 't', 'a', 3, 0, 0, 0, 0x80, 0xFF, 0x00, 0 };
        putLE (wav, 4, (uint32_t) wav.size() - 8, 4);
        writeFileBytes (folder.file ("u8.wav"), wav);
        ImpulseData data;
        ASSERT_TRUE (readWaveFile (folder.file ("u8.wav"), data));
        // (b - 128) / 128 maps 0x80 to 0, 0xFF to 127/128 and 0x00 to -1.
        EXPECT_EQ (data.channel0, (std::vector<double> { 0.0, 127.0 / 128.0, -1.0 }));

        std::vector<unsigned char> aiff = { 'F', 'O', 'R', 'M', 0, 0, 0, 0, 'A', 'I', 'F', 'F',
                                            'C', 'O', 'M', 'M', 0, 0, 0, 18, 0, 1, 0, 0, 0, 3, 0, 8,
                                            0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0, // 48000
                                            'S', 'S', 'N', 'D', 0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x7F, 0x00, 0 };
        // AIFF sizes are big-endian, so the FORM size uses putBE.
        putBE (aiff, 4, (uint32_t) aiff.size() - 8, 4);
        writeFileBytes (folder.file ("s8.aiff"), aiff);
        ASSERT_TRUE (readAiffFile (folder.file ("s8.aiff"), data));
        EXPECT_EQ (data.sampleRate, 48000);
        // Read as signed: 0x80 is -128/128 = -1, 0x7F is 127/128 and 0 is 0.
        EXPECT_EQ (data.channel0, (std::vector<double> { -1.0, 127.0 / 128.0, 0.0 }));
    }

    // Extensible float: the sub-format says float, so the samples are floats.
    {
        const std::vector<float> samples = { 0.5f, -0.25f, 0.125f, 1.0f };
        std::vector<unsigned char> wav = { 'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 40, 0, 0, 0 };
        // The 40-byte extensible format: tag 0xFFFE, 2 channels, 48000 Hz, byte rate 48000 × 8,
        // block alignment 8, 32 bits, an extension size of 22, 32 valid bits and a channel mask,
        // with the sub-format identifier at offset 24.
        std::vector<unsigned char> format (40, 0);
        putLE (format, 0, 0xFFFE, 2);
        putLE (format, 2, 2, 2);
        putLE (format, 4, 48000, 4);
        putLE (format, 8, 48000 * 8, 4);
        putLE (format, 12, 8, 2);
        putLE (format, 14, 32, 2);
        putLE (format, 16, 22, 2);
        putLE (format, 18, 32, 2);
        putLE (format, 20, 3, 4);
        const unsigned char guid[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71 };
        std::memcpy (format.data() + 24, guid, 16);
        wav.insert (wav.end(), format.begin(), format.end());
        const std::vector<unsigned char> dataHead = { 'd', 'a', 't', 'a', 16, 0, 0, 0 };
        wav.insert (wav.end(), dataHead.begin(), dataHead.end());
        const auto* raw = reinterpret_cast<const unsigned char*> (samples.data());
        wav.insert (wav.end(), raw, raw + 16);
        putLE (wav, 4, (uint32_t) wav.size() - 8, 4);
        writeFileBytes (folder.file ("extfloat.wav"), wav);

        ImpulseData data;
        ASSERT_TRUE (readWaveFile (folder.file ("extfloat.wav"), data));
        // The four floats interleave, so left is 0.5 and 0.125 and right is -0.25 and 1.0.
        EXPECT_EQ (data.channel0, (std::vector<double> { 0.5, 0.125 }));
        EXPECT_EQ (data.channel1, (std::vector<double> { -0.25, 1.0 }));
    }

    // 20-bit samples sit in 3 bytes, read like 24-bit ones.
    {
        const std::string path24 = makeTone (folder, { "wav", 48000, 24, 2, false });
        auto bytes = readFileBytes (path24);
        const size_t fmt = findId (bytes, "fmt ");
        // Only the bits-per-sample field changes. The block alignment stays 6, so samples still
        // sit in 3-byte containers.
        putLE (bytes, fmt + 8 + 14, 20, 2);
        writeFileBytes (folder.file ("twenty.wav"), bytes);
        ImpulseData twenty, plain;
        ASSERT_TRUE (readWaveFile (folder.file ("twenty.wav"), twenty));
        ASSERT_TRUE (readWaveFile (path24, plain));
        EXPECT_EQ (twenty.channel0, plain.channel0);
    }
}

// sox and Python's wave module end a file with an odd-sized data chunk and
// no pad byte after it; such impulses are common and import like any other.
// The chunk's own bytes stay bounded: a size claiming more than the file is
// still refused.
TEST (CabinetImport, OddSizedLastChunkWithoutPadImports)
{
    TempFolder folder;
    const std::string aiff = folder.file ("ir.aiff");
    const std::string wav = folder.file ("ir.wav");
    // 1023 frames of 24-bit mono is 3069 data bytes, an odd size.
    ASSERT_EQ (runCommand ("sox -D -n -r 48000 -b 24 -c 1 " + shellQuote (aiff) + " synth 1023s sine 1000 2>/dev/null").exitCode, 0);
    ASSERT_EQ (runCommand ("python3 -c " + shellQuote ("import wave, math, sys\n"
                                                        "w = wave.open(sys.argv[1], 'wb')\n"
                                                        "w.setnchannels(1); w.setsampwidth(3); w.setframerate(48000)\n"
                                                        "w.writeframes(b''.join(int(4000000 * math.sin(i / 5)).to_bytes(3, 'little', signed=True) for i in range(1023)))\n"
                                                        "w.close()\n")
                           + " " + shellQuote (wav)).exitCode, 0);

    struct Case
    {
        std::string path;
        const char* dataId;
        // An AIFF SSND size also counts its 8 bytes of offset and block size.
        int sizeOffset; // from the chunk's size field to its data bytes' count
        bool bigEndian;
    };
    const Case cases[] { { aiff, "SSND", 8, true }, { wav, "data", 0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // The fixture really is the case: 3069 data bytes that end the file, unpadded.
        const auto bytes = readFileBytes (c.path);
        const size_t chunk = findId (bytes, c.dataId);
        uint32_t size = 0;
        for (int i = 0; i < 4; ++i)
            size |= (uint32_t) bytes[chunk + 4 + (size_t) i] << (c.bigEndian ? 8 * (3 - i) : 8 * i);
        ASSERT_EQ (size - (uint32_t) c.sizeOffset, 3069u);
        // The chunk ending exactly at the file's end shows no pad byte follows.
        ASSERT_EQ (chunk + 8 + size, bytes.size());

        const auto expected = soxDecode (c.path, false);
        ASSERT_EQ (expected.size(), 1023u);
        UserCabinetImporter::CabinetSamples cab;
        const Result r = importImpulseFile (c.path, cab);
        ASSERT_TRUE (r.ok) << r.messageOrEmpty();
        for (int i = 0; i < samplesPerImpulse; ++i)
        {
            const float want = i < 1023 ? (float) expected[(size_t) i] : 0.0f;
            ASSERT_EQ (cab[(size_t) i], want) << i;
            ASSERT_EQ (cab[(size_t) (samplesPerImpulse + i)], want) << i;
        }
        // A non-zero last sample shows the odd-sized tail was read, not dropped.
        EXPECT_NE (cab[1022], 0.0f); // the last sample came from the file

        // One byte more than the file holds is a short chunk, not a missing pad.
        auto longer = bytes;
        // One byte past the end is refused as malformed rather than treated as a missing pad.
        const uint32_t claimed = size + 1;
        for (int i = 0; i < 4; ++i)
            longer[chunk + 4 + (size_t) i] = (unsigned char) (claimed >> (c.bigEndian ? 8 * (3 - i) : 8 * i));
        writeFileBytes (folder.file ("claims-more"), longer);
        ImpulseData data;
        waverror reason = WavOk;
        EXPECT_FALSE (c.bigEndian ? readAiffFile (folder.file ("claims-more"), data, &reason)
                                  : readWaveFile (folder.file ("claims-more"), data, &reason));
        EXPECT_EQ (reason, WavMalformed);
    }
}

// Refused files, each for its own reason; the importer then leaves unit
// impulses and reports one message.
TEST (CabinetImport, RejectsWhatItCannotDecode)
{
    TempFolder folder;
    const std::string stereo16 = makeTone (folder, { "wav", 48000, 16, 2, false });
    const std::string mono24Aiff = makeTone (folder, { "aiff", 48000, 24, 1, false });
    const std::string floatMono = makeTone (folder, { "wav", 48000, 32, 1, true });

    auto patched = [&] (const std::string& source, const std::string& name, auto&& change)
    {
        auto bytes = readFileBytes (source);
        change (bytes);
        writeFileBytes (folder.file (name), bytes);
        return folder.file (name);
    };
    auto sox = [&] (const std::string& name, const std::string& arguments)
    {
        const std::string path = folder.file (name);
        EXPECT_EQ (runCommand ("sox -D -n " + arguments + " " + shellQuote (path) + " synth 0.01 sine 1000 2>/dev/null").exitCode, 0) << name;
        return path;
    };
    // These offsets point just past each chunk's 8-byte header. They are taken from the source
    // files, and each patch below edits a copy of one of them, with findId used where a different
    // file's bytes are patched.
    const size_t wavFmt = findId (readFileBytes (stereo16), "fmt ") + 8;
    const size_t aiffComm = findId (readFileBytes (mono24Aiff), "COMM") + 8;

    struct Rejection
    {
        std::string what;
        std::string path;
        waverror wavReason;  // from readWaveFile
        waverror aiffReason; // from readAiffFile
    };
    // The WAV reader sees every AIFF as malformed and the AIFF reader every WAV. Rate, channel and
    // size reasons come only from the matching reader.
    const std::vector<Rejection> cases = {
        { "missing file", folder.file ("absent.wav"), WavCannotOpen, WavCannotOpen },
        { "empty path", "", WavCannotOpen, WavCannotOpen },
        { "plain text", [&] { writeFileText (folder.file ("notes.wav"), "just some text, not audio\n"); return folder.file ("notes.wav"); }(), WavMalformed, WavMalformed },
        { "22050 Hz", sox ("r22050.wav", "-r 22050 -b 16 -c 1"), WavBadSampleRate, WavMalformed },
        { "32000 Hz AIFF", sox ("r32000.aiff", "-r 32000 -b 16 -c 1"), WavMalformed, WavBadSampleRate },
        { "64-bit float", sox ("f64.wav", "-r 48000 -e floating-point -b 64 -c 1"), WavBadSampleSize, WavMalformed },
        { "three channels", sox ("three.wav", "-r 48000 -b 16 -c 3"), WavBadChannels, WavMalformed },
        { "three channels AIFF", sox ("three.aiff", "-r 48000 -b 16 -c 3"), WavMalformed, WavBadChannels },
        { "compressed form (AIFC)", sox ("comp.aifc", "-r 48000 -b 16 -c 1"), WavMalformed, WavMalformed },
        { "A-law WAV", sox ("alaw.wav", "-r 48000 -e a-law -c 1"), WavBadFormatTag, WavMalformed },
        { "byte rate not rate x alignment", patched (stereo16, "byterate.wav", [&] (auto& b) { putLE (b, wavFmt + 8, 48000 * 4 + 2, 4); }), WavMalformed, WavMalformed },
        { "alignment narrower than the samples", patched (stereo16, "narrow.wav", [&] (auto& b) { putLE (b, wavFmt + 12, 2, 2); putLE (b, wavFmt + 8, 48000 * 2, 4); }), WavMalformed, WavMalformed },
        { "zero alignment", patched (stereo16, "zeroalign.wav", [&] (auto& b) { putLE (b, wavFmt + 12, 0, 2); putLE (b, wavFmt + 8, 0, 4); }), WavMalformed, WavMalformed },
        { "float of 16 bits", patched (floatMono, "float16.wav", [&] (auto& b) { putLE (b, findId (b, "fmt ") + 8 + 14, 16, 2); }), WavBadSampleSize, WavMalformed },
        { "12-bit samples", patched (stereo16, "twelve.wav", [&] (auto& b) { putLE (b, wavFmt + 14, 12, 2); }), WavBadSampleSize, WavMalformed },
        { "data size claims more than the file", patched (stereo16, "truncated.wav", [&] (auto& b) { b.resize (b.size() - 100); }), WavMalformed, WavMalformed },
        { "AIFF frame count beyond its sound data", patched (mono24Aiff, "frames.aiff", [&] (auto& b) { putBE (b, aiffComm + 2, 0x7FFFFFFF, 4); }), WavMalformed, WavMalformed },
        { "AIFF sound offset", patched (mono24Aiff, "offset.aiff", [&] (auto& b) { putBE (b, findId (b, "SSND") + 8, 4, 4); }), WavMalformed, WavMalformed },
        { "AIFF rate exponent out of range", patched (mono24Aiff, "exponent.aiff", [&] (auto& b) { putBE (b, aiffComm + 8, 0x7FFF, 2); }), WavMalformed, WavMalformed },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ImpulseData data;
        waverror reason = WavOk;
        EXPECT_FALSE (readWaveFile (c.path, data, &reason));
        EXPECT_EQ (reason, c.wavReason);
        EXPECT_FALSE (readAiffFile (c.path, data, &reason));
        EXPECT_EQ (reason, c.aiffReason);

        LogCapture log;
        UserCabinetImporter::CabinetSamples cab;
        // The cab is pre-filled with 0.25 so that a failed import is seen to overwrite every
        // sample.
        cab.fill (0.25f);
        const Result r = importImpulseFile (c.path, cab);
        EXPECT_FALSE (r.ok);
        EXPECT_STREQ (r.messageOrEmpty(), "Error loading impulse file");
        EXPECT_EQ (log.countContaining ("Error loading impulse file"), 1u);
        for (int i = 0; i < cabinetSampleCount; ++i)
            ASSERT_EQ (cab[(size_t) i], (i == 0 || i == samplesPerImpulse) ? 1.0f : 0.0f) << i;
    }
}

// Converters made on several threads at once share one correct table.
TEST (CabinetImport, ResamplersBuiltConcurrentlyShareTheTable)
{
    std::vector<double> first, second;
    const auto copyTable = [] (std::vector<double>& into)
    {
        // Each thread builds its own converter, with 512 steps per zero crossing and factors from
        // 0.5 to 2.
        const Resampler r (512, 0.5, 2.0);
        into.assign (r.getCoefficients(), r.getCoefficients() + r.getWingLength());
    };
    std::thread a ([&] { copyTable (first); });
    std::thread b ([&] { copyTable (second); });
    a.join();
    b.join();
    // 512 × 17 = 8704 entries.
    ASSERT_EQ (first.size(), 512u * 17u);
    EXPECT_EQ (first, second);
    EXPECT_DOUBLE_EQ (first[0], 0.9);
    // Entry 256 lies at u = 0.5, where the window's r is 256/8703. The 1e-15 tolerance shows the
    // table uses besselI0 itself rather than the exact Bessel function.
    EXPECT_NEAR (first[256], Resampler::besselI0 (6.0 * std::sqrt (1.0 - std::pow (256.0 / (512 * 17 - 1), 2))) / Resampler::besselI0 (6.0)
                                 * std::sin (0.9 * M_PI * 0.5) / (M_PI * 0.5), 1e-15);
}
