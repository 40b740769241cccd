#include "UnitSession.h"

#include "Commands.h"
#include "BuiltInAmps.h"

#include "VirtualUnit/VirtualUnitSeed.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace KarvellMk2
{
namespace Cli
{

using namespace Veltrinox;

namespace
{
    // The packet reader's time-out bounds how long tearing down takes; a
    // command-line tool should exit promptly. The virtual unit answers at
    // once, so its reader can look much more often at no cost.
    constexpr int readTimeoutMs = 200;
    constexpr int virtualReadTimeoutMs = 5;

    // A virtual unit answers at once: none of the hardware's pauses apply.
    KarvellMk2EditorService::Timings virtualTimings()
    {
        KarvellMk2EditorService::Timings t;
        t.refreshPauseMs = 0;
        t.reconnectPollMs = 10;
        t.reconnectTimeoutMs = 5000;
        t.readyPauseMs = 0;
        return t;
    }

    void sleepMs (int ms)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (ms));
    }

    constexpr const char* disconnectedCause = "the unit was disconnected";
}

std::string virtualUnitFolder (const GlobalOptions& options)
{
    return options.virtualUnitState.empty() ? defaultVirtualUnitFolder() : options.virtualUnitState;
}

// Stands between the packet I/O and the virtual unit and pulls the unit off
// the bus in the middle of reading one record, as when a cable is pulled
// during a transfer: the unit takes the request and the first chunk
// acknowledgement, and is gone when the next packet is sent, so that write
// fails while the reader's pending read fails too, in no particular order.
class UnitSession::UnplugWatch final : public IUSBHIDDevice
{
public:
    UnplugWatch (VirtualUnit& unit, SegmentType type, int index) : _unit (unit), _type (type), _index (index) {}

    int read (unsigned char* buffer, int length, int timeoutMs) override { return _unit.read (buffer, length, timeoutMs); }

    int write (const unsigned char* data, int length) override
    {
        // data[0] is the report id; then code, payload length, payload (type, index low, index high, ...).
        if (_packetsLeft < 0 && length >= 6 && data[1] == PacketCode::READ_REQUEST && data[3] == (uint8_t) _type
            && (data[4] | data[5] << 8) == _index)
            _packetsLeft = 3;
        if (_packetsLeft > 0 && --_packetsLeft == 0)
            _unit.unplug(); // this write now fails like any other to a unit that left
        return _unit.write (data, length);
    }

    void close() override { _unit.close(); }
    uint16_t getVendorId() const override { return _unit.getVendorId(); }
    uint16_t getProductId() const override { return _unit.getProductId(); }

private:
    VirtualUnit& _unit;
    const SegmentType _type;
    const int _index;
    int _packetsLeft = -1; // -1: not yet seen; written on the sending thread only
};

UnitSession::UnitSession (const GlobalOptions& options)
    : _options (options)
{
}

UnitSession::~UnitSession()
{
    _script.reset(); // it plays on the virtual unit, which goes below
    detach();
    if (_virtualUnit != nullptr) // with --verbose: what the conversation cost (benchmarks count exchanges)
        logMessage (LogLevel::Debug, "Demo unit: %zu packets received, %zu of them parameter changes (not answered)",
                    _virtualUnit->getReceivedPacketCount(), _virtualUnit->getReceivedParameters().size());
    _service.reset();
    saveVirtualUnit(); // every conversation has ended: the records are final
    _lock.release();
    _deviceManager.reset();
    _unplugWatch.reset();
    _virtualUnit.reset();
}

int UnitSession::open (bool allowOldFirmware)
{
    const UnitVersionInfo required = KarvellMk2EditorService::editorRequiredVersions();
    _service = std::make_unique<KarvellMk2EditorService> (&required, _options.virtualUnit ? virtualTimings()
                                                                                           : KarvellMk2EditorService::Timings());
    const int found = _options.virtualUnit ? openVirtualUnit() : openHardwareUnit();
    if (found != exitSuccess)
        return found;
    attach (*_device);
    return waitForRefresh (allowOldFirmware);
}

