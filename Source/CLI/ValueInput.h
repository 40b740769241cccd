#pragma once

// Reads a parameter value typed on the command line, in the units the editor
// shows ("-70 dB", "375 ms", "PLATE", "on"), and writes values back as text.
// The texts themselves are the catalogue's, shared with the editor.

#include "Catalogue/ValueText.h"

#include <string>

namespace KarvellMk2
{
namespace Cli
{

// Unlike the editor's typed values, a script gets an error instead of a
// silent clamp (the default, OutOfRange::Refuse): a value outside the range
// is refused too.
using KarvellMk2::parseParameterInput;
using KarvellMk2::displayText;
using KarvellMk2::rangeText;

} // namespace Cli
} // namespace KarvellMk2
