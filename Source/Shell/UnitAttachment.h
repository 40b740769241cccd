#pragma once

// The editor's link to one unit: it polls the bus through the device
// manager, attaches the first matching unit that no other program holds
// (packet I/O, then protocol, handed to the editor service) and takes it all
// down again when the unit leaves or the editor quits.
//
// The application owns one. It is a class of its own, not part of the
// application object, so that arrival, removal, the unit lock and teardown
// can be driven in tests without starting an application.

#include "Model/KarvellMk2EditorService.h"
#include "Protocol/UnitLock.h"
#include "Protocol/USBDeviceManager.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"

#include <functional>
#include <memory>
#include <string>

namespace KarvellMk2
{

class UnitAttachment final : private Veltrinox::USBDeviceManager::Handler
{
public:
    struct Options
    {
        // The bus; null: the real one (hidapi).
        std::unique_ptr<Veltrinox::IHIDBackend> backend;
        // Where the per-user unit locks live; empty: the user's runtime folder.
        std::string lockFolder;
        // The unit lock's name for a device path; empty: the path itself (as
        // the command-line tool names a real unit).
        std::function<std::string (const std::string& devicePath)> lockNameFor;
        // How long the reader waits per HID read, and so the longest a
        // teardown waits for it. Short, so that quitting is quick.
        int readTimeoutMs = 200;
        Veltrinox::VeltrinoxProtocol::Options protocol;
        // Run with the unit lock held: right after it is taken, before the
        // unit is attached, and right after the unit is detached, before the
        // lock is released (the demo mode loads and saves its unit here).
        std::function<void()> afterLockTaken;
        std::function<void()> beforeLockReleased;
    };

    // Why no unit is attached although one is on the bus.
    enum class Hint
    {
        None,
        HeldByAnotherProgram, // the unit lock is taken
        CannotOpen            // listed, but its device node cannot be opened
    };

    // The service must outlive this object.
    UnitAttachment (KarvellMk2EditorService& service, Options options);
    // Detaches (see beginTeardown), then destroys the connection and the
    // device manager, which closes every device.
    ~UnitAttachment() override;

    UnitAttachment (const UnitAttachment&) = delete;
    UnitAttachment& operator= (const UnitAttachment&) = delete;

    // One look at the bus, and another try at a unit that was held by
    // another program. Message thread.
    void poll();

    // Lets go of the attached unit (service, connection, lock) and attaches
    // the same unit again, as if it had been unplugged and plugged in: the
    // way out of a failed state from the editor's menu. False when no unit
    // is attached or it cannot be taken again. Message thread.
    bool reconnect();

    // The service stops using the unit and any call in flight fails at once,
    // so that destroying the service never waits for a unit that stopped
    // answering. The connection objects stay until destruction.
    void beginTeardown();

    bool isAttached() const noexcept { return _connection != nullptr; }
    Hint getHint() const noexcept { return _hint; }
    Veltrinox::USBDeviceManager& getDeviceManager() noexcept { return *_deviceManager; }

private:
    // Built for an attached unit: packet I/O first, then the protocol on it.
    // Torn down in the reverse order; the device belongs to the manager.
    struct DeviceConnection
    {
        Veltrinox::IUSBHIDDevice* device = nullptr;
        std::unique_ptr<Veltrinox::VeltrinoxUSBPacketIO> packetIO;
        std::shared_ptr<Veltrinox::VeltrinoxProtocol> protocol;
    };

    void deviceArrived (Veltrinox::IUSBHIDDevice* device) override;
    void deviceRemoved (Veltrinox::IUSBHIDDevice* device) override;

    bool tryAttach (Veltrinox::IUSBHIDDevice* device);
    void destroyConnection();
    void releaseLock();
    std::string lockNameOf (Veltrinox::IUSBHIDDevice* device) const;

    KarvellMk2EditorService& _service;
    Options _options;
    Veltrinox::UnitLock _lock;
    std::unique_ptr<Veltrinox::USBDeviceManager> _deviceManager;
    std::unique_ptr<DeviceConnection> _connection;
    // A unit that arrived while another program held it; tried again on each poll.
    Veltrinox::IUSBHIDDevice* _waitingForLock = nullptr;
    Hint _hint = Hint::None;
    bool _tornDown = false;
};

} // namespace KarvellMk2
