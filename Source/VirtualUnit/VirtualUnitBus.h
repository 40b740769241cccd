#pragma once

// A USB bus with one virtual unit on it, behind the device manager's bus
// seam: the demo mode and the tests attach the unit through exactly the path
// a real unit takes (poll, arrival, removal), and unplugging or replugging
// the unit shows up as a removal or an arrival on the next poll.

#include "VirtualUnit.h"

#include "Protocol/USBDeviceManager.h"

#include <atomic>
#include <memory>
#include <string>

namespace KarvellMk2
{

class VirtualUnitBus final : public Veltrinox::IHIDBus
{
public:
    // The unit must outlive the bus and every handle it opened.
    explicit VirtualUnitBus (VirtualUnit& unit, std::string path = "virtual-unit");

    // With this on, a unit that left the bus after a firmware stream (see
    // VirtualUnit::restartAfterFirmware) comes back on the poll after the one
    // that saw it leave, as a unit does after its restart.
    void setRestartsAfterLeaving (bool restarts) noexcept { _restarts = restarts; }

    std::vector<DeviceEntry> enumerate() override;
    std::unique_ptr<OpenDevice> open (const std::string& path) override;

    // How many handles were opened in all.
    int getOpenCount() const noexcept { return _opened.load(); }

private:
    VirtualUnit& _unit;
    const std::string _path;
    std::atomic<bool> _restarts { false };
    bool _sawItLeave = false; // message thread only (poll)
    std::atomic<int> _opened { 0 };
};

} // namespace KarvellMk2
