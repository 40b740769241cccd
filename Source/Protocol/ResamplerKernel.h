#pragma once

// The resampler's filter: one wing of a Kaiser-windowed sinc, sampled at a
// number of table entries per zero crossing. Header-only, so that the
// build-time table generator (Tools/) computes exactly what the library would.

#include <algorithm>
#include <cmath>

namespace Veltrinox
{
namespace ResamplerKernel
{
    constexpr double rolloff = 0.9; // pass band as a fraction of the lower Nyquist rate
    constexpr double kaiserBeta = 6.0;
    constexpr int zeroCrossingsPerWing = 17;

    // The table the library carries ready-made (generated at build time): a
    // table computed at start-up costs more than a whole conversion.
    constexpr int embeddedSamplesPerZeroCrossing = 4096;
    constexpr int embeddedTableLength = embeddedSamplesPerZeroCrossing * zeroCrossingsPerWing;
    extern const double embeddedTable[embeddedTableLength];

    // The modified Bessel function of order 0, by Abramowitz and Stegun 9.8.1 and 9.8.2.
    inline double besselI0 (double x) noexcept
    {
        const double ax = std::fabs (x);
        if (ax < 3.75)
        {
            const double y = (x / 3.75) * (x / 3.75);
            return 1.0 + y * (3.5156229 + y * (3.0899424 + y * (1.2067492 + y * (0.2659732 + y * (0.0360768 + y * 0.0045813)))));
        }
        const double y = 3.75 / ax;
        return (std::exp (ax) / std::sqrt (ax))
             * (0.39894228 + y * (0.01328592 + y * (0.00225319 + y * (-0.00157565 + y * (0.00916281
                 + y * (-0.02057706 + y * (0.02635537 + y * (-0.01647633 + y * 0.00392377))))))));
    }

    // Entry k of the table with `samplesPerZeroCrossing` entries per zero crossing.
    inline double coefficient (int k, int samplesPerZeroCrossing) noexcept
    {
        const int wingLength = samplesPerZeroCrossing * zeroCrossingsPerWing;
        double value = rolloff;
        if (k > 0)
        {
            const double x = M_PI * (double) k / (double) samplesPerZeroCrossing;
            value = std::sin (rolloff * x) / x;
        }
        const double r = (double) k / (double) (wingLength - 1);
        return value * besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - r * r))) * (1.0 / besselI0 (kaiserBeta));
    }
} // namespace ResamplerKernel
} // namespace Veltrinox
