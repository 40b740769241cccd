/*
 * Implements the in-memory streams: reading copies from borrowed bytes and advances a position,
 * writing appends to an owned vector, and both always return success.
 */
#include "VeltrinoxStreams.h"

#include <algorithm>
#include <cstring>

namespace Veltrinox
{

Result MemoryInStream::read (void* buffer, size_t maxBytes, size_t& bytesRead)
{
    // Clamping the position first keeps the subtraction from wrapping; with size 10, position 8
    // and maxBytes 5, two bytes are read.
    bytesRead = std::min (maxBytes, _size - std::min (_position, _size));
    if (bytesRead > 0)
        std::memcpy (buffer, _data + _position, bytesRead);
    _position += bytesRead;
    return Result::success;
}

Result MemoryOutStream::write (const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*> (bytes);
    _data.insert (_data.end(), p, p + count);
    return Result::success;
}

} // namespace Veltrinox
