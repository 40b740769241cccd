#pragma once

// Presets with every record filled (amp data and finishing filter included,
// with values whose bits a careless conversion would change), and their
// records as the unit's bytes, so that "the same preset" means the same bytes.

#include "Protocol/VeltrinoxData.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace PresetRecords
{

using namespace Veltrinox::VeltrinoxData;

// An amp id that is no built-in model: a user amp sent from a file.
constexpr int32_t userAmpId = 4242;

inline float nanWithPayload (uint32_t payload)
{
    const uint32_t bits = 0x7fc00000u | (payload & 0x3fffffu);
    float value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

inline FullKarvellMk2Preset makeFullPreset (int seed, int32_t ampId)
{
    FullKarvellMk2Preset p;
    p.preset[2] = 0.25f * (float) seed;
    p.preset[65] = -70.0f + (float) seed;
    p.preset[194] = -0.0f;
    for (size_t i = 0; i < p.cabData.size(); ++i)
        p.cabData[i] = std::sin (0.01f * (float) (i + (size_t) seed)) * std::exp (-(float) (i % 1024) / 200.0f);
    p.cabData[7] = nanWithPayload ((uint32_t) seed);
    p.cabName = "Cab " + std::to_string (seed);
    p.ampNameAndID = { ampId, "Amp " + std::to_string (seed) };
    for (uint32_t id = 0; id < 200; ++id)
        p.ampData.block[id] = std::cos ((float) (id + (uint32_t) seed)) * 3.0f;
    p.ampData.block[201] = -0.0f;
    p.ampData.firstCircuit = "circuit A" + std::to_string (seed);
    p.ampData.secondCircuit = "circuit B";
    for (size_t i = 0; i < p.finishingFilter.size(); ++i)
        p.finishingFilter[i] = std::exp (-(float) i / (50.0f + (float) seed)) * (i % 2 ? -1.0f : 1.0f);
    p.finishingFilter[9] = std::numeric_limits<float>::denorm_min();
    return p;
}

// Every record of the preset as the unit holds it, one after the other.
inline std::vector<uint8_t> recordBytes (const FullKarvellMk2Preset& p)
{
    std::vector<uint8_t> bytes (presetFileSize + cabDataSize + cabNameSize + ampNameAndIdSize + ampDataSize + finishingFilterSize);
    uint8_t* at = bytes.data();
    if (packParameterBlock (p.preset, blockCapacity512, at).failed())
        return {};
    at += presetFileSize;
    encodeSamples (p.cabData.data(), p.cabData.size(), at);
    at += cabDataSize;
    encodeCabName (p.cabName, at);
    at += cabNameSize;
    encodeAmpNameAndId (p.ampNameAndID, at);
    at += ampNameAndIdSize;
    if (encodeAmpData (p.ampData, at).failed())
        return {};
    at += ampDataSize;
    encodeSamples (p.finishingFilter.data(), p.finishingFilter.size(), at);
    return bytes;
}

} // namespace PresetRecords
