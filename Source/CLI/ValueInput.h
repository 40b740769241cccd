#pragma once

// Reads a parameter value typed on the command line, in the units the editor
// shows ("-70 dB", "375 ms", "PLATE", "on"), and writes values back as text.

#include "Catalogue/KarvellMk2ParamMap.h"

#include <string>

namespace KarvellMk2
{
namespace Cli
{

// The value for `text`, converted as the editor's parseValueText does. Unlike
// the editor's knob fields, a script gets an error instead of a silent clamp:
// a value outside the range, a unit that is not the parameter's, no number at
// all, or a fraction for a whole-number parameter is refused with a one-line
// reason in `error`.
bool parseParameterInput (const ParameterInfo& info, const std::string& text, ParameterValue& value, std::string& error);

// The choice name where the parameter has one for the value, else the
// editor's display text ("-70.0 dB").
std::string displayText (const ParameterInfo& info, const ParameterValue& value);

// "-80.0 dB to 0.0 dB", or the choice names joined by ", ".
std::string rangeText (const ParameterInfo& info);

} // namespace Cli
} // namespace KarvellMk2
