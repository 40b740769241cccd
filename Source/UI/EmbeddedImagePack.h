#pragma once

// The image pack compiled into the program: the build's own rendered art, or
// a supplied pack (build setting KARVELL_IMAGE_PACK).

#include <cstddef>
#include <cstdint>

namespace KarvellMk2
{

const uint8_t* embeddedImagePackData() noexcept;
size_t embeddedImagePackSize() noexcept;

} // namespace KarvellMk2
