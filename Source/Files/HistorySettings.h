#pragma once

// The history's switches and bounds, shared by the editor and the
// command-line tool: one small text file, "history.conf" in
// $XDG_CONFIG_HOME/karvell-mk2/ (default ~/.config/karvell-mk2/), with one
// "key = value" per line and "#" comments:
//
//   history = on              # keep snapshots before overwrites (on/off)
//   daily-snapshot = on       # a whole-unit snapshot on the first attach of a day
//   max-snapshots = 500       # keep at most this many
//   max-megabytes = 200       # and at most this much on disk
//
// A missing file means the defaults; an unknown key or a bad value is
// skipped with a warning and its default kept, so a typo never turns the
// history off.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Veltrinox
{

struct HistorySettings
{
    bool enabled = true;
    bool dailySnapshot = true;
    int maxSnapshots = 500;
    int64_t maxBytes = int64_t (200) * 1024 * 1024;

    static juce::File defaultFile();

    // `warnings` (optional) receives one line per skipped line.
    static HistorySettings load (const juce::File& file, std::vector<std::string>* warnings = nullptr);
};

} // namespace Veltrinox