int UnitSession::openVirtualUnit()
{
    // Parsed before anything is touched: a wrong spelling is a usage error.
    SegmentType unplugType = SegmentType::Globals;
    int unplugIndex = -1;
    if (const std::string& unplugAt = _options.virtualUnitUnplug; ! unplugAt.empty())
    {
        const auto colon = unplugAt.find (':');
        const std::string kind = unplugAt.substr (0, colon);
        bool known = false;
        for (const auto& record : virtualUnitRecordKinds)
            if (kind == record.name)
            {
                unplugType = record.type;
                known = true;
            }
        if (! known || colon == std::string::npos || ! parseIndex (unplugAt.substr (colon + 1), 0, 7, unplugIndex))
            return usageError (nullptr, "--virtual-unit-unplug takes RECORD:INDEX, for example ampdata:3");
    }

    std::string error;
    if (! _options.virtualUnitScript.empty())
    {
        _script = std::make_unique<VirtualUnitScript>();
        if (! _script->load (_options.virtualUnitScript, error))
            return usageError (nullptr, "--virtual-unit-script: " + error);
    }

    auto store = std::make_unique<VirtualUnitStore> (virtualUnitFolder (_options));

    // Two programs on one demo unit would overwrite each other's records.
    if (_lock.acquireInFolder (store->getFolder()).failed())
        return fail (exitFailure, _lock.getFailureText());

    _virtualUnit = std::make_unique<VirtualUnit>();
    if (! store->load (*_virtualUnit, &builtInAmpModels(), error))
        return fail (exitFailure, error);
    _store = std::move (store);
    _virtualUnit->setReplyLatency (std::chrono::microseconds (_options.virtualUnitLatencyUs));

    _device = _virtualUnit.get();
    if (unplugIndex >= 0)
    {
        _unplugWatch = std::make_unique<UnplugWatch> (*_virtualUnit, unplugType, unplugIndex);
        _device = _unplugWatch.get();
    }
    return exitSuccess;
}

int UnitSession::openHardwareUnit()
{
    _deviceManager = std::make_unique<USBDeviceManager> (static_cast<USBDeviceManager::Handler*> (this), USBDeviceManager::karvellMk2Ids());

    // A unit plugged in a moment ago may not be listed on the first look.
    for (int attempt = 0; attempt < 3 && _device == nullptr; ++attempt)
    {
        if (attempt > 0)
            sleepMs (150);
        _deviceManager->poll();
    }

    if (_device == nullptr)
    {
        // Listed but not opened: most often the device node's permissions.
        const auto ids = USBDeviceManager::karvellMk2Ids();
        for (const auto& entry : createHidapiBackend()->enumerate())
            for (const auto& id : ids)
                if (entry.vendorId == id.vendorId && entry.productId == id.productId)
                    return fail (exitFailure, "Found a Karvell Mk2 at " + entry.path
                                                  + " but cannot open it (check the device's permissions)");
        return fail (exitNoUnit, "No Karvell Mk2 found on USB (try --virtual-unit to work without one)");
    }

    auto* hid = dynamic_cast<USBDeviceManager::HIDDevice*> (_device);
    if (_lock.acquireDeviceNode (hid != nullptr ? hid->getPath() : std::string()).failed())
    {
        _device = nullptr; // never touched: the other program keeps talking to it
        return fail (exitFailure, _lock.getFailureText());
    }
    return exitSuccess;
}

void UnitSession::deviceArrived (IUSBHIDDevice* device)
{
    if (_device == nullptr)
        _device = device;
}

void UnitSession::deviceRemoved (IUSBHIDDevice* device)
{
    if (device != _device)
        return;
    detach();
    device->close();
    _device = nullptr;
}

void UnitSession::attach (IUSBHIDDevice& device)
{
    _packetIO = std::make_unique<VeltrinoxUSBPacketIO> (device, _virtualUnit != nullptr ? virtualReadTimeoutMs : readTimeoutMs);
    _protocol = std::make_shared<VeltrinoxProtocol> (*_packetIO);
    _service->setProtocol (_protocol);
}

void UnitSession::detach()
{
    // The service's teardown order: no new calls from the service, fail the
    // call in flight, let go of the protocol, then the packet I/O.
    if (_service != nullptr)
        _service->disconnect();
    if (_protocol != nullptr)
        _protocol->close();
    _protocol.reset();
    _packetIO.reset();
}

int UnitSession::serviceFailure (const std::string& fallback)
{
    const std::string last = _service->getLastError();
    std::string text = last.empty() ? fallback : last;
    const std::string cause = failureCause();
    if (! cause.empty())
        text += ": " + cause;
    return fail (exitFailure, text);
}

// Why the unit stopped answering, when that can be known for certain: it left
// the bus. (A unit still on the bus gives no cause; its step's text says it all.)
std::string UnitSession::failureCause()
{
    if (_virtualUnit != nullptr)
        return _virtualUnit->isUnplugged() ? disconnectedCause : "";
    if (_deviceManager != nullptr && _device != nullptr)
    {
        _deviceManager->poll(); // a unit that left is reported (and detached) here
        if (_device == nullptr)
            return disconnectedCause;
    }
    return "";
}

std::string UnitSession::taskFailureText (const Result& result)
{
    // The task's own result is the one text that does not depend on timing:
    // the service's last error is written by the failing step, but also by the
    // reader thread when the link fails, in either order.
    const bool ran = result.failed() && std::string (result.messageOrEmpty()) != "Task cancelled";
    std::string text = ran ? messageOf (result) : _service->getLastError();
    if (text.empty())
        text = messageOf (result);
    const std::string cause = failureCause();
    if (! cause.empty())
        text += ": " + cause;
    return text;
}

int UnitSession::waitForRefresh (bool allowOldFirmware)
{
    _service->waitUntilIdle();
    return checkReady (allowOldFirmware);
}

