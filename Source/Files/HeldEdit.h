#pragma once

// The edit a compare holds while the unit plays the stored preset: kept on
// disk until it is back in the unit, so that quitting, unplugging or a failure
// in between never loses it. One small bundle written safely: the preset
// numbered with its program, and the amp records a preset file leaves out
// (amp data, finishing filter) in an amp-model entry.

#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxResult.h"

#include <juce_core/juce_core.h>

namespace Veltrinox
{

struct HeldEdit
{
    int program = 0; // the stored preset (1-7) the edit was made from
    VeltrinoxData::FullKarvellMk2Preset edit;
};

// $XDG_STATE_HOME/karvell-mk2/held-edit.k2e (without an absolute
// $XDG_STATE_HOME, under ~/.local/state).
juce::File defaultHeldEditFile();

// Replaces `file` safely (the previous one survives any failure); creates its folder.
Result saveHeldEdit (const HeldEdit& held, const juce::File& file);

// "No held edit" when there is no file; "Held edit is damaged" when it cannot be read whole.
Result loadHeldEdit (const juce::File& file, HeldEdit& held);

// Whether every record of `a` is the same as `b`'s, bit for bit.
bool sameRecords (const VeltrinoxData::FullKarvellMk2Preset& a, const VeltrinoxData::FullKarvellMk2Preset& b) noexcept;

} // namespace Veltrinox
