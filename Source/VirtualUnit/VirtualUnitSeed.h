#pragma once

// Fills a virtual unit with what a unit fresh from the factory holds, so the
// demo mode, the command-line tool and the tests see real content: presets
// built from the catalogue's defaults through the record codecs, amp names and
// ids from the amp-model table, cabinet names, globals, versions and status.

#include "VirtualUnit.h"

#include "Protocol/VeltrinoxData.h"

namespace KarvellMk2
{

class AmpModelTable;

// Versions of a unit that the editor accepts without a firmware update.
constexpr std::array<uint8_t, 3> seededSystemVersion { 4, 1, 0 };
constexpr std::array<uint8_t, 3> seededDspVersion { 4, 2, 0 };

// Overwrites every record, the versions, the status and the current program
// (1). With a table holding amp-model records, their amp data and finishing
// filters and display names are used; otherwise names of our own.
void seedVirtualUnit (VirtualUnit& unit, const AmpModelTable* ampModels = nullptr);

// The preset that seedVirtualUnit stores at `presetNumber` (0-7).
Veltrinox::VeltrinoxData::FullKarvellMk2Preset seededPreset (int presetNumber, const AmpModelTable* ampModels = nullptr);

} // namespace KarvellMk2
