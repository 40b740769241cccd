#pragma once

// Text from outside (names read from a unit, file and zip-entry names, a
// server's reply, words of a batch, error texts that quote them) may hold
// bytes a terminal acts on: an escape sequence can move the cursor, rewrite
// what was printed before, or retitle the window. Everything such text passes
// through on its way to a terminal or the log is cleaned here, in one place.

#include <cstddef>
#include <string>
#include <string_view>

namespace Veltrinox
{

// Reads `text` as UTF-8 and replaces every C0 control character (tab and line
// feed too), DEL, every C1 control character (U+0080..U+009F) and every byte
// that is not part of a well-formed UTF-8 sequence (overlong forms, surrogates
// and values above U+10FFFF included) with '?'. Every other character is kept
// as it is.
std::string cleanText (std::string_view text);

// The same in place, for fixed buffers (the log): the cleaned text is never
// longer than the original. Returns its length; a terminating zero is
// written when there is room for it.
size_t cleanTextInPlace (char* text, size_t length) noexcept;

} // namespace Veltrinox
