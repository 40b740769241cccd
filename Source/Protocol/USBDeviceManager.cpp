/*
 * Finds accepted HID devices through an IHIDBus backend and keeps one ListedDevice per opened
 * device, reporting arrivals and removals to a handler. The hidapi backend lists every HID device
 * and opens one by path. poll() must be called repeatedly: it enumerates, matches open listed
 * devices by path, opens new ones and treats listed devices that were not found as stale.
 * ListedDevice guards its handle with a mutex for write, close and state, while read uses an
 * atomic copy of the handle pointer so it does not queue behind the lock.
 */
#include "USBDeviceManager.h"

#include "VeltrinoxResult.h"

#include <hidapi.h>

#include <algorithm>

namespace Veltrinox
{

namespace
{

class HidapiHandle final : public IHIDBus::OpenDevice
{
public:
    explicit HidapiHandle (hid_device* device) : _device (device) {}
    // The handle's lifetime is the device's open lifetime: destroying it closes the device.
    ~HidapiHandle() override { hid_close (_device); }

    int read (unsigned char* buffer, int length, int timeoutMs) override
    {
        // A negative length is raised to 0 before the size_t conversion, so it cannot become a
        // huge size.
        return hid_read_timeout (_device, buffer, (size_t) std::max (length, 0), timeoutMs);
    }

    int write (const unsigned char* data, int length) override
    {
        return hid_write (_device, data, (size_t) std::max (length, 0));
    }

private:
    hid_device* const _device;
};

class HidapiBackend final : public IHIDBus
{
public:
    HidapiBackend() { hid_init(); } // idempotent; hid_exit is left to process exit

    std::vector<DeviceEntry> enumerate() override
    {
        std::vector<DeviceEntry> entries;
        // Vendor and product 0 list every HID device; poll filters them against the accepted ids.
        hid_device_info* const first = hid_enumerate (0, 0);
        // A null path becomes an empty string; the paths are copied so the entries outlive the
        // freed list.
        for (auto* info = first; info != nullptr; info = info->next)
            entries.push_back ({ info->path != nullptr ? std::string (info->path) : std::string(), info->vendor_id, info->product_id });
        hid_free_enumeration (first);
        return entries;
    }

    std::unique_ptr<OpenDevice> open (const std::string& path) override
    {
        // Returns null on failure, which poll logs and retries on the next poll.
        if (hid_device* device = hid_open_path (path.c_str()))
            return std::make_unique<HidapiHandle> (device);
        return nullptr;
    }
};

} // namespace

std::unique_ptr<IHIDBus> createHidapiBus()
{
    return std::make_unique<HidapiBackend>();
}

//==============================================================================
USBDeviceManager::ListedDevice::ListedDevice (std::unique_ptr<IHIDBus::OpenDevice> handle, const IHIDBus::DeviceEntry& entry)
    : _handle (std::move (handle)), _path (entry.path), _vendorId (entry.vendorId), _productId (entry.productId)
{
    // Mirrors _handle so that read can use it without taking _lock.
    _readHandle.store (_handle.get());
}

USBDeviceManager::ListedDevice::~ListedDevice()
{
    close();
}

int USBDeviceManager::ListedDevice::read (unsigned char* buffer, int length, int timeoutMs)
{
    // No lock: a read waiting for its time-out must not hold up writes. The
    // owner guarantees no read is running when the device is closed.
    auto* handle = _readHandle.load();
    // A closed device reads as an error, like an unplugged one.
    if (handle == nullptr)
        return -1;
    return handle->read (buffer, length, timeoutMs);
}

// What the backend wrote, as hid_write reports it: a short write must reach
// the packet layer, which fails the packet as incomplete.
int USBDeviceManager::ListedDevice::write (const unsigned char* data, int length)
{
    std::lock_guard<std::mutex> hold (_lock);
    if (_handle == nullptr)
        return -1;
    const int written = _handle->write (data, length);
    // Every error becomes -1, while short counts pass through unchanged.
    return written < 0 ? -1 : written;
}

void USBDeviceManager::ListedDevice::close()
{
    std::lock_guard<std::mutex> hold (_lock);
    // Cleared before the handle is destroyed, so a read that loads the pointer afterwards sees
    // null.
    _readHandle.store (nullptr);
    _handle.reset();
}

bool USBDeviceManager::ListedDevice::isOpen() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _handle != nullptr;
}

