/*
 * Turns typed text into parameter values and values back into readable text. parseParameterInput
 * tries choice names first, then on/off words for switches, then a plain decimal number with an
 * optional unit. It checks the number's range and, for integer parameters, that it is whole, then
 * hands the text to parseValueText for the scaled, clamped result. displayText prefers a choice
 * name over the formatted number, and rangeText describes the accepted inputs for error messages.
 */
#include "ValueText.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace KarvellMk2
{

namespace
{
    std::string trimmed (const std::string& text)
    {
        size_t begin = 0, end = text.size();
        while (begin < end && std::isspace ((unsigned char) text[begin]))
            ++begin;
        while (end > begin && std::isspace ((unsigned char) text[end - 1]))
            --end;
        return text.substr (begin, end - begin);
    }

    // Lower case without spaces, so "dB", "db" and ": 1" / ":1" compare equal.
    std::string folded (const std::string& text)
    {
        std::string out;
        for (char c : text)
            if (! std::isspace ((unsigned char) c))
                out += (char) std::tolower ((unsigned char) c);
        return out;
    }

    // A switch here is an integer parameter ranging exactly 0 to 1 with no choices and no unit, so
    // it accepts on/off words and gets the "off/on" range text.
    bool isSwitch (const ParameterInfo& info)
    {
        return info.choices.empty() && info.unit == nullptr && info.valueType == ValueType::Integer
               && info.minimum.value == 0.0 && info.maximum.value == 1.0;
    }
}

bool parseParameterInput (const ParameterInfo& info, const std::string& rawText, ParameterValue& value, std::string& error,
                          OutOfRange outOfRange)
{
    const std::string text = trimmed (rawText);
    const std::string key = folded (text);

    // Choice names are matched with case and spaces folded away, so "plate" selects "PLATE". A
    // matching name wins even if it looks like a number.
    for (const auto& choice : info.choices)
    {
        if (folded (choice.name) == key)
        {
            value = choice.value;
            return true;
        }
    }

    if (isSwitch (info))
    {
        if (key == "on" || key == "true" || key == "yes")
        {
            value = { ValueType::Integer, 1.0 };
            return true;
        }
        if (key == "off" || key == "false" || key == "no")
        {
            value = { ValueType::Integer, 0.0 };
            return true;
        }
    }

    // Plain decimal numbers only: strtod would also take "nan", "inf" and hex.
    size_t start = (! text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    // After an optional sign, the first character must be a digit or a point. This refuses empty
    // text, words, "nan" and "inf" before strtod could read them.
    if (start >= text.size() || ! (std::isdigit ((unsigned char) text[start]) || text[start] == '.'))
    {
        error = "Not a value for " + std::string (info.choices.empty() ? "this parameter" : "this parameter (one of " + rangeText (info) + ")")
                + ": '" + text + "'";
        return false;
    }
    // The alphanumeric run is scanned for an x to refuse hex input such as "0x10", which strtod
    // would otherwise accept. Exponents like "1e3" still pass.
    for (size_t i = start; i < text.size() && (std::isalnum ((unsigned char) text[i]) || text[i] == '.'); ++i)
    {
        if (text[i] == 'x' || text[i] == 'X')
        {
            error = "Not a value for this parameter: '" + text + "'";
            return false;
        }
    }

    char* end = nullptr;
    const double number = std::strtod (text.c_str(), &end);
    // This is whatever follows the number, folded. For "375 ms" it is "ms", which must equal the
    // parameter's folded unit.
    const std::string suffix = folded (end);
    if (! suffix.empty() && (info.unit == nullptr || suffix != folded (info.unit)))
    {
        error = "Unknown unit '" + trimmed (end) + "'"
                + (info.unit != nullptr ? " (this parameter takes " + std::string (info.unit) + ")" : " (this parameter has no unit)");
        return false;
    }

    const double scaled = number / info.displayScale;
    const double lo = info.minimum.value, hi = info.maximum.value;
    // The slack scales with the range width. For a 0 to 1 range it is 1e-9, so a typed "100.0"
    // that divides to a hair over 1.0 still counts as in range.
    const double slack = 1e-9 * std::max (1.0, hi - lo); // the display scale's own rounding
    const bool outside = scaled < lo - slack || scaled > hi + slack;
    if (! std::isfinite (scaled) || (outside && outOfRange == OutOfRange::Refuse))
    {
        error = "Value out of range: '" + text + "' (allowed: " + rangeText (info) + ")";
        return false;
    }
    // Only in-range values are checked for wholeness. Out-of-range values that get this far are
    // under Clamp and land on a range end.
    if (! outside && info.valueType == ValueType::Integer && std::fabs (scaled - std::round (scaled)) > 1e-9)
    {
        error = "Not a whole number: '" + text + "'";
        return false;
    }

    // The full text is parsed again. parseValueText reads the leading number, divides it by
    // displayScale and clamps it, so "375 ms" with displayScale 1000 becomes 0.375.
    value = parseValueText (info, text);
    return true;
}

std::string displayText (const ParameterInfo& info, const ParameterValue& value)
{
    // A choice name takes priority, so a value naming a choice never shows as a bare number.
    if (const char* choice = choiceTextFor (info, value))
        return choice;
    return formatValueText (info, value);
}

std::string rangeText (const ParameterInfo& info)
{
    if (! info.choices.empty())
    {
        std::string names;
        for (const auto& choice : info.choices)
            names += (names.empty() ? "" : ", ") + choice.name;
        return names;
    }
    // Switches get a fixed description instead of the formatted ends, which would read "0 to 1".
    if (isSwitch (info))
        return "0 to 1 (off/on)";
    return formatValueText (info, info.minimum) + " to " + formatValueText (info, info.maximum);
}

} // namespace KarvellMk2
