#pragma once

// The stream interfaces of all file code, so that the same code reads files,
// zip entries and in-memory texts; plus small in-memory streams.

#include "VeltrinoxResult.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Veltrinox
{

class IInputStream
{
public:
    virtual ~IInputStream() = default;

    // Reads up to maxBytes into buffer; bytesRead is 0 at the end of input.
    virtual Result read (void* buffer, size_t maxBytes, size_t& bytesRead) = 0;

    virtual bool isExhausted() = 0;
};

class IOutputStream
{
public:
    virtual ~IOutputStream() = default;

    virtual Result write (const void* bytes, size_t count) = 0;
};

// Reads from bytes it does not own.
class MemoryInStream : public IInputStream
{
public:
    MemoryInStream (const void* data, size_t size) noexcept
        : _data (static_cast<const uint8_t*> (data)), _size (size) {}

    Result read (void* buffer, size_t maxBytes, size_t& bytesRead) override;
    bool isExhausted() override { return _position >= _size; }

private:
    const uint8_t* _data;
    size_t _size;
    size_t _position = 0;
};

// Appends to a byte vector it owns.
class MemoryOutStream : public IOutputStream
{
public:
    Result write (const void* bytes, size_t count) override;

    const std::vector<uint8_t>& data() const noexcept { return _data; }
    std::vector<uint8_t>& data() noexcept { return _data; }

private:
    std::vector<uint8_t> _data;
};

} // namespace Veltrinox
