#pragma once

#include <cstdint>

namespace Veltrinox
{

// One opened HID device as the packet I/O sees it: the real one
// (USBDeviceManager::HIDDevice) or a simulated unit.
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
