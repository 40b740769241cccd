#pragma once

// The link to one unit, for the editor and the command-line tool alike: it
// polls the bus (hidapi, or a bus with the demo unit on it) through the device
// manager, takes the unit's lock, attaches the first matching unit that no
// other program holds (packet I/O, then protocol, handed to the editor
// service) and takes it all down again when the unit leaves or the program ends.
//
// The application owns one, and so does each command-line session. It is a
// class of its own, not part of the application object, so that arrival,
// removal, the unit lock and teardown can be driven in tests without
// starting an application.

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
        // The bus; null: the real one (hidapi). The demo unit's is a VirtualUnitBus.
        std::unique_ptr<Veltrinox::IHIDBus> backend;
        // Where the unit's lock lives. Empty: a real unit, locked on its
        // device node; otherwise the demo unit's store folder, whose lock file
        // stands for the unit.
        std::string lockFolder;
        // How long the reader waits per HID read, and so the longest a
        // teardown waits for it. Short, so that quitting is quick.
        int readTimeoutMs = 200;
        Veltrinox::VeltrinoxProtocol::Options protocol;
        // Run with the unit lock held: right after it is taken, before the
        // unit is attached, and right after the unit is detached, before the
        // lock is released (the demo unit is loaded and saved here). When
        // afterLockTaken returns false, the unit is not attached, the lock is
        // let go at once (without beforeLockReleased) and the hint is Refused
        // with the reason it gave.
        std::function<bool (std::string& whyNot)> afterLockTaken;
        std::function<void()> beforeLockReleased;
        // The tone history handed to the service with each unit it attaches,
        // with the unit's kind (a lock folder: the demo unit). Null: the
        // service's history is left as it is.
        std::shared_ptr<Veltrinox::ToneHistory> history;
    };

    // Why no unit is attached although one is on the bus.
    enum class Hint
    {
        None,
        HeldByAnotherProgram, // the unit lock is taken
        CannotLock,           // the unit lock cannot be taken at all (its folder or node cannot be used)
        Refused,              // afterLockTaken refused the unit (a demo store that cannot be read)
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
    // With HeldByAnotherProgram or CannotLock: the lock's own text, which says
    // who holds the unit where that can be told, or what is wrong with the
    // lock; with Refused, the reason afterLockTaken gave.
    const std::string& getHintText() const noexcept { return _hintText; }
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
    Veltrinox::Result takeLock (Veltrinox::IUSBHIDDevice* device);

    KarvellMk2EditorService& _service;
    Options _options;
    Veltrinox::UnitLock _lock;
    std::unique_ptr<Veltrinox::USBDeviceManager> _deviceManager;
    std::unique_ptr<DeviceConnection> _connection;
    // A unit that arrived while another program held it; tried again on each poll.
    Veltrinox::IUSBHIDDevice* _waitingForLock = nullptr;
    Hint _hint = Hint::None;
    std::string _hintText;
    bool _tornDown = false;
};

} // namespace KarvellMk2
