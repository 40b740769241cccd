/*
 * Maps each catalogued parameter identifier to a full name a person can read in the editor's
 * messages. The constexpr table holds one row per identifier, and parameterDisplayName finds a row
 * by a linear scan. Because both are constexpr, a name can also be looked up while compiling. An
 * identifier missing from the table yields nullptr, and the caller must supply its own fallback
 * text.
 */
#pragma once

// The names people read for parameters in the editor's own texts ("Undo Gate
// Threshold (-61.0 dB)"): the panel's captions are too short to stand alone
// ("THRESH"), so each parameter has a full name here.

#include "KarvellMk2ParamID.h"

namespace KarvellMk2
{

// This pairs an identifier with static name text; rows are aggregates, so the table needs no
// constructor.
struct ParameterDisplayName
{
    // This is the catalogue identifier the row names, the value the lookup compares against.
    KarvellMk2ParamID id;
    // This is static text, so the returned pointer never dangles.
    const char* name;
};

// One row per catalogued parameter, in identifier order.
constexpr ParameterDisplayName parameterDisplayNames[] {
    { BoostEnable, "Boost Enable" },
    { BoostType, "Boost Type" },
    { BoostDrive, "Boost Drive" },
    { BoostTone, "Boost Tone" },
    { BoostLevel, "Boost Level" },
    { BoostPostLevel, "Boost Post Level" },
    { Eq1Enable, "EQ 1 Enable" },
    { Eq1Position, "EQ 1 Position" },
    { Eq1Type, "EQ 1 Type" },
    { Eq1Freq, "EQ 1 Frequency" },
    { Eq1Q, "EQ 1 Q" },
    { Eq1Level, "EQ 1 Level" },
    { Eq2Enable, "EQ 2 Enable" },
    { Eq2Position, "EQ 2 Position" },
    { Eq2Type, "EQ 2 Type" },
    { Eq2Freq, "EQ 2 Frequency" },
    { Eq2Q, "EQ 2 Q" },
    { Eq2Level, "EQ 2 Level" },
    { Eq3Enable, "EQ 3 Enable" },
    { Eq3Position, "EQ 3 Position" },
    { Eq3Type, "EQ 3 Type" },
    { Eq3Freq, "EQ 3 Frequency" },
    { Eq3Q, "EQ 3 Q" },
    { Eq3Level, "EQ 3 Level" },
    { GateEnable, "Gate Enable" },
    { GateThreshold, "Gate Threshold" },
    { GateRatio, "Gate Ratio" },
    { GateAttack, "Gate Attack" },
    { GateRelease, "Gate Release" },
    { CabEnable, "Cabinet Enable" },
    { CabRolloff, "Cabinet Rolloff" },
    { CabPeaking, "Cabinet Peaking" },
    { CabBottom, "Cabinet Bottom" },
    { CabAir, "Cabinet Air" },
    { CabLevel, "Cabinet Level" },
    { AmpEnable, "Amp Enable" },
    { AmpLevel, "Amp Level" },
    { AmpDamping, "Amp Damping" },
    { AmpControl1, "Gain" },
    { AmpControl2, "Volume" },
    { AmpControl3, "Bass" },
    { AmpControl4, "Middle" },
    { AmpControl5, "Treble" },
    { AmpControl6, "Presence" },
    { AmpResonance, "Amp Resonance" },
    { CompEnable, "Compressor Enable" },
    { CompType, "Compressor Type" },
    { CompLevel, "Compressor Level" },
    { CompAttack, "Compressor Attack" },
    { CompRelease, "Compressor Release" },
    { CompDetector, "Compressor Detector" },
    { CompAmount, "Compressor Amount" },
    { ReverbEnable, "Reverb Enable" },
    { ReverbType, "Reverb Type" },
    { ReverbDecay, "Reverb Decay" },
    { ReverbLoDamp, "Reverb Low Damp" },
    { ReverbHiDamp, "Reverb High Damp" },
    { ReverbDiffusion, "Reverb Diffusion" },
    { ReverbPredelay, "Reverb Pre-delay" },
    { ReverbDryLevel, "Reverb Dry Level" },
    { ReverbLevel, "Reverb Level" },
    { PreToneEnable, "Pre-Tone Enable" },
    { PreToneType, "Pre-Tone Type" },
    { PreToneFreq, "Pre-Tone Frequency" },
    { PreToneQ, "Pre-Tone Q" },
    { PreToneLevel, "Pre-Tone Level" },
    { PreToneRolloff, "Pre-Tone Rolloff" },
    { EqEnable, "EQ Enable" },
    { EchoEnable, "Echo Enable" },
    { EchoType, "Echo Type" },
    { EchoDelay, "Echo Delay" },
    { EchoRepeats, "Echo Repeats" },
    { EchoLevel, "Echo Level" },
    { EchoTails, "Echo Tails" },
    { EchoSpillover, "Echo Spillover" },
    { TapMode, "Tap Mode" },
    { ReportedLevel, "Master" },
    { PresetControl, "Preset Level" },
    { MainLevel, "Main Level" },
    { XlrLevel, "XLR Level" },
    { LevelOutputs, "Level Outputs" },
    { FootswitchAGate, "Footswitch A Gate" },
    { FootswitchAComp, "Footswitch A Compressor" },
    { FootswitchABoost, "Footswitch A Boost" },
    { FootswitchAAmp, "Footswitch A Amp" },
    { FootswitchAEq, "Footswitch A EQ" },
    { FootswitchAReverb, "Footswitch A Reverb" },
    { FootswitchACab, "Footswitch A Cabinet" },
    { FootswitchAEcho, "Footswitch A Echo" },
    { LockPots, "Lock Pots" },
    { CabinetOutputs, "Cabinet Outputs" },
    { FootswitchAMode, "Footswitch A Mode" },
    { FootswitchBMode, "Footswitch B Mode" },
    { FootswitchBGate, "Footswitch B Gate" },
    { FootswitchBComp, "Footswitch B Compressor" },
    { FootswitchBBoost, "Footswitch B Boost" },
    { FootswitchBAmp, "Footswitch B Amp" },
    { FootswitchBEq, "Footswitch B EQ" },
    { FootswitchBReverb, "Footswitch B Reverb" },
    { FootswitchBCab, "Footswitch B Cabinet" },
    { FootswitchBEcho, "Footswitch B Echo" },
    { FxLevelSelect, "FX Level Select" },
    { LoadMode, "Load Mode" },
};

// The parameter's full name; "Parameter <id>" style fallbacks are the caller's.
constexpr const char* parameterDisplayName (KarvellMk2ParamID id) noexcept
{
    // The scan checks rows in table order and returns the first match. For example, AmpControl1
    // yields "Gain", the full name of the dial whose panel caption is "GAIN". A repeated
    // identifier would have its later rows never returned.
    for (const auto& row : parameterDisplayNames)
        if (row.id == id)
            return row.name;
    // This is reached only when no row holds the identifier; nothing is allocated, so the caller
    // builds any fallback string.
    return nullptr;
}

} // namespace KarvellMk2
