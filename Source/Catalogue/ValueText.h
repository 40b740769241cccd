#pragma once

// A parameter value as people read and type it ("-70.0 dB", "375 ms",
// "PLATE", "on"), shared by the command-line tool and the editor so that
// both print and accept the same texts.

#include "Catalogue/KarvellMk2ParamMap.h"

#include <string>

namespace KarvellMk2
{

// What a number outside the parameter's range does.
enum class OutOfRange
{
    Refuse, // an error: scripts are told
    Clamp   // the nearest end: the editor's typed values, like its dials
};

// The value for `text`: the number alone or with the parameter's unit, a
// choice by its name, or on/off for a switch. Anything else (a unit that is
// not the parameter's, no number at all, a fraction for a whole-number
// parameter) is refused with a one-line reason in `error`.
bool parseParameterInput (const ParameterInfo& info, const std::string& text, ParameterValue& value, std::string& error,
                          OutOfRange outOfRange = OutOfRange::Refuse);

// The choice name where the parameter has one for the value, else the
// display text ("-70.0 dB").
std::string displayText (const ParameterInfo& info, const ParameterValue& value);

// "-80.0 dB to 0.0 dB", or the choice names joined by ", ".
std::string rangeText (const ParameterInfo& info);

} // namespace KarvellMk2
