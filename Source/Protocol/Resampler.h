#pragma once

// Sample-rate converter for cabinet impulses: band-limited interpolation
// (after J. O. Smith) over a table of one wing of a Kaiser-windowed sinc.

#include <memory>
#include <vector>

namespace Veltrinox
{

class Resampler
{
public:
    // Output blocks handed to process() always hold this many samples.
    static constexpr int outputCapacity = 1024;

    // Factors are output rate / input rate; process() refuses any outside
    // [minimumFactor, maximumFactor].
    Resampler (int samplesPerZeroCrossingToUse, double minimumFactor, double maximumFactor);
    virtual ~Resampler() = default;

    // Converts `count` input samples with the given factor into `output`
    // (room for outputCapacity samples) and returns how many were written, or
    // -1 for a factor outside the range. The input is taken as the end of the
    // signal: it is padded with zeros so that its last samples come out too.
    // Output beyond outputCapacity waits for the next call.
    int process (double factor, const double* input, int count, double* output);

    // Back to the start: empty history, no waiting output.
    void reset();

    int getWingLength() const noexcept { return wingLength; }
    int getInputReach() const noexcept { return inputReach; }
    int getInputBufferSize() const noexcept { return inputBufferSize; }
    // The table's wingLength entries: the library's ready-made table for
    // 4096 entries per zero crossing, else one computed on first use.
    const double* getCoefficients() const noexcept { return coefficients; }

    // The modified Bessel function of order 0, by Abramowitz and Stegun 9.8.1
    // and 9.8.2; public so that the table can be checked against it.
    static double besselI0 (double x) noexcept;

private:
    double wing (const double* x, double phase, int direction, double tableStep) const noexcept;
    int produce (double factor, int span);

    const int samplesPerZeroCrossing;
    const bool interpolateCoefficients = true;
    const double minFactor, maxFactor;
    const int wingLength;

    // The filter table depends only on samplesPerZeroCrossing. The usual one
    // comes ready-made with the library (computing it costs more than a whole
    // conversion); any other is computed once per value and shared, read-only,
    // by every converter. The table's differences are taken where they are
    // used rather than stored beside it, and the output buffer grows to the
    // factors actually used: every megabyte a conversion touches costs a few
    // milliseconds, far more than the conversion itself.
    using Table = std::vector<double>; // wingLength entries
    static std::shared_ptr<const Table> tableFor (int samplesPerZeroCrossing);
    const std::shared_ptr<const Table> table; // null for the ready-made table
    const double* const coefficients;         // into *table or the ready-made table; copies keep it alive
    const int inputReach;
    const int inputBufferSize;
    std::vector<double> inputBuffer;  // inputBufferSize + inputReach
    std::vector<double> outputBuffer; // inputBufferSize * (largest factor used) + 2

    double time = 0.0;
    int readIndex = 0;  // where the next input sample goes
    int writeIndex = 0; // the buffer position the current time refers to after a shift
    int outputWaiting = 0;
};

} // namespace Veltrinox
