#pragma once

// The image pack compiled into the program: the build's own rendered art, or
// a supplied pack (build setting KARVELL_IMAGE_PACK).

#include <cstddef>
#include <cstdint>

namespace KarvellMk2
{

const uint8_t* embeddedImagePackData() noexcept;
size_t embeddedImagePackSize() noexcept;

// The bands of its tall sheets, made from it at build time (UI/PackImageDecoder.h).
const uint8_t* embeddedImagePackBandsData() noexcept;
size_t embeddedImagePackBandsSize() noexcept;

} // namespace KarvellMk2
