#include "UnitSession.h"

#include "Commands.h"
#include "BuiltInAmps.h"
#include "HistorySetup.h"

#include "Protocol/CleanText.h"
#include "VirtualUnit/VirtualUnitBus.h"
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

// The demo unit's bus with a watch between it and the packet I/O that pulls
// the unit off the bus in the middle of reading one record, as when a cable
// is pulled during a transfer: the unit takes the request and the first
// chunk acknowledgement, and is gone when the next packet is sent, so that
// write fails while the reader's pending read fails too, in no particular order.
class UnitSession::UnplugWatchBus final : public IHIDBus
{
public:
    UnplugWatchBus (VirtualUnit& unit, SegmentType type, int index)
        : _unit (unit), _bus (unit), _type (type), _index (index) {}

    std::vector<DeviceEntry> enumerate() override { return _bus.enumerate(); }

    std::unique_ptr<OpenDevice> open (const std::string& path) override
    {
        auto handle = _bus.open (path);
        return handle == nullptr ? nullptr : std::make_unique<Watch> (*this, std::move (handle));
    }

private:
    class Watch final : public OpenDevice
    {
    public:
        Watch (UnplugWatchBus& owner, std::unique_ptr<OpenDevice> inner) : _owner (owner), _inner (std::move (inner)) {}

        int read (unsigned char* buffer, int length, int timeoutMs) override { return _inner->read (buffer, length, timeoutMs); }

        int write (const unsigned char* data, int length) override
        {
            // data[0] is the report id; then code, payload length, payload (type, index low, index high, ...).
            if (_packetsLeft < 0 && length >= 6 && data[1] == PacketCode::READ_REQUEST && data[3] == (uint8_t) _owner._type
                && (data[4] | data[5] << 8) == _owner._index)
                _packetsLeft = 3;
            if (_packetsLeft > 0 && --_packetsLeft == 0)
                _owner._unit.unplug(); // this write now fails like any other to a unit that left
            return _inner->write (data, length);
        }

    private:
        UnplugWatchBus& _owner;
        std::unique_ptr<OpenDevice> _inner;
        int _packetsLeft = -1; // -1: not yet seen; written on the sending thread only
    };

    VirtualUnit& _unit;
    VirtualUnitBus _bus;
    const SegmentType _type;
    const int _index;
};

UnitSession::UnitSession (const GlobalOptions& options)
    : _options (options)
{
}

UnitSession::~UnitSession()
{
    _script.reset(); // it plays on the virtual unit, which goes below
    if (_attachment != nullptr)
        _attachment->beginTeardown();
    if (_virtualUnit != nullptr) // with --verbose: what the conversation cost (benchmarks count exchanges)
        logMessage (LogLevel::Debug, "Demo unit: %zu packets received, %zu of them parameter changes (not answered)",
                    _virtualUnit->getReceivedPacketCount(), _virtualUnit->getReceivedParameters().size());
    _service.reset();
    _attachment.reset(); // the demo unit is saved as its lock is released: every conversation has ended
    _virtualUnit.reset();
}

int UnitSession::open (bool allowOldFirmware)
{
    const UnitVersionInfo required = KarvellMk2EditorService::editorRequiredVersions();
    _service = std::make_unique<KarvellMk2EditorService> (&required, _options.virtualUnit ? virtualTimings()
                                                                                           : KarvellMk2EditorService::Timings());
    UnitAttachment::Options link;
    link.readTimeoutMs = _options.virtualUnit ? virtualReadTimeoutMs : readTimeoutMs;
    if (_options.virtualUnit)
        if (const int code = openVirtualUnit (link); code != exitSuccess)
            return code;
    // The attachment hands the history to the service with each unit it
    // attaches (the demo unit's kind is its lock folder), so the unit that
    // comes back after a firmware update keeps its copies too.
    _history = keepingToneHistory (_options);
    link.history = _history;
    _attachment = std::make_unique<UnitAttachment> (*_service, std::move (link));
    if (const int found = findUnit(); found != exitSuccess)
        return found;
    return waitForRefresh (allowOldFirmware);
}

