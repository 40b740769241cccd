#include "VeltrinoxUSBPacketIO.h"

#include <cstring>

namespace Veltrinox
{

VeltrinoxUSBPacketIO::VeltrinoxUSBPacketIO (IUSBHIDDevice& device, int readTimeoutMs)
    : _device (device), _readTimeoutMs (readTimeoutMs)
{
    std::unique_lock<std::mutex> lock (_lock);
    if (! _running.load())
    {
        _running.store (true);
        _reader = std::thread ([this] { readerLoop(); });
        // Without this wait a protocol built right away would start out
        // Disconnected and refuse requests until the thread got going.
        _started.wait (lock, [this] { return _state != Disconnected; });
    }
}

VeltrinoxUSBPacketIO::~VeltrinoxUSBPacketIO()
{
    {
        std::lock_guard<std::mutex> hold (_lock);
        _running.store (false);
    }
    if (_reader.joinable())
        _reader.join();
}

Result VeltrinoxUSBPacketIO::setHandler (Handler* handler)
{
    // Taking the delivery lock here is what makes a removed handler safe to
    // destroy as soon as this returns.
    std::lock_guard<std::mutex> hold (_lock);
    _handler = handler;
    if (_handler != nullptr)
        _handler->connectionStateChanged (_state);
    return Result::success;
}

Result VeltrinoxUSBPacketIO::sendPacket (const unsigned char* data, int length)
{
    if (length < 0 || length + 1 > reportSize + 1)
        return VELTRINOX_FAIL ("Packet too large");

    unsigned char report[reportSize + 1] {};
    if (length > 0)
        std::memcpy (report + 1, data, (size_t) length);

    int written;
    {
        std::lock_guard<std::mutex> hold (_lock);
        written = _device.write (report, length + 1);
    }

    if (written < 0)
        return VELTRINOX_FAIL ("hid_write failed with %d", written);
    if (written < length + 1)
        return VELTRINOX_FAIL ("hid_write incomplete");
    return Result::success;
}

ConnectionState VeltrinoxUSBPacketIO::getState() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _state;
}

void VeltrinoxUSBPacketIO::notifyState (ConnectionState newState)
{
    _state = newState;
    if (_handler != nullptr)
        _handler->connectionStateChanged (newState);
}

void VeltrinoxUSBPacketIO::readerLoop()
{
    {
        std::lock_guard<std::mutex> hold (_lock);
        notifyState (Connected);
        _started.notify_all();
    }

    unsigned char buffer[reportSize];
    while (_running.load())
    {
        // Cleared each time so that a short report never shows an older one's bytes.
        std::memset (buffer, 0, sizeof (buffer));
        const int count = _device.read (buffer, reportSize, _readTimeoutMs);

        if (count < 0)
        {
            VELTRINOX_FAIL ("HID read error: %d", count);
            std::lock_guard<std::mutex> hold (_lock);
            notifyState (Error);
            _running.store (false);
            return; // stays Error: the packet I/O is dead from here on
        }

        if (count == 0)
            continue;

        std::lock_guard<std::mutex> hold (_lock);
        if (_handler != nullptr)
            _handler->packetReceived (buffer, (unsigned) count);
    }

    std::lock_guard<std::mutex> hold (_lock);
    notifyState (Disconnected);
}

} // namespace Veltrinox
