#pragma once

// The per-user base folders every program of ours keeps its files under,
// by the desktop's base-directory rules: the variable's value when it is an
// absolute path (relative values are ignored), else the usual folder under
// the home (HOME, else the password database, else /tmp).

#include <juce_core/juce_core.h>

namespace Veltrinox
{

enum class UserFolder
{
    Config, // $XDG_CONFIG_HOME, ~/.config
    Data,   // $XDG_DATA_HOME,   ~/.local/share
    State   // $XDG_STATE_HOME,  ~/.local/state
};

// The base folder itself plus "karvell-mk2": where this product's files go.
juce::File productFolder (UserFolder kind);

} // namespace Veltrinox