int UnitSession::openVirtualUnit (UnitAttachment::Options& link)
{
    // Parsed before anything is touched: a wrong spelling is a usage error.
    // "RECORD:INDEX" (an empty text leaves index at -1).
    const auto recordAt = [] (const std::string& text, SegmentType& type, int& index)
    {
        if (text.empty())
            return true;
        const auto colon = text.find (':');
        const std::string kind = text.substr (0, colon);
        bool known = false;
        for (const auto& record : virtualUnitRecordKinds)
            if (kind == record.name)
            {
                type = record.type;
                known = true;
            }
        return known && colon != std::string::npos && parseIndex (text.substr (colon + 1), RecordIndex::lowest, RecordIndex::highest, index);
    };
    SegmentType unplugType = SegmentType::Globals, refuseType = SegmentType::Globals;
    int unplugIndex = -1, refuseIndex = -1;
    if (! recordAt (_options.virtualUnitUnplug, unplugType, unplugIndex))
        return usageError (nullptr, "--virtual-unit-unplug takes RECORD:INDEX, for example ampdata:3");
    if (! recordAt (_options.virtualUnitRefuse, refuseType, refuseIndex))
        return usageError (nullptr, "--virtual-unit-refuse takes RECORD:INDEX, for example preset:7");

    std::string error;
    if (! _options.virtualUnitScript.empty())
    {
        _script = std::make_unique<VirtualUnitScript>();
        if (! _script->load (_options.virtualUnitScript, error))
            return usageError (nullptr, "--virtual-unit-script: " + error);
    }

    _store = std::make_unique<VirtualUnitStore> (virtualUnitFolder (_options));
    _virtualUnit = std::make_unique<VirtualUnit>();
    _virtualUnit->setReplyLatency (std::chrono::microseconds (_options.virtualUnitLatencyUs));
    if (refuseIndex >= 0)
        _virtualUnit->failRecord (refuseType, refuseIndex);

    // A firmware update restarts the unit: it comes back on the bus by itself.
    if (unplugIndex >= 0)
    {
        link.backend = std::make_unique<UnplugWatchBus> (*_virtualUnit, unplugType, unplugIndex);
    }
    else
    {
        auto bus = std::make_unique<VirtualUnitBus> (*_virtualUnit);
        bus->setRestartsAfterLeaving (true);
        link.backend = std::move (bus);
    }
    // Two programs on one demo unit would overwrite each other's records: the
    // unit's lock is the lock file in its folder, which every program takes.
    link.lockFolder = _store->getFolder();
    // Read once it is ours; a store that cannot be read is refused, untouched.
    link.afterLockTaken = [this] (std::string& whyNot)
    {
        if (_storeLoaded)
            return true;
        if (! _store->load (*_virtualUnit, &builtInAmpModels(), whyNot))
            return false;
        _storeLoaded = true;
        return true;
    };
    link.beforeLockReleased = [this] { saveVirtualUnit(); };
    return exitSuccess;
}

int UnitSession::findUnit()
{
    // A unit plugged in a moment ago may not be listed on the first look.
    const int attempts = _options.virtualUnit ? 1 : 3;
    for (int attempt = 0; attempt < attempts && ! _attachment->isAttached(); ++attempt)
    {
        if (attempt > 0)
            sleepMs (150);
        _attachment->poll();
        if (_attachment->getHint() != UnitAttachment::Hint::None && _attachment->getHint() != UnitAttachment::Hint::CannotOpen)
            break;
    }
    if (_attachment->isAttached())
        return exitSuccess;

    switch (_attachment->getHint())
    {
        case UnitAttachment::Hint::HeldByAnotherProgram:
        case UnitAttachment::Hint::CannotLock:
        case UnitAttachment::Hint::Refused:
            // Never touched: another program keeps talking to it, or its lock or store cannot be used.
            return fail (exitFailure, _attachment->getHintText());
        case UnitAttachment::Hint::CannotOpen:
        case UnitAttachment::Hint::None:
            break;
    }

    // Listed but not opened: most often the device node's permissions.
    if (! _options.virtualUnit)
    {
        const auto ids = USBDeviceManager::karvellMk2Ids();
        for (const auto& entry : createHidapiBus()->enumerate())
            for (const auto& id : ids)
                if (entry.vendorId == id.vendorId && entry.productId == id.productId)
                    return fail (exitFailure, "Found a Karvell Mk2 at " + entry.path
                                                  + " but cannot open it (check the device's permissions)");
    }
    return fail (exitNoUnit, "No Karvell Mk2 found on USB (try --virtual-unit to work without one)");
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
    if (_attachment != nullptr && _attachment->isAttached())
    {
        _attachment->poll(); // a unit that left is reported (and detached) here
        if (! _attachment->isAttached())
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
    if (_virtualUnit == nullptr && _attachment->isAttached())
        _attachment->poll(); // a unit that left is reported (and detached) here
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

void UnitSession::keepUnitBeforeFirmware()
{
    if (_history == nullptr)
        return;
    TaskOutcomePtr outcome;
    Result kept = _service->keepUnitSnapshot (SnapshotOperation::firmware, &outcome);
    if (kept.ok && outcome != nullptr)
    {
        outcome->wait();
        kept = outcome->getResult();
    }
    _service->waitUntilIdle();
    if (kept.failed())
    {
        // The service's text ends by saying nothing was changed, which is about to stop being true.
        std::string why = taskFailureText (kept);
        const std::string unchanged = "; nothing was changed";
        if (why.size() > unchanged.size() && why.compare (why.size() - unchanged.size(), unchanged.size(), unchanged) == 0)
            why.resize (why.size() - unchanged.size());
        std::fprintf (stderr, "%s: warning: %s; updating the firmware anyway\n", programName, cleanText (why).c_str());
    }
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
        if (_virtualUnit == nullptr && ! told)
        {
            std::fprintf (stderr, "Firmware sent. Switch the unit off and on again; waiting for it to come back...\n");
            told = true;
        }
        // The unit leaves the bus (the removal detaches it) and comes back as
        // a new device, attached again under its lock; the demo unit does it at once.
        _attachment->poll();
        if (! _attachment->isAttached() && _attachment->getHint() != UnitAttachment::Hint::None
            && _attachment->getHint() != UnitAttachment::Hint::CannotOpen)
            return fail (exitFailure, _attachment->getHintText());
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
    if (! _storeLoaded)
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
