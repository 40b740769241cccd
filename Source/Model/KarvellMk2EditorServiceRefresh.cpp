/*
 * The connection refresh and data reloads live here. refreshBody asks the unit for its versions,
 * connects, rejects units of the wrong kind and stops at FirmwareUpdateRequired when the versions
 * are too old. Otherwise it reloads the edit buffer and globals, reads each user slot's amp and
 * cabinet names, goes Idle and then requests status. reloadUnitData reads globals, program, the
 * edit-buffer preset and its amp and cab, then commits under _stateLock, laying over them any unit
 * reports that arrived during the read, which _reloadInFlight tracks. requestReload queues a
 * reload when the service is Idle and connected, and otherwise leaves a pending flag that
 * runPendingReload consumes.
 */
#include "KarvellMk2EditorServiceDetail.h"

#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxProtocol.h"

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;
namespace Data = Veltrinox::VeltrinoxData;

//==============================================================================
// The refresh

Result KarvellMk2EditorService::refreshBody (TaskContext& ctx)
{
    logMessage (LogLevel::Debug, "Starting refresh");
    setState (ctx, Refreshing);

    pause (ctx, _timings.refreshPauseMs);

    Veltrinox::UnitVersionInfo versions;
    // A failed version query is not fatal: default-constructed versions are used and then go
    // through the kind and version checks below.
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.requestVersion (versions); }).ok)
    {
        logMessage (LogLevel::Debug, "KarvellMk2EditorService: System version: %d.%d.%d",
                    versions.systemVersion[0], versions.systemVersion[1], versions.systemVersion[2]);
        logMessage (LogLevel::Debug, "KarvellMk2EditorService: DSP version: %d.%d.%d",
                    versions.dspVersion[0], versions.dspVersion[1], versions.dspVersion[2]);
    }
    else
    {
        logMessage (LogLevel::Warning, "Failed to get version information - assuming invalid version");
        versions = Veltrinox::UnitVersionInfo();
    }

    Veltrinox::UnitVersionInfo required;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // _unitVersions is written only when isCurrent holds for this task; the required versions
        // are copied so the version check runs without the lock.
        if (isCurrent (ctx))
            _unitVersions = versions;
        required = _requiredVersions;
    }

    bool accepted = false;
    // A failed request and a refusal by the unit give distinct messages, (1) and (2).
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.requestConnect (accepted); }).failed())
        return SERVICE_FAIL (ctx, "Failed to connect (1)");
    if (! accepted)
        return SERVICE_FAIL (ctx, "Failed to connect (2)");

    // The unit kind is the system version's major number; the type byte of
    // the version reply is not consulted.
    const int type = versions.systemVersion[0];
    // A system version of 4.x.y passes this check; 3.x.y or 5.x.y is rejected.
    if (type != 4)
    {
        logMessage (LogLevel::Warning, "Rejected connection to device with reported type %d", type);
        return SERVICE_FAIL (ctx, "Connected device is not supported");
    }
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: Accepted connection to device with reported type %d", type);

    // Firmware that is too old is not an error: the state becomes FirmwareUpdateRequired and no
    // unit data is read.
    if (! meetsRequiredVersions (versions, required))
    {
        setState (ctx, FirmwareUpdateRequired);
        return Result::success;
    }

    if (reloadUnitData (ctx, true).failed())
        return SERVICE_FAIL (ctx, "Failed to refresh preset");

    // Names are stored per slot under the lock, so a failure partway leaves the names of earlier
    // slots updated.
    for (const UserSlot slot : UserSlot::all())
    {
        const int place = placeOf (slot).value();
        Data::AmpNameAndID amp;
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (place, amp); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
        std::string cabName;
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (place, cabName); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get cabinet name");

        std::lock_guard<std::mutex> hold (_stateLock);
        _ampSlotNames[(size_t) slot.value()] = amp.ampName;
        _cabSlotNames[(size_t) slot.value()] = cabName;
    }

    // Reports received while Refreshing only set _reloadPending; once the state is Idle,
    // runPendingReload performs that reload in this same task.
    setState (ctx, Idle);
    notifyDataChanged();

    runPendingReload (ctx);

    // The refresh returns the status request's result, and the daily snapshot starts only when
    // that request succeeds.
    const auto status = withUnit (ctx, [] (VeltrinoxProtocol& p) { return p.requestStatus(); });
    if (status.ok)
        startDailySnapshotIfDue (ctx);
    return status;
}

