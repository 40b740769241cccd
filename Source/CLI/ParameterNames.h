/*
 * Pairs each catalogued parameter identifier with the text the command line accepts for it. The
 * constexpr table is the single source for both directions of lookup. parameterName scans it to
 * turn an identifier into its name, and findParameterByName matches typed text against it before
 * asking the parameter map for the catalogue entry. A compile-time check ties the table's length
 * to the catalogue's size, so adding a parameter without a row fails the build. The check compares
 * counts only, so it does not catch duplicate or misordered rows.
 */
#pragma once

// The names the command line uses for parameters: the catalogue's enumerator
// names, so scripts say "GateThreshold" rather than 65.

#include "Catalogue/KarvellMk2ParamID.h"
#include "Catalogue/KarvellMk2ParamMap.h"

#include <string>

namespace KarvellMk2
{
namespace Cli
{

// One row of the name table, linking an enumerator to its spelling. Lookups in either direction
// read these rows.
struct ParameterName
{
    // The catalogue identifier. It is converted to int32_t when compared with the identifiers
    // callers pass.
    KarvellMk2ParamID id;
    // The exact enumerator spelling. It is printed as is in output and JSON keys, and compared
    // without regard to case on input.
    const char* name;
};

// One row per catalogued parameter, in identifier order.
constexpr ParameterName parameterNames[] {
    { BoostEnable, "BoostEnable" },
    { BoostType, "BoostType" },
    { BoostDrive, "BoostDrive" },
    { BoostTone, "BoostTone" },
    { BoostLevel, "BoostLevel" },
    { BoostPostLevel, "BoostPostLevel" },
    { Eq1Enable, "Eq1Enable" },
    { Eq1Position, "Eq1Position" },
    { Eq1Type, "Eq1Type" },
    { Eq1Freq, "Eq1Freq" },
    { Eq1Q, "Eq1Q" },
    { Eq1Level, "Eq1Level" },
    { Eq2Enable, "Eq2Enable" },
    { Eq2Position, "Eq2Position" },
    { Eq2Type, "Eq2Type" },
    { Eq2Freq, "Eq2Freq" },
    { Eq2Q, "Eq2Q" },
    { Eq2Level, "Eq2Level" },
    { Eq3Enable, "Eq3Enable" },
    { Eq3Position, "Eq3Position" },
    { Eq3Type, "Eq3Type" },
    { Eq3Freq, "Eq3Freq" },
    { Eq3Q, "Eq3Q" },
    { Eq3Level, "Eq3Level" },
    { GateEnable, "GateEnable" },
    { GateThreshold, "GateThreshold" },
    { GateRatio, "GateRatio" },
    { GateAttack, "GateAttack" },
    { GateRelease, "GateRelease" },
    { CabEnable, "CabEnable" },
    { CabRolloff, "CabRolloff" },
    { CabPeaking, "CabPeaking" },
    { CabBottom, "CabBottom" },
    { CabAir, "CabAir" },
    { CabLevel, "CabLevel" },
    { AmpEnable, "AmpEnable" },
    { AmpLevel, "AmpLevel" },
    { AmpDamping, "AmpDamping" },
    { AmpControl1, "AmpControl1" },
    { AmpControl2, "AmpControl2" },
    { AmpControl3, "AmpControl3" },
    { AmpControl4, "AmpControl4" },
    { AmpControl5, "AmpControl5" },
    { AmpControl6, "AmpControl6" },
    { AmpResonance, "AmpResonance" },
    { CompEnable, "CompEnable" },
    { CompType, "CompType" },
    { CompLevel, "CompLevel" },
    { CompAttack, "CompAttack" },
    { CompRelease, "CompRelease" },
    { CompDetector, "CompDetector" },
    { CompAmount, "CompAmount" },
    { ReverbEnable, "ReverbEnable" },
    { ReverbType, "ReverbType" },
    { ReverbDecay, "ReverbDecay" },
    { ReverbLoDamp, "ReverbLoDamp" },
    { ReverbHiDamp, "ReverbHiDamp" },
    { ReverbDiffusion, "ReverbDiffusion" },
    { ReverbPredelay, "ReverbPredelay" },
    { ReverbDryLevel, "ReverbDryLevel" },
    { ReverbLevel, "ReverbLevel" },
    { PreToneEnable, "PreToneEnable" },
    { PreToneType, "PreToneType" },
    { PreToneFreq, "PreToneFreq" },
    { PreToneQ, "PreToneQ" },
    { PreToneLevel, "PreToneLevel" },
    { PreToneRolloff, "PreToneRolloff" },
    { EqEnable, "EqEnable" },
    { EchoEnable, "EchoEnable" },
    { EchoType, "EchoType" },
    { EchoDelay, "EchoDelay" },
    { EchoRepeats, "EchoRepeats" },
    { EchoLevel, "EchoLevel" },
    { EchoTails, "EchoTails" },
    { EchoSpillover, "EchoSpillover" },
    { TapMode, "TapMode" },
    { ReportedLevel, "ReportedLevel" },
    { PresetControl, "PresetControl" },
    { MainLevel, "MainLevel" },
    { XlrLevel, "XlrLevel" },
    { LevelOutputs, "LevelOutputs" },
    { FootswitchAGate, "FootswitchAGate" },
    { FootswitchAComp, "FootswitchAComp" },
    { FootswitchABoost, "FootswitchABoost" },
    { FootswitchAAmp, "FootswitchAAmp" },
    { FootswitchAEq, "FootswitchAEq" },
    { FootswitchAReverb, "FootswitchAReverb" },
    { FootswitchACab, "FootswitchACab" },
    { FootswitchAEcho, "FootswitchAEcho" },
    { LockPots, "LockPots" },
    { CabinetOutputs, "CabinetOutputs" },
    { FootswitchAMode, "FootswitchAMode" },
    { FootswitchBMode, "FootswitchBMode" },
    { FootswitchBGate, "FootswitchBGate" },
    { FootswitchBComp, "FootswitchBComp" },
    { FootswitchBBoost, "FootswitchBBoost" },
    { FootswitchBAmp, "FootswitchBAmp" },
    { FootswitchBEq, "FootswitchBEq" },
    { FootswitchBReverb, "FootswitchBReverb" },
    { FootswitchBCab, "FootswitchBCab" },
    { FootswitchBEcho, "FootswitchBEcho" },
    { FxLevelSelect, "FxLevelSelect" },
    { LoadMode, "LoadMode" },
};

// The row count must equal catalogueSize. Omitting a parameter, or adding an extra row, stops
// compilation with this message. The check does not prove that each identifier appears once.
static_assert (sizeof (parameterNames) / sizeof (parameterNames[0]) == catalogueSize,
               "every catalogued parameter needs a command-line name");

// The enumerator name of a catalogued identifier, or nullptr.
const char* parameterName (int32_t id) noexcept;

// Finds a catalogued parameter by enumerator name (any letter case) or by
// decimal identifier. Null when the text names none.
const ParameterInfo* findParameterByName (const KarvellMk2ParamMap& map, const std::string& text);

} // namespace Cli
} // namespace KarvellMk2
