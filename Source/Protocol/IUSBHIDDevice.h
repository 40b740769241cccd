#pragma once

#include <cstdint>

namespace Veltrinox
{

// One opened HID device as the packet I/O sees it. The programs hand it a
// USBDeviceManager::ListedDevice (whatever bus it was found on); the protocol's
// tests talk to a VirtualUnit directly.
class IUSBHIDDevice
{
public:
    virtual ~IUSBHIDDevice() = default;

    // Reads one input report into `buffer` (without report identifier).
    // Returns the byte count, 0 on time-out, a negative value on error (for
    // example once the device is unplugged or closed). A negative time-out
    // blocks until a report arrives or the device fails.
    virtual int read (unsigned char* buffer, int length, int timeoutMs) = 0;

    // Writes one output report; data[0] is the report identifier. Returns the
    // number of bytes written or a negative value on error.
    virtual int write (const unsigned char* data, int length) = 0;

    // Releases the device; later reads and writes fail. Further calls do nothing.
    virtual void close() = 0;

    virtual uint16_t getVendorId() const = 0;
    virtual uint16_t getProductId() const = 0;
};

} // namespace Veltrinox
