#pragma once

// The parameter catalogue: every parameter the editor shows or changes, its
// value store, range, default, display rules and named choices, and the
// conversions between values, display text and knob positions.

#include "KarvellMk2ParamID.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace KarvellMk2
{

// Which value store holds a parameter.
enum class ParameterScope : int32_t
{
    Preset = 0,
    Globals = 1,
    Status = 2
};

enum class ValueType : int32_t
{
    Integer = 0,
    Float = 1
};

// Knob law.
enum class Taper : int32_t
{
    Stepped = 0,
    Linear = 1,
    Logarithmic = 2
};

// A typed value in the parameter's own units (seconds, dB, Hz, fraction, choice value).
// Declared here rather than inside the map so that ParameterInfo can hold it;
// KarvellMk2ParamMap::ParameterValue names the same type.
struct ParameterValue
{
    ValueType type = ValueType::Float;
    double value = 0.0;

    bool operator== (const ParameterValue& other) const noexcept { return type == other.type && value == other.value; }
    bool operator!= (const ParameterValue& other) const noexcept { return ! (*this == other); }
};

struct ChoiceOption
{
    std::string name;      // the exact choice text
    ParameterValue value;  // tagged Integer
};

// The descriptor of one parameter, held by value in the map.
struct ParameterInfo
{
    KarvellMk2ParamID id = BoostEnable;
    int32_t valueKey = 0;   // key of the value store (equals id)
    uint16_t uid = 0;       // identifier sent to the unit (low 16 bits of id)
    ParameterScope scope = ParameterScope::Preset;
    ValueType valueType = ValueType::Integer;
    ParameterValue minimum, maximum, defaultValue; // each tagged with valueType
    Taper taper = Taper::Stepped;
    int32_t decimals = 0;       // digits after the point in display text, 0-9
    double displayScale = 1.0;  // 100 for percent, 1000 for milliseconds
    const char* unit = nullptr; // unit suffix, or nullptr for none (static text)
    const char* label = nullptr; // panel label, or nullptr when the panel shows none (static text)
    std::vector<ChoiceOption> choices; // empty unless the parameter has named choices
};

// The ordered map of the 103 catalogued parameters. Built once from the
// static catalogue and read-only afterwards, so it may be read from any thread.
class KarvellMk2ParamMap
{
public:
    using ParameterValue = KarvellMk2::ParameterValue;
    using Map = std::map<KarvellMk2ParamID, ParameterInfo>;

    KarvellMk2ParamMap();

    // Null when the identifier is not catalogued (238, 4096-4101, anything else).
    const ParameterInfo* findParameter (int32_t id) const noexcept;

    const Map& entries() const noexcept { return _entries; }
    size_t size() const noexcept { return _entries.size(); }

private:
    Map _entries;
};

// Number of catalogue entries (and entries of every KarvellMk2ParamMap).
constexpr size_t catalogueSize = 103;

// Reads a raw stored float as the parameter's value: Integer parameters are
// rounded to the nearest integer, halves away from zero; Float ones widened.
ParameterValue readRawValue (const ParameterInfo& info, float raw) noexcept;

// Narrows a value to the raw form of records, the wire and the value stores.
float toRawValue (const ParameterValue& value) noexcept;

// "%.<decimals>f" of displayScale * value, then " <unit>" if the parameter has one.
std::string formatValueText (const ParameterInfo& info, const ParameterValue& value);

// Knob position 0-1 (logarithmic or linear by the parameter's taper).
double toNormalised (const ParameterInfo& info, const ParameterValue& value) noexcept;

// The value at a knob position. Integer parameters are rounded to whole
// values, halves away from zero; the result is tagged with the parameter's type.
ParameterValue fromNormalised (const ParameterInfo& info, double position) noexcept;

// Reads the text's leading number the way juce::String::getDoubleValue does
// (no number reads as 0), divides by displayScale and clamps into the range.
// Tagged with the parameter's type.
ParameterValue parseValueText (const ParameterInfo& info, const std::string& text);

// The choice text for a value, or nullptr when the value names no choice.
const char* choiceTextFor (const ParameterInfo& info, const ParameterValue& value) noexcept;

} // namespace KarvellMk2
