#include "Resampler.h"

#include "ResamplerKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace Veltrinox
{

namespace
{
    using ResamplerKernel::zeroCrossingsPerWing;

    int reachFor (double factor) noexcept
    {
        return (int) (18.0 * std::max (1.0, 1.0 / factor) + 10.0);
    }
}

double Resampler::besselI0 (double x) noexcept
{
    return ResamplerKernel::besselI0 (x);
}

std::shared_ptr<const Resampler::Table> Resampler::tableFor (int samplesPerZeroCrossing)
{
    static std::mutex cacheLock; // guards cache; taken alone, never with any other lock
    static std::map<int, std::shared_ptr<const Table>> cache;

    std::lock_guard<std::mutex> hold (cacheLock);
    if (auto found = cache.find (samplesPerZeroCrossing); found != cache.end())
        return found->second;

    const int wingLength = samplesPerZeroCrossing * zeroCrossingsPerWing;
    auto table = std::make_shared<Table> ((size_t) wingLength);
    for (int k = 0; k < wingLength; ++k)
        (*table)[(size_t) k] = ResamplerKernel::coefficient (k, samplesPerZeroCrossing);

    cache.emplace (samplesPerZeroCrossing, table);
    return table;
}

Resampler::Resampler (int samplesPerZeroCrossingToUse, double minimumFactor, double maximumFactor)
    : samplesPerZeroCrossing (std::max (1, samplesPerZeroCrossingToUse)),
      minFactor (minimumFactor > 0.0 ? minimumFactor : 1.0),
      maxFactor (std::max (minFactor, maximumFactor)),
      wingLength (samplesPerZeroCrossing * zeroCrossingsPerWing),
      table (samplesPerZeroCrossing == ResamplerKernel::embeddedSamplesPerZeroCrossing ? nullptr : tableFor (samplesPerZeroCrossing)),
      coefficients (table != nullptr ? table->data() : ResamplerKernel::embeddedTable),
      inputReach (std::max (reachFor (minFactor), reachFor (maxFactor))),
      inputBufferSize (std::max (2 * inputReach + 10, 4096)),
      inputBuffer ((size_t) (inputBufferSize + inputReach))
{
    reset();
}

void Resampler::reset()
{
    std::fill (inputBuffer.begin(), inputBuffer.begin() + inputReach, 0.0);
    readIndex = inputReach;
    writeIndex = inputReach;
    time = (double) inputReach;
    outputWaiting = 0;
}

// One wing of the filter: input samples from `x` in `direction`, the table
// entered at `phase` (0..1 of an input sample) and stepped by `tableStep`
// entries per input sample.
double Resampler::wing (const double* x, double phase, int direction, double tableStep) const noexcept
{
    // The centre tap belongs to the left wing, so the right one leaves out
    // the table's last entry and never starts at phase zero.
    const double end = direction > 0 ? (double) (wingLength - 1) : (double) wingLength;
    double position = phase * tableStep;
    if (direction > 0 && phase == 0.0)
        position += tableStep;

    double sum = 0.0;
    for (; position < end; position += tableStep, x += direction)
    {
        const int k = (int) position;
        double c = coefficients[k];
        if (interpolateCoefficients)
        {
            // Towards the next entry; past the table's end the kernel is zero.
            const double next = k + 1 < wingLength ? coefficients[k + 1] : 0.0;
            c += (next - coefficients[k]) * (position - (double) k);
        }
        sum += c * *x;
    }
    return sum;
}

int Resampler::produce (double factor, int span)
{
    // Below 1 the filter is stretched to the output's lower band limit, which
    // raises its gain by 1/factor: scaled back here.
    const bool down = factor < 1.0;
    const double tableStep = down ? samplesPerZeroCrossing * factor : (double) samplesPerZeroCrossing;
    const double scale = down ? factor : 1.0;
    const double dt = 1.0 / factor;
    const double endTime = time + (double) span;
    const int room = (int) outputBuffer.size();

    int count = 0;
    // The reach on each side of `time` (17 zero crossings, at most 17 / factor
    // input samples) stays inside the history and zero padding that the
    // spans of process() leave; see inputReach.
    while (time < endTime && count < room)
    {
        const int i = (int) std::floor (time);
        const double fraction = time - (double) i;
        const double* x = inputBuffer.data() + i;
        const double v = wing (x, fraction, -1, tableStep) + wing (x + 1, 1.0 - fraction, 1, tableStep);
        outputBuffer[(size_t) count++] = v * scale;
        time += dt;
    }
    return count;
}

int Resampler::process (double factor, const double* input, int count, double* output)
{
    if (! (factor >= minFactor && factor <= maxFactor))
        return -1;
    // Room for every output of one span (see produce); kept when it grows,
    // so output waiting from an earlier call stays where it is.
    const size_t room = (size_t) std::ceil (inputBufferSize * factor) + 2;
    if (outputBuffer.size() < room)
        outputBuffer.resize (room);
    if (input == nullptr || count < 0)
        count = 0;

    int delivered = 0;
    auto deliver = [&] (int available)
    {
        const int n = std::min (outputCapacity - delivered, available);
        std::copy (outputBuffer.begin(), outputBuffer.begin() + n, output + delivered);
        std::copy (outputBuffer.begin() + n, outputBuffer.begin() + available, outputBuffer.begin());
        delivered += n;
        outputWaiting = available - n;
    };

    if (outputWaiting > 0)
    {
        deliver (outputWaiting);
        if (outputWaiting > 0)
            return delivered;
    }

    int consumed = 0;
    for (;;)
    {
        const int length = std::min (inputBufferSize - readIndex, count - consumed);
        std::copy (input + consumed, input + consumed + length, inputBuffer.begin() + readIndex);
        consumed += length;
        readIndex += length;

        int span;
        if (consumed == count)
        {
            std::fill (inputBuffer.begin() + readIndex, inputBuffer.begin() + readIndex + inputReach, 0.0);
            span = readIndex - inputReach;
        }
        else
        {
            span = readIndex - 2 * inputReach;
        }
        if (span <= 0)
            break;

        const int produced = produce (factor, span);

        // Keep inputReach samples of history before the current time. The
        // output time ends less than 1/factor past the span, far short of
        // the reach, so the shift never passes the samples read.
        const int shift = std::clamp ((int) std::floor (time) - inputReach, 0, readIndex);
        std::memmove (inputBuffer.data(), inputBuffer.data() + shift, sizeof (double) * (size_t) (readIndex - shift));
        readIndex -= shift;
        time -= (double) shift;
        writeIndex = inputReach;

        deliver (produced);
        if (outputWaiting > 0)
            break;
    }
    return delivered;
}

} // namespace Veltrinox
