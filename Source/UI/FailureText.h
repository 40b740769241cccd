#pragma once

// The text a person sees for a failed Result.

#include "Protocol/VeltrinoxResult.h"

#include <juce_core/juce_core.h>

#include <cstring>

namespace KarvellMk2
{

// A failure's message is its unformatted text (the formatted one is in the
// log): one with placeholders would show them, so `otherwise` stands in.
inline juce::String failureText (const Veltrinox::Result& result, const juce::String& otherwise)
{
    const char* message = result.messageOrEmpty();
    if (*message == 0 || std::strchr (message, '%') != nullptr)
        return otherwise;
    return juce::String::fromUTF8 (message);
}

} // namespace KarvellMk2
