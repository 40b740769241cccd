#pragma once

// Cuts the tall sheets of an image pack (the dial film strips) into bands of
// packBandRows rows, each a PNG of its own, into a second pack that the
// program carries beside the first (made at build time by Tools/ImagePackBands).
// A band holds exactly the 8-bit RGBA rows the program's own decoder reads
// from the sheet, so a sheet put together from its bands is the sheet decoded
// from the top, pixel for pixel. Band k of an entry is named
// "<entry name>#<the entry's data size>#<k>"; see loadImagePackBands.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace KarvellMk2
{

// The bands pack for the pack in [bytes, bytes + size); false (and `error`)
// when the pack has no usable table or a band cannot be written. Entries
// that are no decodable PNG, or no sheet, get no bands.
bool makeImagePackBands (const uint8_t* bytes, size_t size, std::vector<uint8_t>& bands, std::string& error);

} // namespace KarvellMk2
