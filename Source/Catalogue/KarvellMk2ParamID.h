/*
 * Numbers the unit's parameters, one 16-slot block per effect, plus a hidden format-version slot
 * and unit-state codes that appear only in notifications. The parameter map uses each value
 * directly as its lookup key and takes its low 16 bits as the uid. Every catalogued value is below
 * 65536, so the uid equals the value.
 */
#pragma once

// The unit's own parameter identifiers (16-bit on the wire), grouped by
// effect block in strides of 16.

#include <cstdint>

namespace KarvellMk2
{

// Gaps inside a block, such as 129, 131 or 196, have no enumerator, so findParameter returns null
// for them.
enum KarvellMk2ParamID : int32_t
{
    BoostEnable = 0,
    BoostType = 1,
    BoostDrive = 2,
    BoostTone = 3,
    BoostLevel = 4,
    BoostPostLevel = 5,

    Eq1Enable = 16,
    Eq1Position = 17,
    Eq1Type = 18,
    Eq1Freq = 19,
    Eq1Q = 20,
    Eq1Level = 21,

    Eq2Enable = 32,
    Eq2Position = 33,
    Eq2Type = 34,
    Eq2Freq = 35,
    Eq2Q = 36,
    Eq2Level = 37,

    Eq3Enable = 48,
    Eq3Position = 49,
    Eq3Type = 50,
    Eq3Freq = 51,
    Eq3Q = 52,
    Eq3Level = 53,

    GateEnable = 64,
    GateThreshold = 65,
    GateRatio = 66,
    GateAttack = 67,
    GateRelease = 68,

    CabEnable = 96,
    CabRolloff = 97,
    CabPeaking = 98,
    CabBottom = 99,
    CabAir = 100,
    CabLevel = 101,

    AmpEnable = 112,
    AmpLevel = 113,
    AmpDamping = 114,
    AmpControl1 = 115,
    AmpControl2 = 116,
    AmpControl3 = 117,
    AmpControl4 = 118,
    AmpControl5 = 119,
    AmpControl6 = 120,
    AmpResonance = 121,

    CompEnable = 128,
    CompType = 130,
    CompLevel = 133,
    CompAttack = 135,
    CompRelease = 136,
    CompDetector = 137,
    CompAmount = 139,

    ReverbEnable = 144,
    ReverbType = 145,
    ReverbDecay = 146,
    ReverbLoDamp = 147,
    ReverbHiDamp = 148,
    ReverbDiffusion = 149,
    ReverbPredelay = 150,
    ReverbDryLevel = 151,
    ReverbLevel = 152,

    PreToneEnable = 160,
    PreToneType = 161,
    PreToneFreq = 162,
    PreToneQ = 163,
    PreToneLevel = 164,
    PreToneRolloff = 165,

    EqEnable = 176,

    EchoEnable = 192,
    EchoType = 193,
    EchoDelay = 194,
    EchoRepeats = 195,
    EchoLevel = 197,
    EchoTails = 198,
    EchoSpillover = 199,
    // TapMode sits at 200, inside the echo block's 192-207 stride.
    TapMode = 200,

    ReportedLevel = 214,
    PresetControl = 224,

    // Hidden: a format version as major * 65536 + minor * 256 + patch. Not catalogued.
    PresetFormatVersion = 238,

    // MainLevel is the first id above 255, so from here on the uids need more than 8 bits.
    MainLevel = 256,
    XlrLevel = 257,
    LevelOutputs = 258,

    FootswitchAGate = 262,
    FootswitchAComp = 263,
    FootswitchABoost = 264,
    FootswitchAAmp = 265,
    FootswitchAEq = 266,
    FootswitchAReverb = 267,
    FootswitchACab = 268,
    // FootswitchAEcho jumps to 288, outside A's 262-268 run, while the B assignments run
    // contiguously from 294 to 301.
    FootswitchAEcho = 288,

    LockPots = 290,
    CabinetOutputs = 291,
    FootswitchAMode = 292,
    FootswitchBMode = 293,

    FootswitchBGate = 294,
    FootswitchBComp = 295,
    FootswitchBBoost = 296,
    FootswitchBAmp = 297,
    FootswitchBEq = 298,
    FootswitchBReverb = 299,
    FootswitchBCab = 300,
    FootswitchBEcho = 301,

    FxLevelSelect = 302,
    LoadMode = 303,

    // Unit state in parameter-change notifications, not parameters (1-based indices). Not catalogued.
    UnitStateAmpIndex = 4096,
    UnitStateCabIndex = 4097,
    UnitStatePresetIndex = 4098,
    UnitStatePresetIndexAlt = 4099,
    UnitStateIgnoredA = 4100,
    UnitStateIgnoredB = 4101
};

// Format versions carried by PresetFormatVersion.
constexpr int32_t presetFormatVersion252 = 132354; // 2.5.2
// By the formula on PresetFormatVersion, 2.5.2 is 2 * 65536 + 5 * 256 + 2 = 132354, and 6.0.0 is 6
// * 65536 = 393216.
constexpr int32_t presetFormatVersion600 = 393216; // 6.0.0

} // namespace KarvellMk2
