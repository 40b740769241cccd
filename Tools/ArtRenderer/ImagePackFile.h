#pragma once

// The image pack's file format: writing, checking, and the PNG files beside it.

#include <juce_graphics/juce_graphics.h>

#include <utility>
#include <vector>

namespace KarvellMk2::Art
{
using namespace juce;

// The pack of (entry name, PNG data) in this order.
MemoryBlock buildPack (const std::vector<std::pair<String, MemoryBlock>>& entries);
// Checks a pack the way the editor reads it, plus what the art must be: each
// image present once and decodable at its size. Returns the problems found.
StringArray verifyPack (const MemoryBlock& pack);
MemoryBlock encodePng (const Image& image);
// Writes through a temporary beside the target.
bool writeFileSafely (const File& file, const void* data, size_t size);
} // namespace KarvellMk2::Art
