#include "UserCabinetImporter.h"

#include "Resampler.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace Veltrinox
{
namespace UserCabinetImporter
{

namespace
{
    // Exact reads and skips over a FILE*, bounded by the file's size so that
    // a chunk size claiming more than the file holds is a short read before
    // anything is allocated for it.
    class ByteReader
    {
    public:
        explicit ByteReader (std::FILE* f) : file (f)
        {
            const long start = std::ftell (file);
            if (start >= 0 && std::fseek (file, 0, SEEK_END) == 0)
            {
                const long end = std::ftell (file);
                if (end >= start && std::fseek (file, start, SEEK_SET) == 0)
                    available = (int64_t) (end - start);
            }
        }

        int64_t bytesLeft() const noexcept { return available; }

        bool read (void* destination, int64_t count)
        {
            if (count < 0 || count > available)
                return false;
            if (count > 0 && std::fread (destination, 1, (size_t) count, file) != (size_t) count)
                return false;
            available -= count;
            return true;
        }

        bool skip (int64_t count)
        {
            if (count < 0 || count > available)
                return false;
            if (count > 0 && std::fseek (file, (long) count, SEEK_CUR) != 0)
                return false;
            available -= count;
            return true;
        }

        bool readId (char (&id)[4]) { return read (id, 4); }

        bool readLE (uint32_t& value, int bytes) { return readNumber (value, bytes, false); }
        bool readBE (uint32_t& value, int bytes) { return readNumber (value, bytes, true); }

    private:
        bool readNumber (uint32_t& value, int bytes, bool bigEndian)
        {
            uint8_t b[4] {};
            if (! read (b, bytes))
                return false;
            value = 0;
            for (int i = 0; i < bytes; ++i)
                value |= (uint32_t) b[bigEndian ? bytes - 1 - i : i] << (8 * i);
            return true;
        }

        std::FILE* file;
        int64_t available = 0; // stays 0 when the size cannot be found: every read is short
    };

    bool isId (const char (&id)[4], const char* text) noexcept { return std::memcmp (id, text, 4) == 0; }

    bool fail (waverror* error, waverror reason)
    {
        if (error != nullptr)
            *error = reason;
        return false;
    }

    bool isAcceptedRate (uint32_t rate) noexcept
    {
        for (uint32_t r : { 44100u, 48000u, 88200u, 96000u, 176400u, 192000u })
            if (rate == r)
                return true;
        return false;
    }

    // Bytes one sample takes in the file: 20-bit samples sit in 3 bytes.
    int bytesPerSampleFor (uint32_t bits) noexcept
    {
        switch (bits)
        {
            case 8: return 1;
            case 16: return 2;
            case 20:
            case 24: return 3;
            case 32: return 4;
            default: return 0;
        }
    }

    int32_t signExtend (uint32_t value, int bits) noexcept
    {
        const uint32_t sign = 1u << (bits - 1);
        return (int32_t) ((value ^ sign) - sign);
    }

    struct FileCloser
    {
        void operator() (std::FILE* f) const noexcept { std::fclose (f); }
    };

    template <typename Reader>
    bool readPath (const std::string& path, ImpulseData& data, waverror* error, int maxFrames, Reader reader)
    {
        if (path.empty())
            return fail (error, WavCannotOpen);
        std::unique_ptr<std::FILE, FileCloser> file (std::fopen (path.c_str(), "rb"));
        if (file == nullptr)
            return fail (error, WavCannotOpen);
        return reader (file.get(), data, error, maxFrames);
    }

    // Skips a chunk's pad byte (there is one after an odd size). Many writers
    // leave it out after the last chunk, so a pad that would lie past the end
    // of the file is no fault; the chunk's own bytes are always checked.
    bool skipPad (ByteReader& in, int64_t size)
    {
        if ((size & 1) == 0 || in.bytesLeft() == 0)
            return true;
        return in.skip (1);
    }

    // Skips the `rest` bytes of a chunk whose declared size is `size` and
    // whose reading so far may already have taken the pad (`rest` counts it
    // when it is there).
    bool skipChunkRest (ByteReader& in, int64_t rest, int64_t size)
    {
        const int64_t pad = ((size & 1) != 0 && rest > 0) ? 1 : 0;
        return in.skip (rest - pad) && (pad == 0 || skipPad (in, size));
    }

    // Reads the first `wanted` of a chunk's `size` data bytes and skips the
    // rest, then the pad byte of an odd size.
    bool readChunkPrefix (ByteReader& in, std::vector<uint8_t>& bytes, int64_t size, int64_t wanted)
    {
        bytes.resize ((size_t) std::clamp (wanted, (int64_t) 0, size));
        return in.read (bytes.data(), (int64_t) bytes.size()) && in.skip (size - (int64_t) bytes.size()) && skipPad (in, size);
    }

    void setFrames (ImpulseData& data, int frames, bool mono)
    {
        data.frameCount = frames;
        data.isMono = mono;
        data.channel0.assign ((size_t) frames, 0.0);
        data.channel1.assign ((size_t) frames, 0.0);
    }

    void store (ImpulseData& data, int frame, int channel, double value)
    {
        if (channel == 0)
        {
            data.channel0[(size_t) frame] = value;
            if (data.isMono)
                data.channel1[(size_t) frame] = value;
        }
        else
        {
            data.channel1[(size_t) frame] = value;
        }
    }
}

bool readWaveStream (std::FILE* file, ImpulseData& data, waverror* error, int maxFrames)
{
    if (file == nullptr)
        return fail (error, WavCannotOpen);

    ByteReader in (file);
    char id[4];
    uint32_t riffSize = 0;
    if (! in.readId (id) || ! isId (id, "RIFF") || ! in.readLE (riffSize, 4) || ! in.readId (id) || ! isId (id, "WAVE"))
        return fail (error, WavMalformed);

    bool haveFormat = false, haveData = false;
    uint32_t formatTag = 0, subFormatTag = 0, channels = 0, sampleRate = 0, byteRate = 0, blockAlign = 0, bits = 0;
    std::vector<uint8_t> bytes; // the first frames of the data chunk (all of it when it comes before "fmt ")
    int64_t dataSize = 0;

    for (int64_t remaining = (int64_t) riffSize - 4; remaining > 0;)
    {
        uint32_t size = 0;
        if (! in.readId (id) || ! in.readLE (size, 4))
            return fail (error, WavMalformed);
        const int64_t rounded = (int64_t) size + (size & 1u);

        if (isId (id, "fmt "))
        {
            if (! in.readLE (formatTag, 2) || ! in.readLE (channels, 2) || ! in.readLE (sampleRate, 4)
                || ! in.readLE (byteRate, 4) || ! in.readLE (blockAlign, 2) || ! in.readLE (bits, 2))
                return fail (error, WavMalformed);
            if (rounded < 16)
                return fail (error, WavMalformed);
            int64_t rest = rounded - 16;
            subFormatTag = formatTag;
            // An extensible format names its real encoding in the first two
            // bytes of its sub-format GUID; float data decoded as integers
            // would be noise.
            if (formatTag == 0xFFFE && rest >= 24)
            {
                uint32_t extensionSize = 0, ignored = 0, guidTag = 0;
                uint8_t guidRest[14];
                if (! in.readLE (extensionSize, 2) || ! in.readLE (ignored, 2) || ! in.readLE (ignored, 4)
                    || ! in.readLE (guidTag, 2) || ! in.read (guidRest, sizeof (guidRest)))
                    return fail (error, WavMalformed);
                rest -= 24;
                if (extensionSize >= 22)
                    subFormatTag = guidTag;
            }
            if (! skipChunkRest (in, rest, size))
                return fail (error, WavMalformed);
            haveFormat = true;
            remaining -= rounded + 8;
        }
        else if (isId (id, "data"))
        {
            if (size < 1 || (int64_t) size > in.bytesLeft())
                return fail (error, WavMalformed);
            dataSize = size;
            const int64_t wanted = haveFormat ? (int64_t) maxFrames * blockAlign : (int64_t) size;
            if (! readChunkPrefix (in, bytes, size, wanted))
                return fail (error, WavMalformed);
            haveData = true;
            remaining -= rounded + 8;
        }
        else
        {
            if (! skipChunkRest (in, rounded, size))
                return fail (error, WavMalformed);
            remaining -= rounded + 8;
        }
    }

    if (! haveFormat || ! haveData)
        return fail (error, WavMalformed);
    if (formatTag != 1 && formatTag != 3 && formatTag != 0xFFFE)
        return fail (error, WavBadFormatTag);
    if (subFormatTag != 1 && subFormatTag != 3 && subFormatTag != 0xFFFE)
        return fail (error, WavBadFormatTag);
    if (channels != 1 && channels != 2)
        return fail (error, WavBadChannels);
    if (! isAcceptedRate (sampleRate))
        return fail (error, WavBadSampleRate);
    const int bytesPerSample = bytesPerSampleFor (bits);
    const bool isFloat = subFormatTag == 3;
    // Only single-precision float has a decoding; 64-bit float is refused
    // by its size like any other, and 8/16/24-bit "float" is nonsense.
    if (bytesPerSample == 0 || (isFloat && bits != 32))
        return fail (error, WavBadSampleSize);
    if ((uint64_t) byteRate != (uint64_t) sampleRate * blockAlign)
        return fail (error, WavMalformed);
    if (blockAlign % channels != 0)
        return fail (error, WavMalformed);
    // A frame narrower than its samples would make decoding read past the
    // data (and a zero alignment would divide by zero below).
    if (blockAlign < channels * (uint32_t) bytesPerSample)
        return fail (error, WavMalformed);
    if (dataSize % blockAlign != 0 || dataSize / blockAlign > (int64_t) INT_MAX)
        return fail (error, WavMalformed);

    // A second "fmt " after the data could widen the frames: never decode past what was read.
    const int frames = (int) std::min<int64_t> ({ dataSize / blockAlign, (int64_t) std::max (0, maxFrames),
                                                  (int64_t) (bytes.size() / blockAlign) });
    const size_t container = blockAlign / channels;
    setFrames (data, frames, channels == 1);
    data.sampleRate = (int) sampleRate;

    for (int f = 0; f < frames; ++f)
    {
        for (uint32_t c = 0; c < channels; ++c)
        {
            const uint8_t* p = bytes.data() + (size_t) f * blockAlign + c * container;
            double value = 0.0;
            if (isFloat)
            {
                const uint32_t pattern = (uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24;
                float f32;
                std::memcpy (&f32, &pattern, sizeof (f32));
                value = f32;
            }
            else if (bytesPerSample == 1)
            {
                value = ((int) p[0] - 128) * 0x1p-7;
            }
            else if (bytesPerSample == 2)
            {
                value = signExtend ((uint32_t) p[0] | (uint32_t) p[1] << 8, 16) * 0x1p-15;
            }
            else if (bytesPerSample == 3)
            {
                value = signExtend ((uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16, 24) * 0x1p-23;
            }
            else
            {
                value = (int32_t) ((uint32_t) p[0] | (uint32_t) p[1] << 8 | (uint32_t) p[2] << 16 | (uint32_t) p[3] << 24) * 0x1p-31;
            }
            store (data, f, (int) c, value);
        }
    }

    if (error != nullptr)
        *error = WavOk;
    return true;
}

bool readAiffStream (std::FILE* file, ImpulseData& data, waverror* error, int maxFrames)
{
    if (file == nullptr)
        return fail (error, WavCannotOpen);

    ByteReader in (file);
    char id[4];
    uint32_t formSize = 0;
    if (! in.readId (id) || ! isId (id, "FORM") || ! in.readBE (formSize, 4) || ! in.readId (id) || ! isId (id, "AIFF"))
        return fail (error, WavMalformed);

    bool haveCommon = false, haveSound = false;
    uint32_t channels = 0, frameCount = 0, sampleSize = 0;
    int64_t sampleRate = 0;
    std::vector<uint8_t> bytes; // the first frames of the sound data (all of it when it comes before "COMM")
    int64_t dataSize = 0;

    for (int64_t remaining = (int64_t) formSize - 4; remaining > 0;)
    {
        uint32_t size = 0;
        if (! in.readId (id) || ! in.readBE (size, 4))
            return fail (error, WavMalformed);
        const int64_t rounded = (int64_t) size + (size & 1u);

        if (isId (id, "COMM"))
        {
            uint8_t extended[10];
            if (! in.readBE (channels, 2) || ! in.readBE (frameCount, 4) || ! in.readBE (sampleSize, 2) || ! in.read (extended, 10))
                return fail (error, WavMalformed);

            // 80-bit IEEE extended: sign and 15-bit biased exponent, then a
            // 64-bit mantissa with an explicit integer bit. The accepted
            // exponents keep the value finite and far from any int limit.
            const int exponent = ((extended[0] & 0x7F) << 8) | extended[1];
            if (exponent == 0 || exponent == 0x7FFF || exponent >= 0x43FF || exponent <= 0x3BFF)
                return fail (error, WavMalformed);
            uint64_t mantissa = 0;
            for (int i = 2; i < 10; ++i)
                mantissa = (mantissa << 8) | extended[i];
            double rate = std::ldexp ((double) mantissa, exponent - 16383 - 63);
            if ((extended[0] & 0x80) != 0)
                rate = -rate;
            const double nearest = std::floor (rate + 0.5);
            sampleRate = (nearest >= 0.0 && nearest < 1.0e9) ? (int64_t) nearest : -1;

            const int64_t rest = rounded - 18;
            if (rest < 0 || ! skipChunkRest (in, rest, size))
                return fail (error, WavMalformed);
            haveCommon = true;
            remaining -= rest + 26;
        }
        else if (isId (id, "SSND"))
        {
            uint32_t offset = 0, blockSize = 0;
            if (! in.readBE (offset, 4) || ! in.readBE (blockSize, 4) || offset != 0 || blockSize != 0)
                return fail (error, WavMalformed);
            dataSize = (int64_t) size - 8;
            if (dataSize < 1 || dataSize > in.bytesLeft())
                return fail (error, WavMalformed);
            const int64_t wanted = haveCommon ? (int64_t) maxFrames * channels * bytesPerSampleFor (sampleSize) : dataSize;
            if (! readChunkPrefix (in, bytes, dataSize, wanted))
                return fail (error, WavMalformed);
            haveSound = true;
            remaining -= dataSize + 16 + (dataSize & 1);
        }
        else
        {
            if (! skipChunkRest (in, rounded, size))
                return fail (error, WavMalformed);
            remaining -= rounded + 8;
        }
    }

    if (! haveCommon || ! haveSound)
        return fail (error, WavMalformed);
    if (channels != 1 && channels != 2)
        return fail (error, WavBadChannels);
    if (sampleRate < 0 || ! isAcceptedRate ((uint32_t) sampleRate))
        return fail (error, WavBadSampleRate);
    const int bytesPerSample = bytesPerSampleFor (sampleSize);
    if (bytesPerSample == 0)
        return fail (error, WavBadSampleSize);
    // The frame count is only a claim: decoding stays inside the sound data read.
    if ((uint64_t) frameCount * channels * (uint64_t) bytesPerSample > (uint64_t) dataSize)
        return fail (error, WavMalformed);

    // Bounded by the data size just checked, and by what was read (a second
    // "COMM" after the sound data could widen the frames).
    const int frames = (int) std::min<int64_t> ({ (int64_t) frameCount, (int64_t) std::max (0, maxFrames),
                                                  (int64_t) (bytes.size() / (channels * (size_t) bytesPerSample)) });
    setFrames (data, frames, channels == 1);
    data.sampleRate = (int) sampleRate;

    const uint8_t* p = bytes.data();
    for (int f = 0; f < frames; ++f)
    {
        for (uint32_t c = 0; c < channels; ++c, p += bytesPerSample)
        {
            uint32_t raw = 0;
            for (int i = 0; i < bytesPerSample; ++i)
                raw = (raw << 8) | p[i];
            double value;
            switch (bytesPerSample)
            {
                case 1: value = signExtend (raw, 8) * 0x1p-7; break;
                case 2: value = signExtend (raw, 16) * 0x1p-15; break;
                case 3: value = signExtend (raw, 24) * 0x1p-23; break;
                default: value = (int32_t) raw * 0x1p-31; break;
            }
            store (data, f, (int) c, value);
        }
    }

    if (error != nullptr)
        *error = WavOk;
    return true;
}

bool readWaveFile (const std::string& path, ImpulseData& data, waverror* error, int maxFrames)
{
    return readPath (path, data, error, maxFrames, readWaveStream);
}

bool readAiffFile (const std::string& path, ImpulseData& data, waverror* error, int maxFrames)
{
    return readPath (path, data, error, maxFrames, readAiffStream);
}

int framesNeededForImpulse (const Resampler& resampler) noexcept
{
    // process() reads its input in blocks of at most the input buffer and
    // delivers output up to inputReach behind the last input sample read, so
    // it has delivered all 1024 samples before it reads a block that ends
    // more than a block and a reach past the last sample's time. Input beyond
    // that is never read, and no zero padding reaches the impulse: the
    // impulse is the same as from the whole file, bit for bit. 192 kHz is
    // the lowest factor (1/4) and so the most input per output.
    constexpr double lowestFactor = 48000.0 / 192000.0;
    return (int) std::ceil (samplesPerImpulse / lowestFactor) + 2 * resampler.getInputReach() + resampler.getInputBufferSize() + 4;
}

void impulseToCabinet (const ImpulseData& impulse, Resampler& resampler, CabinetSamples& cabData)
{
    std::array<double, samplesPerImpulse> first {}, second {};
    int count = 0;
    if (impulse.sampleRate == 48000)
    {
        count = std::min (impulse.frameCount, samplesPerImpulse);
        std::copy (impulse.channel0.begin(), impulse.channel0.begin() + count, first.begin());
        std::copy (impulse.channel1.begin(), impulse.channel1.begin() + count, second.begin());
    }
    else
    {
        const double factor = 48000.0 / impulse.sampleRate;
        resampler.reset();
        resampler.process (factor, impulse.channel0.data(), impulse.frameCount, first.data());
        resampler.reset();
        // Both channels have the same length, so the second count holds for both.
        count = std::max (0, resampler.process (factor, impulse.channel1.data(), impulse.frameCount, second.data()));
    }

    for (int i = 0; i < samplesPerImpulse; ++i)
    {
        cabData[(size_t) i] = i < count ? (float) first[(size_t) i] : 0.0f;
        cabData[(size_t) (samplesPerImpulse + i)] = i < count ? (float) second[(size_t) i] : 0.0f;
    }
}

Result importImpulseFile (const std::string& path, CabinetSamples& cabData)
{
    Resampler resampler (4096, 1.0 / 12.0, 12.0);

    // A long file is mostly silence the impulse never uses: decoding it whole
    // would cost more than the conversion.
    const int maxFrames = framesNeededForImpulse (resampler);
    ImpulseData impulse;
    if (! readWaveFile (path, impulse, nullptr, maxFrames) && ! readAiffFile (path, impulse, nullptr, maxFrames))
    {
        cabData.fill (0.0f);
        cabData[0] = 1.0f;
        cabData[samplesPerImpulse] = 1.0f;
        return VELTRINOX_FAIL ("Error loading impulse file");
    }

    impulseToCabinet (impulse, resampler, cabData);
    return Result::success;
}

} // namespace UserCabinetImporter
} // namespace Veltrinox
