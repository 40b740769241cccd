#pragma once

// The DSP firmware image built into the editor (build setting
// KARVELL_FIRMWARE_IMAGE); empty when the build carries none.

#include <cstdint>
#include <vector>

namespace KarvellMk2
{

std::vector<uint8_t> embeddedFirmwareImage();

} // namespace KarvellMk2