int UnitSession::checkReady (bool allowOldFirmware)
{
    switch (_service->getState())
    {
        case KarvellMk2EditorService::Idle:
            return exitSuccess;
        case KarvellMk2EditorService::FirmwareUpdateRequired:
            if (allowOldFirmware)
                return exitSuccess;
            return fail (exitFailure, "The unit's firmware is too old; update it with 'karvell-mk2 update-firmware FILE.ldr'");
        case KarvellMk2EditorService::Failed:
            return serviceFailure ("The unit could not be read");
        default:
            return fail (exitFailure, "The unit could not be read");
    }
}

int UnitSession::checkAttached()
{
    if (_deviceManager != nullptr && _device != nullptr)
        _deviceManager->poll(); // a unit that left is reported (and detached) here
    switch (_service->getState())
    {
        case KarvellMk2EditorService::Failed:
            return serviceFailure ("The unit stopped answering");
        case KarvellMk2EditorService::NotConnected:
        {
            const std::string last = _service->getLastError();
            return fail (exitFailure, last.empty() ? std::string ("The unit was disconnected") : last + ": " + disconnectedCause);
        }
        default:
            return exitSuccess;
    }
}

void UnitSession::startScript()
{
    if (_script != nullptr && _virtualUnit != nullptr)
        _script->start (*_virtualUnit);
}

int UnitSession::finish (const Result& started, const TaskOutcomePtr& outcome)
{
    if (started.failed())
        return fail (exitFailure, messageOf (started));
    if (outcome != nullptr)
        outcome->wait();
    _service->waitUntilIdle(); // reloads queued behind the task
    const Result result = outcome != nullptr ? outcome->getResult() : Result::success;
    if (result.failed() || _service->getState() == KarvellMk2EditorService::Failed)
        return fail (exitFailure, taskFailureText (result));
    return exitSuccess;
}

void UnitSession::expectFirmware (size_t imageSize)
{
    if (_virtualUnit != nullptr)
        _virtualUnit->restartAfterFirmware (imageSize, seededDspVersion);
}

int UnitSession::finishFirmwareUpdate (const Result& started, const TaskOutcomePtr& outcome)
{
    if (started.failed())
        return fail (exitFailure, messageOf (started));

    bool told = false;
    while (! outcome->wait (_options.virtualUnit ? 10 : 500))
    {
        if (_service->getState() != KarvellMk2EditorService::WaitingForReconnect)
            continue;
        if (_virtualUnit != nullptr)
        {
            // The simulated unit restarts at once: it leaves the bus after the
            // last chunk, the connection goes, and it comes back as a new device.
            if (_protocol != nullptr)
            {
                detach();
                _virtualUnit->replug();
                attach (*_virtualUnit);
            }
            continue;
        }
        if (! told)
        {
            std::fprintf (stderr, "Firmware sent. Switch the unit off and on again; waiting for it to come back...\n");
            told = true;
        }
        _deviceManager->poll(); // the removal detaches, the return attaches again
        if (_device != nullptr && _protocol == nullptr)
        {
            auto* hid = dynamic_cast<USBDeviceManager::HIDDevice*> (_device);
            if (_lock.acquireDeviceNode (hid != nullptr ? hid->getPath() : std::string()).failed())
                return fail (exitFailure, _lock.getFailureText());
            attach (*_device);
        }
    }

    // The unit leaves the bus on purpose here: its own step's text says what failed.
    if (const Result result = outcome->getResult(); result.failed())
    {
        const bool ran = std::string (result.messageOrEmpty()) != "Task cancelled";
        const std::string last = _service->getLastError();
        return fail (exitFailure, ran || last.empty() ? messageOf (result) : last);
    }
    return waitForRefresh (false);
}

int SharedUnit::get (UnitSession*& session)
{
    if (_session == nullptr)
    {
        auto opened = std::make_unique<UnitSession> (_options);
        if (const int code = opened->open (true); code != exitSuccess)
            return code;
        _session = std::move (opened);
    }
    session = _session.get();
    return exitSuccess;
}

int UnitScope::open (bool allowOldFirmware)
{
    if (_shared == nullptr)
    {
        _own = std::make_unique<UnitSession> (_options);
        _session = _own.get();
        return _own->open (allowOldFirmware);
    }
    if (const int code = _shared->get (_session); code != exitSuccess)
        return code;
    return _session->checkReady (allowOldFirmware);
}

namespace
{
    bool saveFailed = false; // written on the main thread only, when a session ends
}

bool virtualUnitSaveFailed()
{
    return saveFailed;
}

void UnitSession::saveVirtualUnit()
{
    if (_store == nullptr || _virtualUnit == nullptr)
        return;
    std::string error;
    if (! _store->save (*_virtualUnit, error))
    {
        saveFailed = true;
        fail (exitFailure, error);
    }
}

} // namespace Cli
} // namespace KarvellMk2
