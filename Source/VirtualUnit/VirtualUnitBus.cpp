#include "VirtualUnitBus.h"

namespace KarvellMk2
{

namespace
{
    // One open "device node" of the virtual unit. Closing it closes the unit
    // the way hid_close ends a real connection.
    class VirtualUnitHandle final : public Veltrinox::IHIDBus::OpenDevice
    {
    public:
        explicit VirtualUnitHandle (VirtualUnit& unit) : _unit (unit) {}
        ~VirtualUnitHandle() override { _unit.close(); }

        int read (unsigned char* buffer, int length, int timeoutMs) override { return _unit.read (buffer, length, timeoutMs); }
        int write (const unsigned char* data, int length) override { return _unit.write (data, length); }

    private:
        VirtualUnit& _unit;
    };
}

VirtualUnitBus::VirtualUnitBus (VirtualUnit& unit, std::string path) : _unit (unit), _path (std::move (path)) {}

std::vector<Veltrinox::IHIDBus::DeviceEntry> VirtualUnitBus::enumerate()
{
    if (_unit.isUnplugged())
    {
        // Listed as gone for one poll, so the removal is seen before the unit returns.
        if (_restarts && _sawItLeave)
        {
            _sawItLeave = false;
            _unit.replug();
        }
        else
        {
            _sawItLeave = true;
            return {};
        }
    }
    DeviceEntry entry;
    entry.path = _path;
    entry.vendorId = _unit.getVendorId();
    entry.productId = _unit.getProductId();
    return { entry };
}

std::unique_ptr<Veltrinox::IHIDBus::OpenDevice> VirtualUnitBus::open (const std::string& path)
{
    if (path != _path || _unit.isUnplugged())
        return nullptr;
    // A node opened again after a close starts a fresh conversation.
    _unit.replug();
    ++_opened;
    return std::make_unique<VirtualUnitHandle> (_unit);
}

} // namespace KarvellMk2
