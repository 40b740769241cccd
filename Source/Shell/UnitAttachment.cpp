#include "UnitAttachment.h"

#include "Protocol/VeltrinoxResult.h"

namespace KarvellMk2
{

using namespace Veltrinox;

UnitAttachment::UnitAttachment (KarvellMk2EditorService& service, Options options)
    : _service (service), _options (std::move (options))
{
    auto backend = _options.backend != nullptr ? std::move (_options.backend) : createHidapiBus();
    _deviceManager = std::make_unique<USBDeviceManager> (static_cast<USBDeviceManager::Handler*> (this),
                                                          USBDeviceManager::karvellMk2Ids(), std::move (backend));
}

UnitAttachment::~UnitAttachment()
{
    beginTeardown();
    destroyConnection();
    _deviceManager.reset(); // closes and deletes every device
    releaseLock();
}

void UnitAttachment::poll()
{
    if (_tornDown)
        return;
    _deviceManager->poll();

    if (_connection == nullptr && _waitingForLock != nullptr)
        tryAttach (_waitingForLock);

    if (_connection == nullptr && _waitingForLock == nullptr)
        _hint = _deviceManager->hasUnopenedMatch() ? Hint::CannotOpen : Hint::None;
}

void UnitAttachment::beginTeardown()
{
    if (_tornDown)
        return;
    _tornDown = true;
    _service.disconnect();
    if (_connection != nullptr && _connection->protocol != nullptr)
        _connection->protocol->close();
}

bool UnitAttachment::reconnect()
{
    if (_tornDown || _connection == nullptr)
        return false;
    logMessage (LogLevel::Info, "Reconnecting the unit");
    // The device itself stays open in the manager; everything built on it
    // goes, in the order of a removal, and is built again.
    auto* device = _connection->device;
    _service.disconnect();
    destroyConnection();
    releaseLock();
    if (tryAttach (device))
        return true;
    _waitingForLock = device; // taken meanwhile by another program: tried on each poll
    return false;
}

void UnitAttachment::deviceArrived (IUSBHIDDevice* device)
{
    // One unit at a time: a second one stays open in the manager, unattached.
    if (_connection != nullptr || _waitingForLock != nullptr)
        return;
    if (! tryAttach (device))
        _waitingForLock = device;
}

void UnitAttachment::deviceRemoved (IUSBHIDDevice* device)
{
    if (device == _waitingForLock)
    {
        _waitingForLock = nullptr;
        _hint = Hint::None;
        _hintText.clear();
    }
    if (_connection != nullptr && _connection->device == device)
    {
        _service.disconnect();
        destroyConnection();
        releaseLock();
    }
    device->close();
}

bool UnitAttachment::tryAttach (IUSBHIDDevice* device)
{
    const Result locked = takeLock (device);
    if (locked.failed())
    {
        const bool held = _lock.getFailure() != UnitLock::Failure::Unusable;
        const Hint hint = held ? Hint::HeldByAnotherProgram : Hint::CannotLock;
        // Said once, not on every poll.
        if (_hint != hint || _hintText != _lock.getFailureText())
            logMessage (LogLevel::Warning, held ? "%s; the editor attaches it once that program ends" : "The unit cannot be attached: %s",
                        _lock.getFailureText().c_str());
        _hint = hint;
        _hintText = _lock.getFailureText();
        return false;
    }

    if (std::string whyNot; _options.afterLockTaken && ! _options.afterLockTaken (whyNot))
    {
        _lock.release(); // nothing was attached: nothing to save either
        if (_hint != Hint::Refused || _hintText != whyNot)
            logMessage (LogLevel::Warning, "The unit cannot be attached: %s", whyNot.c_str());
        _hint = Hint::Refused;
        _hintText = whyNot;
        return false;
    }
    _waitingForLock = nullptr;
    _hint = Hint::None;
    _hintText.clear();
    _connection = std::make_unique<DeviceConnection>();
    _connection->device = device;
    _connection->packetIO = std::make_unique<VeltrinoxUSBPacketIO> (*device, _options.readTimeoutMs);
    _connection->protocol = std::make_shared<VeltrinoxProtocol> (*_connection->packetIO, _options.protocol);
    if (_options.history != nullptr)
        _service.setToneHistory (_options.history, ! _options.lockFolder.empty());
    _service.setProtocol (_connection->protocol);
    return true;
}

void UnitAttachment::destroyConnection()
{
    if (_connection == nullptr)
        return;
    // The service may still hold the protocol inside a call; once closed it
    // never touches the packet I/O again, so the packet I/O may go now.
    if (_connection->protocol != nullptr)
        _connection->protocol->close();
    _connection->protocol.reset();
    _connection->packetIO.reset(); // joins the reader
    _connection.reset();
}

void UnitAttachment::releaseLock()
{
    if (! _lock.isHeld())
        return;
    if (_options.beforeLockReleased)
        _options.beforeLockReleased();
    _lock.release();
}

Result UnitAttachment::takeLock (IUSBHIDDevice* device)
{
    if (! _options.lockFolder.empty())
        return _lock.acquireInFolder (_options.lockFolder);
    auto* hid = dynamic_cast<USBDeviceManager::ListedDevice*> (device);
    return _lock.acquireDeviceNode (hid != nullptr ? hid->getPath() : std::string());
}

} // namespace KarvellMk2
