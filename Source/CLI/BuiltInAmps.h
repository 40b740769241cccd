#pragma once

// The built-in amp models as the command line uses them: display names for
// the list (cheap: nothing parsed) and the parsed table for the commands that
// send or attach amp data (parsed once, on first use).

#include "Catalogue/AmpModelTable.h"

#include <string>

namespace KarvellMk2
{
namespace Cli
{

// Position 0-25; empty outside.
std::string builtInAmpName (int position);

// Parses the embedded amp-model files on the first call.
const AmpModelTable& builtInAmpModels();

// Position 0-25 for a name (any letter case) or a 1-based position text; -1 for none.
int findBuiltInAmp (const std::string& text);

} // namespace Cli
} // namespace KarvellMk2
