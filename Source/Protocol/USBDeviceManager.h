#pragma once

#include "IUSBHIDDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Veltrinox
{

struct UsbDeviceId
{
    uint16_t vendorId;
    uint16_t productId;
};

// The bus: the manager's only way to the HID layer, and the one seam where
// anything that is not hidapi plugs in. The demo unit (VirtualUnitBus) plugs
// in here for the editor and the command-line tool alike, and tests put a
// scripted bus here. Production uses createHidapiBus().
class IHIDBus
{
public:
    struct DeviceEntry
    {
        std::string path; // byte string, compared byte for byte
        uint16_t vendorId = 0;
        uint16_t productId = 0;
    };

    // One device opened on the bus: raw reads and writes, nothing more.
    // Destroying it closes it.
    class OpenDevice
    {
    public:
        virtual ~OpenDevice() = default;
        virtual int read (unsigned char* buffer, int length, int timeoutMs) = 0; // as hid_read_timeout
        virtual int write (const unsigned char* data, int length) = 0;           // as hid_write
    };

    virtual ~IHIDBus() = default;

    // Every HID device on the bus, in the platform's order; empty on failure.
    virtual std::vector<DeviceEntry> enumerate() = 0;

    // Null when the device cannot be opened (in use, access denied, gone).
    virtual std::unique_ptr<OpenDevice> open (const std::string& path) = 0;
};

// The USB bus through hidapi (hidraw backend).
std::unique_ptr<IHIDBus> createHidapiBus();

// Finds accepted units on the bus. The application calls `poll` once a second
// on the message thread; arrivals of a poll are reported before its removals.
class USBDeviceManager
{
public:
    class Handler
    {
    public:
        virtual ~Handler() = default;
        virtual void deviceArrived (IUSBHIDDevice* device) = 0;
        // The handler is expected to close the device here (after destroying
        // everything that reads from it); a closed device is dropped and
        // destroyed right after this call, in the same poll.
        virtual void deviceRemoved (IUSBHIDDevice* device) = 0;
    };

    // A device the manager lists: the bus's open device with its path and its
    // removal, as the packet I/O sees it (IUSBHIDDevice). `read` takes no
    // lock, so a read waiting for its time-out never blocks `write` or
    // `close`; the owner must make sure no read is running when it closes the
    // device (the application destroys the packet I/O, which joins its
    // reader, first).
    class ListedDevice final : public IUSBHIDDevice
    {
    public:
        ListedDevice (std::unique_ptr<IHIDBus::OpenDevice> handle, const IHIDBus::DeviceEntry& entry);
        ~ListedDevice() override;

        int read (unsigned char* buffer, int length, int timeoutMs) override;
        int write (const unsigned char* data, int length) override; // bytes written, as the backend reports; -1 on failure or once closed
        void close() override;
        uint16_t getVendorId() const override { return _vendorId; }
        uint16_t getProductId() const override { return _productId; }

        const std::string& getPath() const { return _path; }
        bool isOpen() const;
        bool isRemoved() const;

    private:
        friend class USBDeviceManager;
        bool markRemoved(); // true when it was not yet marked

        std::unique_ptr<IHIDBus::OpenDevice> _handle; // owned; released by close under _lock
        // Lock-free view of _handle for read, which must not wait for a write.
        std::atomic<IHIDBus::OpenDevice*> _readHandle { nullptr };
        const std::string _path;
        bool _removed = false;
        mutable std::mutex _lock; // guards _handle and _removed; innermost: write takes it inside the packet I/O's lock
        const uint16_t _vendorId;
        const uint16_t _productId;
    };

    // The accepted list of the Karvell Mk2, in this order.
    static std::vector<UsbDeviceId> karvellMk2Ids() { return { { 0x04D8, 0x003F }, { 0x04D8, 0x003C } }; }

    // Nothing is enumerated until the first poll. `handler` may be null.
    USBDeviceManager (Handler* handler, std::vector<UsbDeviceId> acceptedIds,
                      std::unique_ptr<IHIDBus> backend = createHidapiBus());

    // Destroys (and so closes) every listed device.
    ~USBDeviceManager();

    USBDeviceManager (const USBDeviceManager&) = delete;
    USBDeviceManager& operator= (const USBDeviceManager&) = delete;

    // One comparison of the list with the bus. Message thread only.
    void poll();

    // The listed devices in the order they were opened (message thread only).
    std::vector<IUSBHIDDevice*> getDevices() const;

    // True while an accepted unit of the last poll could not be opened: on
    // Linux most often the device node's permissions, or another program
    // holding it. Lets the editor say why nothing connects. Message thread only.
    bool hasUnopenedMatch() const { return ! _unopenedPaths.empty(); }

private:
    bool isAccepted (const IHIDBus::DeviceEntry& entry) const;

    Handler* const _handler;
    const std::vector<UsbDeviceId> _acceptedIds;
    std::unique_ptr<IHIDBus> _backend;
    std::vector<std::unique_ptr<ListedDevice>> _devices;
    // Accepted paths that failed to open in the last poll. A path is warned
    // about when it enters the set, so a unit retried every second is
    // reported once, and again only after it opened or left in between.
    std::set<std::string> _unopenedPaths;
};

} // namespace Veltrinox
