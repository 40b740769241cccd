#pragma once

#include "VirtualUnit/VirtualUnit.h"

namespace KarvellMk2
{
namespace Cli
{

// Fills a new virtual unit the way a unit leaves the shop: default global
// settings, presets with the catalogue's defaults each on its own built-in
// amp model, and amps in the user slots, so every command has something real
// to read, back up and restore.
void fillFactoryContent (VirtualUnit& unit);

} // namespace Cli
} // namespace KarvellMk2