// A reload runs while the service is Idle, so the unit's reports keep being
// stored meanwhile. One that arrives after the reload read its data is newer
// than what the reload is about to store: it is kept aside and laid over the
// data read, and it keeps the modified mark.
Result KarvellMk2EditorService::reloadUnitData (TaskContext& ctx, bool clearModified, std::optional<uint64_t> editsSeen)
{
    // editsSeen lets a caller give an edit count from an earlier point. For example, with
    // editsBefore 5, a knob turned on the unit during the read makes _unitEdits 6, and the
    // modified mark then stays.
    uint64_t editsBefore = 0;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // Starting a reload consumes any pending request, because this reload reads everything
        // that one would.
        _reloadPending = false;
        _pendingReloadClearsModified = false;
        _reloadInFlight = true;
        _presetReportsDuringReload.clear();
        _globalReportsDuringReload.clear();
        editsBefore = editsSeen.value_or (_unitEdits);
    }

    // Every way out ends the in-flight window; on failure the stores keep the
    // reported values they already hold.
    auto endReload = [this] (Result r)
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _reloadInFlight = false;
        _presetReportsDuringReload.clear();
        _globalReportsDuringReload.clear();
        return r;
    };

    ParameterBlock globals;
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readGlobals (globals); }).failed())
        return endReload (SERVICE_FAIL (ctx, "Failed to get globals"));

    int program = 0;
    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.requestProgram (program); }); r.failed())
        return endReload (r);

    // Place editBuffer is the preset being edited, not a stored preset.
    constexpr int place = editBuffer.value();
    PresetSnapshot snapshot;
    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readPreset (place, snapshot.values); }); r.failed())
        return endReload (r);

    Data::AmpNameAndID amp;
    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (place, amp); }); r.failed())
        return endReload (r);
    snapshot.ampName = amp.ampName;
    snapshot.ampId = amp.ampId;

    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (place, snapshot.cabName); }); r.failed())
        return endReload (r);

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _reloadInFlight = false;
        // When isCurrent no longer holds after the read, nothing read is committed and the reports
        // kept aside are dropped.
        if (! isCurrent (ctx))
        {
            _presetReportsDuringReload.clear();
            _globalReportsDuringReload.clear();
            return VELTRINOX_FAIL ("Unit disconnected");
        }
        // Program 0 means the unit's favourite preset. The index mirrors what
        // the unit reports; whoever stores at it checks it (saveCurrentPreset).
        _currentPresetIndex = program != 0 ? presetIndexOf (program) : _favouriteSwitchIndex;
        _currentPreset = std::move (snapshot);
        _globalValues = std::move (globals);
        // The kept reports are applied after the snapshot, so a value the unit reported mid-read
        // wins over the older value read before it.
        for (const auto& [key, raw] : _presetReportsDuringReload)
            _currentPreset.values[key] = raw;
        for (const auto& [key, raw] : _globalReportsDuringReload)
            _globalValues[key] = raw;
        _presetReportsDuringReload.clear();
        _globalReportsDuringReload.clear();
        // Cleared only on request and only when no unit edit was counted since the reload started.
        if (clearModified && _unitEdits == editsBefore)
            _modified = false;
    }

    // Notified outside the lock, once the stores hold the merged data.
    notifyDataChanged();
    return Result::success;
}

void KarvellMk2EditorService::requestReload (bool clearModified)
{
    std::lock_guard<std::mutex> hold (_stateLock);
    // A reload is queued only when a protocol exists, the state is Idle and the service is not
    // closing; in any other case it is flagged for later.
    if (_protocol != nullptr && _state == Idle && ! _closing)
    {
        queueTask ([this, clearModified] (TaskContext& ctx) { return reloadUnitData (ctx, clearModified); }, false, nullptr);
    }
    else
    {
        // Only the last flag is kept: refreshRequested (true) followed by an amp change (false)
        // before the run leaves a pending reload that does not clear the modified mark.
        _reloadPending = true;
        _pendingReloadClearsModified = clearModified;
    }
}

Result KarvellMk2EditorService::runPendingReload (TaskContext& ctx)
{
    bool pending = false, clearModified = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        clearModified = _pendingReloadClearsModified;
        pending = _reloadPending;
        _reloadPending = false;
    }
    // With nothing pending, the unit is not contacted and the result is success.
    return pending ? reloadUnitData (ctx, clearModified) : Result::success;
}

} // namespace KarvellMk2
