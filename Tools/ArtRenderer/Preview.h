#pragma once

// The images at their places on the panel, as the editor shows them.

#include <juce_graphics/juce_graphics.h>

#include <map>

namespace KarvellMk2::Art
{
using namespace juce;

// page: 0 an effect section, 1 the footswitch page, 2 the about page.
Image composePreview (const std::map<String, Image>& art, int page);
} // namespace KarvellMk2::Art