bool USBDeviceManager::ListedDevice::isRemoved() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _removed;
}

bool USBDeviceManager::ListedDevice::markRemoved()
{
    std::lock_guard<std::mutex> hold (_lock);
    // Returns true only on the first call, so deviceRemoved is sent once per device across all
    // polls.
    if (_removed)
        return false;
    _removed = true;
    return true;
}

//==============================================================================
USBDeviceManager::USBDeviceManager (Handler* handler, std::vector<UsbDeviceId> acceptedIds, std::unique_ptr<IHIDBus> backend)
    : _handler (handler), _acceptedIds (std::move (acceptedIds)), _backend (std::move (backend))
{
}

USBDeviceManager::~USBDeviceManager()
{
    _devices.clear(); // each device closes its handle
}

bool USBDeviceManager::isAccepted (const IHIDBus::DeviceEntry& entry) const
{
    // Both the vendor and the product id must match one accepted pair.
    return std::any_of (_acceptedIds.begin(), _acceptedIds.end(), [&] (const UsbDeviceId& id)
                        { return id.vendorId == entry.vendorId && id.productId == entry.productId; });
}

void USBDeviceManager::poll()
{
    const auto entries = _backend->enumerate();

    std::vector<std::unique_ptr<ListedDevice>> arrivals;
    std::set<std::string> unopened;
    std::vector<ListedDevice*> stale;
    // Every listed device starts out stale, and each one found again is taken off.
    for (auto& device : _devices)
        stale.push_back (device.get());

    for (const auto& entry : entries)
    {
        if (! isAccepted (entry))
            continue;

        // Only open devices match. A closed device with the same path is not matched, so the entry
        // is opened as a new ListedDevice while the closed one stays stale.
        auto known = std::find_if (_devices.begin(), _devices.end(), [&] (const std::unique_ptr<ListedDevice>& device)
                                   { return device->isOpen() && device->getPath() == entry.path; });
        if (known != _devices.end())
        {
            stale.erase (std::remove (stale.begin(), stale.end(), known->get()), stale.end());
            continue;
        }

        // A device that cannot be opened stays off the list and is tried again next poll.
        if (auto handle = _backend->open (entry.path))
        {
            arrivals.push_back (std::make_unique<ListedDevice> (std::move (handle), entry));
        }
        else
        {
            // Warns only when the path also failed on the previous poll's list did not hold it.
            // For example, three failing polls give one warning; once the path opens or
            // disappears, it drops out and a later failure warns again.
            if (_unopenedPaths.count (entry.path) == 0)
                logMessage (LogLevel::Warning,
                            "Karvell Mk2 found at %s but it cannot be opened (permission denied or in use by "
                            "another program); see the README on access to the unit",
                            entry.path.c_str());
            unopened.insert (entry.path);
        }
    }
    // Replaced as a whole, so paths that opened or vanished are forgotten.
    _unopenedPaths = std::move (unopened);

    // Arrivals are appended only after the scan, so stale still holds only earlier devices.
    for (auto& arrival : arrivals)
    {
        _devices.push_back (std::move (arrival));
        if (_handler != nullptr)
            _handler->deviceArrived (_devices.back().get());
    }

    for (auto* device : stale)
    {
        if (device->markRemoved() && _handler != nullptr)
            _handler->deviceRemoved (device);

        // An open device that was removed stays listed until its owner closes it. The next poll
        // finds it stale again; markRemoved then returns false, and the closed device is erased.
        if (! device->isOpen())
            _devices.erase (std::find_if (_devices.begin(), _devices.end(), [&] (const std::unique_ptr<ListedDevice>& d) { return d.get() == device; }));
    }
}

// The pointers stay valid until a poll erases their device.
std::vector<IUSBHIDDevice*> USBDeviceManager::getDevices() const
{
    std::vector<IUSBHIDDevice*> result;
    for (auto& device : _devices)
        result.push_back (device.get());
    return result;
}

} // namespace Veltrinox
