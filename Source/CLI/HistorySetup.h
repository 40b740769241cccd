#pragma once

// The tone history as the command-line tool uses it: the per-user folder and
// settings file, read once per run, and whether this command keeps copies.

#include "Cli.h"

#include "Files/ToneHistory.h"

#include <memory>

namespace KarvellMk2
{
namespace Cli
{

// The settings file, read on first use (its warnings go to stderr then, once
// per run, so a batch names a typo once).
const Veltrinox::HistorySettings& historySettings();

// The per-user history, for listing, exporting and putting back: available
// whatever the settings say, so copies kept earlier can still be reached.
std::shared_ptr<Veltrinox::ToneHistory> openToneHistory();

// The history that keeps copies for a unit command, or null when the settings
// turn it off or the command line says --no-history.
std::shared_ptr<Veltrinox::ToneHistory> keepingToneHistory (const GlobalOptions& options);

} // namespace Cli
} // namespace KarvellMk2
