/*
 * Builds the unit's parameter metadata from a constant catalogue and supplies the value
 * conversions around it. The constructor turns each catalogue row into a ParameterInfo keyed by
 * id, with typed limits, display decimals derived from the row's step, and choice values numbered
 * from the row's minimum. The free functions then move values between the 32-bit raw form, the
 * typed ParameterValue, display text and a 0-1 control position. They read range, taper, scale and
 * unit from a ParameterInfo returned by findParameter.
 */
#include "KarvellMk2ParamMap.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace KarvellMk2
{
namespace
{
    using Scope = ParameterScope;
    using VT = ValueType;

    // A borrowed view of a static array of choice names, where count is the number of names. The
    // none list has a null array and count zero, which leaves an integer parameter without named
    // choices.
    struct ChoiceList
    {
        const char* const* texts;
        size_t count;
    };

    // Takes the array by reference so the count is deduced from its type and cannot drift from the
    // names.
    template <size_t N>
    constexpr ChoiceList list (const char* const (&texts)[N]) { return { texts, N }; }

    constexpr ChoiceList none { nullptr, 0 };

    constexpr const char* boostChoices[] { "SCREAMER", "OVERDRIVE", "DISTORTION", "FUZZ", "CLEAN" };
    // These thirteen names serve both the EQ and pre-tone type rows, whose ranges start at -1, so
    // NONE is -1, GAIN ONLY is 0 and PEAKING is 11.
    constexpr const char* filterChoices[] { "NONE", "GAIN ONLY", "LOWPASS 1", "HIGHPASS 1", "LOW SHELF 1", "HIGH SHELF 1",
                                            "LOWPASS 2", "HIGHPASS 2", "LOW SHELF 2", "HIGH SHELF 2", "BANDPASS", "NOTCH", "PEAKING" };
    constexpr const char* compChoices[] { "STUDIO", "PEDAL" };
    constexpr const char* reverbChoices[] { "SMALL HALL", "MED. HALL", "LARGE HALL", "SPRING 1", "SPRING 2", "PLATE", "CAVERN" };
    constexpr const char* echoChoices[] { "DIGITAL", "ANALOG", "TAPE", "DARK TAPE", "SOFT DIGITAL" };
    constexpr const char* tapChoices[] { "QUARTER", "DOUBLETIME", "TRIPLETS", "SIXTEENTHS", "DOTTED EIGHTHS" };
    // Shared by LevelOutputs and CabinetOutputs; both range 0-3 with default 3, which reads as
    // BOTH.
    constexpr const char* outputsChoices[] { "NONE", "MAIN ONLY", "AUX ONLY", "BOTH" };
    constexpr const char* fsModeChoices[] { "BYPASS", "EFFECT", "EFFECT+TAP", "FAV 1-2", "FAV 3", "FAV INC", "FAV DEC" };
    constexpr const char* fxLevelChoices[] { "NONE", "DELAY ONLY", "REVERB ONLY", "DELAY & REVERB" };
    constexpr const char* loadChoices[] { "WYSIWYG", "LAST", "FAVORITE SWITCH", "FAVORITE 1", "FAVORITE 2", "FAVORITE 3" };

    constexpr auto stepped = Taper::Stepped;
    constexpr auto linear = Taper::Linear;
    constexpr auto logarithmic = Taper::Logarithmic;

    // One catalogue row, with limits and default in base units. step only sets the displayed
    // decimals, and scale multiplies the value for display. unit is appended after a space, and a
    // null label or unit means none.
    struct Descriptor
    {
        KarvellMk2ParamID id;
        const char* label;
        Scope scope;
        VT type;
        double minimum, maximum, defaultValue, step;
        const char* unit;
        double scale;
        Taper taper;
        ChoiceList choices;
    };

    // Rows may come in any order, since the constructor keys them by id. Float rows keep seconds
    // and 0-1 fractions in base units and rely on scale for display: GateAttack's 0-0.03 with
    // scale 1000 shows as 0-30 ms, and BoostDrive's 0.5 with scale 100 shows as 50 %. A choice
    // list's names cover minimum to maximum in order; the footswitch assignment rows (0-2) have no
    // names.
    constexpr Descriptor catalogue[] {
        { BoostEnable,      nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none },
        { BoostType,        nullptr,     Scope::Preset, VT::Integer, 0,   4,     1,      1,    nullptr, 1,    stepped,     list (boostChoices) },
        { BoostDrive,       "DRIVE",     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { BoostTone,        "TONE",      Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { BoostLevel,       "LEVEL",     Scope::Preset, VT::Float,   -24, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { BoostPostLevel,   "POSTLVL",   Scope::Preset, VT::Float,   -24, 12,    0,      0.1,  "dB",    1,    linear,      none },

#define KARVELL_EQ_ROWS(n) \
        { Eq##n##Enable,    "ENABLE",    Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none }, \
        { Eq##n##Position,  nullptr,     Scope::Preset, VT::Integer, 0,   1,     1,      1,    nullptr, 1,    stepped,     none }, \
        { Eq##n##Type,      nullptr,     Scope::Preset, VT::Integer, -1,  11,    0,      1,    nullptr, 1,    stepped,     list (filterChoices) }, \
        { Eq##n##Freq,      "FREQ",      Scope::Preset, VT::Float,   20,  20000, 1000,   1,    "Hz",    1,    logarithmic, none }, \
        { Eq##n##Q,         "Q",         Scope::Preset, VT::Float,   0.5, 10,    0.7071, 0.01, nullptr, 1,    linear,      none }, \
        { Eq##n##Level,     "LEVEL",     Scope::Preset, VT::Float,   -12, 12,    0,      0.1,  "dB",    1,    linear,      none },
        KARVELL_EQ_ROWS (1)
        KARVELL_EQ_ROWS (2)
        KARVELL_EQ_ROWS (3)
#undef KARVELL_EQ_ROWS

        { GateEnable,       nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none },
        { GateThreshold,    "THRESH",    Scope::Preset, VT::Float,   -80, 0,     -70,    0.1,  "dB",    1,    linear,      none },
        { GateRatio,        "RATIO",     Scope::Preset, VT::Float,   1,   5,     2,      0.1,  ": 1",   1,    linear,      none },
        { GateAttack,       "ATTACK",    Scope::Preset, VT::Float,   0,   0.03,  0.001,  1,    "ms",    1000, linear,      none },
        { GateRelease,      "RELEASE",   Scope::Preset, VT::Float,   0.01, 1,    0.03,   1,    "ms",    1000, linear,      none },

        { CabEnable,        nullptr,     Scope::Preset, VT::Integer, 0,   1,     1,      1,    nullptr, 1,    stepped,     none },
        { CabRolloff,       "ROLLOFF",   Scope::Preset, VT::Float,   1000, 20000, 20000, 1,    "Hz",    1,    logarithmic, none },
        { CabPeaking,       "PEAKING",   Scope::Preset, VT::Float,   0.5, 10,    0.7071, 0.01, nullptr, 1,    linear,      none },
        { CabBottom,        "BOTTOM",    Scope::Preset, VT::Float,   -12, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { CabAir,           "AIR",       Scope::Preset, VT::Float,   -12, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { CabLevel,         nullptr,     Scope::Preset, VT::Float,   -24, 12,    0,      0.1,  "dB",    1,    linear,      none },

        // AmpEnable's linear taper is the catalogue's own (not stepped).
        { AmpEnable,        nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    linear,      none },
        { AmpLevel,         "LEVEL",     Scope::Preset, VT::Float,   -24, 24,    0,      0.1,  "dB",    1,    linear,      none },
        { AmpDamping,       "DAMPING",   Scope::Preset, VT::Float,   0,   1,     1,      1,    "%",     100,  linear,      none },
        { AmpControl1,      nullptr,     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { AmpControl2,      nullptr,     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { AmpControl3,      nullptr,     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { AmpControl4,      nullptr,     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { AmpControl5,      nullptr,     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { AmpControl6,      nullptr,     Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { AmpResonance,     "RESONANCE", Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },

        { CompEnable,       nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none },
        { CompType,         nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     list (compChoices) },
        { CompLevel,        "LEVEL",     Scope::Preset, VT::Float,   -12, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { CompAttack,       "ATTACK",    Scope::Preset, VT::Float,   0.01, 0.1,  0.01,   1,    "ms",    1000, linear,      none },
        { CompRelease,      "RELEASE",   Scope::Preset, VT::Float,   0.03, 0.35, 0.1,    1,    "ms",    1000, linear,      none },
        { CompDetector,     "DETECTOR",  Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none },
        { CompAmount,       "AMOUNT",    Scope::Preset, VT::Float,   0,   1,     0,      1,    "%",     100,  linear,      none },

        { ReverbEnable,     nullptr,     Scope::Preset, VT::Integer, 0,   1,     1,      1,    nullptr, 1,    stepped,     none },
        { ReverbType,       nullptr,     Scope::Preset, VT::Integer, 0,   6,     4,      1,    nullptr, 1,    stepped,     list (reverbChoices) },
        { ReverbDecay,      "DECAY",     Scope::Preset, VT::Float,   0,   1,     0.7,    1,    "%",     100,  linear,      none },
        { ReverbLoDamp,     "LO DAMP",   Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { ReverbHiDamp,     "HI DAMP",   Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { ReverbDiffusion,  "DIFFUSION", Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { ReverbPredelay,   "PREDELAY",  Scope::Preset, VT::Float,   0,   0.1,   0,      1,    "ms",    1000, linear,      none },
        { ReverbDryLevel,   "DRY LEVEL", Scope::Preset, VT::Float,   -120, 12,   0,      0.1,  "dB",    1,    linear,      none },
        { ReverbLevel,      "LEVEL",     Scope::Preset, VT::Float,   -120, 12,   0,      0.1,  "dB",    1,    linear,      none },

        { PreToneEnable,    nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none },
        { PreToneType,      nullptr,     Scope::Preset, VT::Integer, -1,  11,    0,      1,    nullptr, 1,    stepped,     list (filterChoices) },
        { PreToneFreq,      "FREQ",      Scope::Preset, VT::Float,   20,  20000, 1000,   1,    "Hz",    1,    logarithmic, none },
        { PreToneQ,         "Q",         Scope::Preset, VT::Float,   0.5, 10,    0.7071, 0.01, nullptr, 1,    linear,      none },
        { PreToneLevel,     "LEVEL",     Scope::Preset, VT::Float,   -12, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { PreToneRolloff,   "ROLLOFF",   Scope::Preset, VT::Float,   20,  1000,  45,     1,    "Hz",    1,    logarithmic, none },

        { EqEnable,         nullptr,     Scope::Preset, VT::Integer, 0,   1,     0,      1,    nullptr, 1,    stepped,     none },

        { EchoEnable,       nullptr,     Scope::Preset, VT::Integer, 0,   1,     1,      1,    nullptr, 1,    stepped,     none },
        { EchoType,         nullptr,     Scope::Preset, VT::Integer, 0,   4,     0,      1,    nullptr, 1,    stepped,     list (echoChoices) },
        { EchoDelay,        "DELAY",     Scope::Preset, VT::Float,   0.001, 1.365, 0.375, 1,   "ms",    1000, linear,      none },
        { EchoRepeats,      "REPEATS",   Scope::Preset, VT::Float,   0,   1,     0.5,    1,    "%",     100,  linear,      none },
        { EchoLevel,        "LEVEL",     Scope::Preset, VT::Float,   -40, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { EchoTails,        "TAILS",     Scope::Globals, VT::Integer, 0,  1,     1,      1,    nullptr, 1,    stepped,     none },
        { EchoSpillover,    "SPILLOVER", Scope::Globals, VT::Integer, 0,  1,     1,      1,    nullptr, 1,    stepped,     none },
        { TapMode,          "TAP MODE:", Scope::Globals, VT::Integer, 0,  4,     0,      1,    nullptr, 1,    stepped,     list (tapChoices) },

        { ReportedLevel,    nullptr,     Scope::Status, VT::Float,   0,   1,     1,      1,    "%",     100,  linear,      none },
        { PresetControl,    nullptr,     Scope::Preset, VT::Float,   0,   1,     1,      1,    "%",     100,  linear,      none },

        { MainLevel,        "MAINLVL",   Scope::Globals, VT::Float,  -24, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { XlrLevel,         "XLRLVL",    Scope::Globals, VT::Float,  -24, 12,    0,      0.1,  "dB",    1,    linear,      none },
        { LevelOutputs,     "LEVEL:",    Scope::Globals, VT::Integer, 0,  3,     3,      1,    nullptr, 1,    stepped,     list (outputsChoices) },

        { FootswitchAGate,  "GTE",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchAComp,  "CMP",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchABoost, "BST",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchAAmp,   "AMP",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchAEq,    "EQ",        Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchAReverb, "REV",      Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchACab,   "CAB",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchAEcho,  "ECO",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },

        { LockPots,         "LOCK POTS", Scope::Globals, VT::Integer, 0,  1,     0,      1,    nullptr, 1,    stepped,     none },
        { CabinetOutputs,   "CABINET OUT:", Scope::Globals, VT::Integer, 0, 3,   3,      1,    nullptr, 1,    stepped,     list (outputsChoices) },
        { FootswitchAMode,  "FS A MODE:", Scope::Globals, VT::Integer, 0, 6,     0,      1,    nullptr, 1,    stepped,     list (fsModeChoices) },
        { FootswitchBMode,  "FS B MODE:", Scope::Globals, VT::Integer, 0, 6,     1,      1,    nullptr, 1,    stepped,     list (fsModeChoices) },

        { FootswitchBGate,  "GTE",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBComp,  "CMP",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBBoost, "BST",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBAmp,   "AMP",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBEq,    "EQ",        Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBReverb, "REV",      Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBCab,   "CAB",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },
        { FootswitchBEcho,  "ECO",       Scope::Preset, VT::Integer, 0,   2,     0,      1,    nullptr, 1,    stepped,     none },

        { FxLevelSelect,    "FX LEVEL SELECT:", Scope::Globals, VT::Integer, 0, 3, 3,    1,    nullptr, 1,    stepped,     list (fxLevelChoices) },
        { LoadMode,         "LOAD MODE:", Scope::Globals, VT::Integer, 0, 5,     0,      1,    nullptr, 1,    stepped,     list (loadChoices) },
    };

    // catalogueSize comes from the header, so adding or removing a row fails the build until that
    // constant is changed to match.
    static_assert (sizeof (catalogue) / sizeof (catalogue[0]) == catalogueSize, "the catalogue has exactly 103 entries");

    // Fits a catalogue number to its declared type. Integer rows are truncated toward zero, so -1
    // stays -1. Float rows are rounded through float, so limits such as 0.7071 equal what a 32-bit
    // raw value can carry.
    ParameterValue converted (VT type, double v) noexcept
    {
        if (type == VT::Integer)
            return { VT::Integer, std::trunc (v) };
        return { VT::Float, (double) (float) v };
    }

    // Counts the decimals needed to show one step: 1 gives 0, 0.1 gives 1 and 0.01 gives 2. For a
    // step of 1 the expression is ceil(-1e-9), which rounds up to zero.
    int32_t decimalsForStep (double step) noexcept
    {
        // The small allowance keeps 0.1 and 0.01 from rounding up a digit.
        const double digits = std::ceil (-std::log10 (step) - 1e-9);
        // Clamping to 0-9 matches the digit limit that formatValueText applies.
        return (int32_t) std::clamp (digits, 0.0, 9.0);
    }

    // Only text parsing uses this, so typed entry stays within the row's limits.
    double clampInto (const ParameterInfo& info, double v) noexcept
    {
        return std::clamp (v, info.minimum.value, info.maximum.value);
    }

    // Integer parameters round halfway cases away from zero, so 2.5 becomes 3. Float values pass
    // through unchanged, including any that are out of range.
    ParameterValue tagged (const ParameterInfo& info, double v) noexcept
    {
        if (info.valueType == VT::Integer)
            return { VT::Integer, std::round (v) };
        return { VT::Float, v };
    }
} // namespace

// Builds one ParameterInfo per catalogue row; the map is filled here and only read afterwards.
KarvellMk2ParamMap::KarvellMk2ParamMap()
{
    for (const auto& d : catalogue)
    {
        ParameterInfo info;
        info.id = d.id;
        info.valueKey = (int32_t) d.id;
        // Keeps the low 16 bits of the id; every catalogued id is below 65536, so the uid equals
        // the id.
        info.uid = (uint16_t) ((uint32_t) d.id & 0xFFFFu);
        info.scope = d.scope;
        info.valueType = d.type;
        info.minimum = converted (d.type, d.minimum);
        info.maximum = converted (d.type, d.maximum);
        info.defaultValue = converted (d.type, d.defaultValue);
        info.taper = d.taper;
        info.decimals = decimalsForStep (d.step);
        info.displayScale = d.scale;
        info.unit = d.unit;
        info.label = d.label;
        // Choice k takes the whole value round(minimum) + k: for Eq1Type (-1 to 11), NONE is -1
        // and PEAKING is 11.
        const long first = std::lround (d.minimum);
        for (size_t k = 0; k < d.choices.count; ++k)
            info.choices.push_back ({ d.choices.texts[k], { VT::Integer, (double) (first + (long) k) } });

        // Because entries are assigned by id, a repeated id would keep only its later row.
        _entries[d.id] = std::move (info);
    }
}

// Ids with no catalogue row, such as PresetFormatVersion or the unit-state codes from 4096 up,
// give null. Callers must check for null before passing the result to the functions below.
const ParameterInfo* KarvellMk2ParamMap::findParameter (int32_t id) const noexcept
{
    const auto found = _entries.find ((KarvellMk2ParamID) id);
    return found != _entries.end() ? &found->second : nullptr;
}

// Turns a 32-bit raw value into a typed one. Integer parameters round to the nearest whole number,
// so 2.6 reads as 3. Float values are widened unchanged and are not clamped to the range.
ParameterValue readRawValue (const ParameterInfo& info, float raw) noexcept
{
    if (info.valueType == VT::Integer)
        return { VT::Integer, std::round ((double) raw) }; // halves away from zero
    return { VT::Float, (double) raw };
}

// Narrows the value back to the 32-bit raw form; Integer values are already whole, and small whole
// numbers convert exactly.
float toRawValue (const ParameterValue& value) noexcept
{
    return (float) value.value;
}

std::string formatValueText (const ParameterInfo& info, const ParameterValue& value)
{
    char format[16];
    // Builds a printf format such as %.1f from the decimals. The doubled percent sign yields a
    // literal one, and the clamp keeps the format within its buffer.
    std::snprintf (format, sizeof (format), "%%.%df", (int) std::clamp (info.decimals, 0, 9));
    char text[512];
    // Scales before printing: BoostDrive 0.5 with scale 100 and 0 decimals prints 50, which the
    // unit turns into 50 %, and EchoDelay 0.375 prints 375 ms.
    std::snprintf (text, sizeof (text), format, info.displayScale * value.value);
    std::string result (text);
    // Rows without a unit, such as Q or the enable switches, get the bare number.
    if (info.unit != nullptr)
    {
        result += ' ';
        result += info.unit;
    }
    return result;
}

// Maps a value to a 0-1 position. Logarithmic rows use a ratio of logs: Eq1Freq 1000 on 20-20000
// gives ln 50 / ln 1000, about 0.566. Linear rows use plain proportion: BoostLevel 0 on -24 to 12
// gives 24 / 36, about 0.667.
double toNormalised (const ParameterInfo& info, const ParameterValue& value) noexcept
{
    const double lo = info.minimum.value, hi = info.maximum.value, v = value.value;
    if (info.taper == Taper::Logarithmic)
        return (std::log (v) - std::log (lo)) / (std::log (hi) - std::log (lo));
    return (v - lo) / (hi - lo);
}

// Inverse of toNormalised: position 0.5 on Eq1Freq gives 20 * sqrt(1000), about 632 Hz. The
// position is not clamped, so positions outside 0-1 give values outside the range. The result is
// then typed, which rounds Integer parameters.
ParameterValue fromNormalised (const ParameterInfo& info, double position) noexcept
{
    const double lo = info.minimum.value, hi = info.maximum.value;
    double v;
    if (info.taper == Taper::Logarithmic)
        v = std::exp (std::log (lo) + position * (std::log (hi) - std::log (lo)));
    else
        v = lo + position * (hi - lo);
    return tagged (info, v);
}

ParameterValue parseValueText (const ParameterInfo& info, const std::string& text)
{
    // The text's leading number is read, so an entry with a trailing unit such as "50 %" still
    // gives 50.
    const double number = juce::String (juce::CharPointer_UTF8 (text.c_str())).getDoubleValue();
    // The text is in display units, so it is divided by the scale before clamping: "50" for
    // BoostDrive becomes 0.5, and "250" clamps to the maximum of 1.
    return tagged (info, clampInto (info, number / info.displayScale));
}

const char* choiceTextFor (const ParameterInfo& info, const ParameterValue& value) noexcept
{
    for (const auto& choice : info.choices)
        if (choice.value.value == std::round (value.value))
            return choice.name.c_str();
    return nullptr;
}

} // namespace KarvellMk2
