#include "UnitSession.h"

#include "Commands.h"
#include "BuiltInAmps.h"

#include "VirtualUnit/VirtualUnitSeed.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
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
}

UnitSession::UnitSession (const GlobalOptions& options)
    : _options (options)
{
}

UnitSession::~UnitSession()
{
    detach();
    _service.reset();
    if (_stateLoaded)
        saveVirtualState(); // every conversation has ended: the records are final
    _lock.release();
    _deviceManager.reset();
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
    _virtualUnit = std::make_unique<VirtualUnit>();

    if (! _options.virtualUnitState.empty())
    {
        const std::string& folder = _options.virtualUnitState;
        if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
            return fail (exitFailure, "Cannot create the virtual unit's folder '" + folder + "'");
        char resolved[PATH_MAX];
        if (::realpath (folder.c_str(), resolved) == nullptr)
            return fail (exitFailure, "Cannot use the virtual unit's folder '" + folder + "'");

        // Two runs on one saved virtual unit would overwrite each other's records.
        const Result locked = _lock.acquire (std::string ("virtual:") + resolved);
        if (locked.failed())
            return fail (exitFailure, messageOf (locked));

        std::string error;
        if (! loadVirtualState (error))
            return fail (exitFailure, error);
        _stateLoaded = true;
    }
    else
    {
        seedVirtualUnit (*_virtualUnit, &builtInAmpModels());
    }
    _device = _virtualUnit.get();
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
    const Result locked = _lock.acquire (hid != nullptr ? hid->getPath() : std::string ("unit"));
    if (locked.failed())
    {
        _device = nullptr; // never touched: the other program keeps talking to it
        return fail (exitFailure, messageOf (locked));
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
    return fail (exitFailure, last.empty() ? fallback : last);
}

int UnitSession::waitForRefresh (bool allowOldFirmware)
{
    _service->waitUntilIdle();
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

int UnitSession::finish (const Result& started, const TaskOutcomePtr& outcome)
{
    if (started.failed())
        return fail (exitFailure, messageOf (started));
    if (outcome != nullptr)
        outcome->wait();
    _service->waitUntilIdle(); // reloads queued behind the task
    const Result result = outcome != nullptr ? outcome->getResult() : Result::success;
    if (result.failed() || _service->getState() == KarvellMk2EditorService::Failed)
    {
        const std::string last = _service->getLastError();
        return fail (exitFailure, ! last.empty() ? last : messageOf (result));
    }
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
            const Result locked = _lock.acquire (hid != nullptr ? hid->getPath() : std::string ("unit"));
            if (locked.failed())
                return fail (exitFailure, messageOf (locked));
            attach (*_device);
        }
    }

    if (outcome->getResult().failed())
    {
        const std::string last = _service->getLastError();
        return fail (exitFailure, ! last.empty() ? last : messageOf (outcome->getResult()));
    }
    return waitForRefresh (false);
}

// --- The virtual unit's saved records ------------------------------------------------

namespace
{
    struct RecordKind
    {
        SegmentType type;
        const char* name;
    };

    constexpr RecordKind recordKinds[] {
        { SegmentType::Globals, "globals" },         { SegmentType::Preset, "preset" },
        { SegmentType::AmpNameAndID, "ampname" },    { SegmentType::AmpData, "ampdata" },
        { SegmentType::FinishingFilter, "filter" },  { SegmentType::CabName, "cabname" },
        { SegmentType::CabData, "cabdata" }
    };

    std::string recordPath (const std::string& folder, const RecordKind& kind, int index)
    {
        return folder + "/" + kind.name + "-" + std::to_string (index) + ".bin";
    }

    bool writeBytes (const std::string& path, const std::vector<uint8_t>& bytes)
    {
        std::FILE* file = std::fopen (path.c_str(), "wb");
        if (file == nullptr)
            return false;
        const bool ok = std::fwrite (bytes.data(), 1, bytes.size(), file) == bytes.size();
        return std::fclose (file) == 0 && ok;
    }
}

bool UnitSession::loadVirtualState (std::string& error)
{
    const std::string& folder = _options.virtualUnitState;
    bool any = false;
    for (const auto& kind : recordKinds)
    {
        for (int index = 0; VirtualUnit::hasRecord (kind.type, index); ++index)
        {
            const std::string path = recordPath (folder, kind, index);
            struct stat info {};
            if (::stat (path.c_str(), &info) != 0)
                continue;
            std::vector<uint8_t> bytes;
            if (! readWholeFile (path, bytes, error, 1u << 20))
                return false;
            _virtualUnit->setRecord (kind.type, index, std::move (bytes));
            any = true;
        }
    }
    // Versions, status and program always come from the seed; records only for a new unit.
    std::map<std::pair<int, int>, std::vector<uint8_t>> saved;
    for (const auto& kind : recordKinds)
        for (int index = 0; VirtualUnit::hasRecord (kind.type, index); ++index)
            saved[{ (int) kind.type, index }] = _virtualUnit->getRecord (kind.type, index);
    seedVirtualUnit (*_virtualUnit, &builtInAmpModels());
    if (any)
        for (auto& [key, bytes] : saved)
            _virtualUnit->setRecord ((SegmentType) key.first, key.second, std::move (bytes));

    std::vector<uint8_t> program;
    std::string ignored;
    if (readWholeFile (folder + "/program", program, ignored, 16) && ! program.empty())
        _virtualUnit->setCurrentProgram (std::atoi (std::string (program.begin(), program.end()).c_str()));
    return true;
}

void UnitSession::saveVirtualState()
{
    const std::string& folder = _options.virtualUnitState;
    bool ok = true;
    for (const auto& kind : recordKinds)
        for (int index = 0; VirtualUnit::hasRecord (kind.type, index); ++index)
            ok = writeBytes (recordPath (folder, kind, index), _virtualUnit->getRecord (kind.type, index)) && ok;
    const std::string program = std::to_string (_virtualUnit->getCurrentProgram());
    ok = writeBytes (folder + "/program", std::vector<uint8_t> (program.begin(), program.end())) && ok;
    if (! ok)
        fail (exitFailure, "Cannot save the virtual unit's records in '" + folder + "'");
}

} // namespace Cli
} // namespace KarvellMk2
