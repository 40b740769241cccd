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
using ServiceDetail::backupPresetCount;
using ServiceDetail::userSlotOffset;

//==============================================================================
// Bulk tasks

Result KarvellMk2EditorService::sendAmp (const AmpModel& model, TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, model] (TaskContext& ctx) { return sendAmpBody (ctx, -1, model); }, outcome);
}

Result KarvellMk2EditorService::sendAmpToSlot (int slot, const AmpModel& model, TaskOutcomePtr* outcome)
{
    if (slot < 0 || slot > 2)
        return VELTRINOX_FAIL ("Invalid slot: %d", slot);
    return startTask (Sending, [this, slot, model] (TaskContext& ctx) { return sendAmpBody (ctx, slot, model); }, outcome);
}

Result KarvellMk2EditorService::sendAmpBody (TaskContext& ctx, int slot, const AmpModel& model)
{
    logMessage (LogLevel::Debug, "Sending amp");
    setState (ctx, Sending);
    const int index = slot < 0 ? 0 : slot + userSlotOffset;

    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpData (index, model.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send amp data");
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeFinishingFilter (index, model.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send finishing filter data");
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpNameAndID (index, model.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send amp name and ID");

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (slot < 0)
        {
            _currentPreset.ampName = model.ampNameAndID.ampName;
            _modified = true;
        }
        else
        {
            _ampSlotNames[(size_t) slot] = model.ampNameAndID.ampName;
        }
    }
    setState (ctx, Idle);
    notifyDataChanged();
    runPendingReload (ctx);
    return Result::success;
}

Result KarvellMk2EditorService::sendCab (const CabSamples& cabData, const std::string& cabName, TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, cabData, cabName] (TaskContext& ctx) { return sendCabBody (ctx, -1, cabData, cabName); }, outcome);
}

Result KarvellMk2EditorService::sendCabToSlot (int slot, const CabSamples& cabData, const std::string& cabName, TaskOutcomePtr* outcome)
{
    if (slot < 0 || slot > 2)
        return VELTRINOX_FAIL ("Invalid slot: %d", slot);
    return startTask (Sending, [this, slot, cabData, cabName] (TaskContext& ctx) { return sendCabBody (ctx, slot, cabData, cabName); }, outcome);
}

Result KarvellMk2EditorService::sendCabBody (TaskContext& ctx, int slot, const CabSamples& cabData, const std::string& cabName)
{
    logMessage (LogLevel::Debug, "Sending cab");
    setState (ctx, Sending);
    const int index = slot < 0 ? 0 : slot + userSlotOffset;

    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabData (index, cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send cab data");
    const auto name = Data::sanitiseName (cabName);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabName (index, name); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send cab name");

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (slot < 0)
        {
            _currentPreset.cabName = name;
            _modified = true;
        }
        else
        {
            _cabSlotNames[(size_t) slot] = name;
        }
    }
    setState (ctx, Idle);
    notifyDataChanged();
    runPendingReload (ctx);
    return Result::success;
}

Result KarvellMk2EditorService::setPresetData (const FullKarvellMk2Preset& preset, TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, preset] (TaskContext& ctx) { return setPresetDataBody (ctx, preset); }, outcome);
}

Result KarvellMk2EditorService::setPresetDataBody (TaskContext& ctx, const FullKarvellMk2Preset& preset)
{
    logMessage (LogLevel::Debug, "Starting setPresetData");
    setState (ctx, Sending);
    constexpr int index = 0;

    logMessage (LogLevel::Debug, "Sending preset %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writePreset (index, preset.preset); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set preset data");
    logMessage (LogLevel::Debug, "Sending ampData %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpData (index, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set amp data");
    logMessage (LogLevel::Debug, "Sending finishingFilter %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeFinishingFilter (index, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set finishing filter data");
    logMessage (LogLevel::Debug, "Sending ampNameAndID %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpNameAndID (index, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set amp name and ID");
    logMessage (LogLevel::Debug, "Sending cabData %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabData (index, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set cabinet data");
    logMessage (LogLevel::Debug, "Sending cabName %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabName (index, preset.cabName); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set cabinet name");

    setState (ctx, Idle);
    reloadUnitData (ctx, false);
    return Result::success;
}

Result KarvellMk2EditorService::getPresetData (std::function<void (const FullKarvellMk2Preset&)> completion, TaskOutcomePtr* outcome)
{
    return startTask (Receiving, [this, completion = std::move (completion)] (TaskContext& ctx)
                      { return getPresetDataBody (ctx, completion); }, outcome);
}

Result KarvellMk2EditorService::getPresetDataBody (TaskContext& ctx, const std::function<void (const FullKarvellMk2Preset&)>& completion)
{
    logMessage (LogLevel::Debug, "Starting getPresetData");
    setState (ctx, Receiving);
    constexpr int index = 0;
    FullKarvellMk2Preset preset;

    logMessage (LogLevel::Debug, "Read preset %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readPreset (index, preset.preset); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get preset data");
    logMessage (LogLevel::Debug, "Read ampData %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpData (index, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp data");
    logMessage (LogLevel::Debug, "Read finishingFilter %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readFinishingFilter (index, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get finishing filter data");
    logMessage (LogLevel::Debug, "Read ampNameAndID %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (index, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
    logMessage (LogLevel::Debug, "Read cabData %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabData (index, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet data");
    logMessage (LogLevel::Debug, "Read cabName %d", index);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (index, preset.cabName); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet name");

    setState (ctx, Idle);
    runPendingReload (ctx);
    if (completion)
        completion (preset);
    return Result::success;
}

Result KarvellMk2EditorService::saveCurrentPreset (TaskOutcomePtr* outcome)
{
    return startTask (Receiving, [this] (TaskContext& ctx) { return saveCurrentPresetBody (ctx); }, outcome);
}

Result KarvellMk2EditorService::saveCurrentPresetBody (TaskContext& ctx)
{
    logMessage (LogLevel::Debug, "Starting saveCurrentPreset");
    setState (ctx, Sending);

    FullKarvellMk2Preset preset;
    int target = 0;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        target = _currentPresetIndex + 1;
        preset.preset = _currentPreset.values;
    }

    logMessage (LogLevel::Debug, "Write preset data %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writePreset (target, preset.preset); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set preset data");

    // Everything but the parameter values comes from the unit's edit buffer.
    logMessage (LogLevel::Debug, "Read ampData %d", 0);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpData (0, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp data");
    logMessage (LogLevel::Debug, "Write ampData %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpData (target, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set amp data");

    logMessage (LogLevel::Debug, "Read finishingFilter %d", 0);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readFinishingFilter (0, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get finishing filter data");
    logMessage (LogLevel::Debug, "Write finishingFilter %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeFinishingFilter (target, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set finishing filter data");

    logMessage (LogLevel::Debug, "Read ampNameAndID %d", 0);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (0, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
    logMessage (LogLevel::Debug, "Write ampNameAndID %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpNameAndID (target, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set amp name and ID");

    logMessage (LogLevel::Debug, "Read cabData %d", 0);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabData (0, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet data");
    logMessage (LogLevel::Debug, "Write cabData %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabData (target, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set cabinet data");

    logMessage (LogLevel::Debug, "Read cabName %d", 0);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (0, preset.cabName); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet name");
    logMessage (LogLevel::Debug, "Write cabName %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabName (target, preset.cabName); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set cabinet name");

    // An edit the unit reported since the save was queued is in the edit
    // buffer but not in what was stored (reports are not stored while the
    // save runs): the reload shows it, and it stays marked modified.
    setState (ctx, Idle);
    reloadUnitData (ctx, true, ctx.unitEditsQueued);
    return Result::success;
}

Result KarvellMk2EditorService::backup (ProgressCallback progress, std::function<void (const KarvellMk2Archive&)> completion,
                                        TaskOutcomePtr* outcome)
{
    return startTask (BackingUp, [this, progress = std::move (progress), completion = std::move (completion)] (TaskContext& ctx)
                      { return backupBody (ctx, progress, completion); }, outcome);
}

Result KarvellMk2EditorService::backupBody (TaskContext& ctx, const ProgressCallback& progress,
                                            const std::function<void (const KarvellMk2Archive&)>& completion)
{
    logMessage (LogLevel::Debug, "Starting backup");
    setState (ctx, BackingUp);

    KarvellMk2Archive archive;
    ParameterBlock globals;
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readGlobals (globals); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get globals");
    archive.globals = std::move (globals);

    for (int n = 0; n < backupPresetCount; ++n)
    {
        archive.presets.emplace_back (n, FullKarvellMk2Preset());
        auto& preset = archive.presets.back().second;

        logMessage (LogLevel::Debug, "Backup preset %d", n);
        if (progress)
            progress (n / (double) backupPresetCount);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readPreset (n, preset.preset); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get preset data");
        logMessage (LogLevel::Debug, "Backup ampData %d", n);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpData (n, preset.ampData); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get amp data");
        logMessage (LogLevel::Debug, "Backup finishingFilter %d", n);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readFinishingFilter (n, preset.finishingFilter); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get finishing filter data");
        logMessage (LogLevel::Debug, "Backup ampNameAndID %d", n);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (n, preset.ampNameAndID); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
        logMessage (LogLevel::Debug, "Backup cabData %d", n);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabData (n, preset.cabData); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get cabinet data");
        logMessage (LogLevel::Debug, "Backup cabName %d", n);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (n, preset.cabName); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get cabinet name");
    }
    if (progress)
        progress (1.0); // every record read: the bar ends full

    setState (ctx, Idle);
    runPendingReload (ctx);
    if (completion)
        completion (archive);
    return Result::success;
}

Result KarvellMk2EditorService::restore (const KarvellMk2Archive& archive, ProgressCallback progress, TaskOutcomePtr* outcome)
{
    return startTask (Restoring, [this, archive, progress = std::move (progress)] (TaskContext& ctx)
                      { return restoreBody (ctx, archive, progress); }, outcome);
}

Result KarvellMk2EditorService::restoreBody (TaskContext& ctx, const KarvellMk2Archive& archive, const ProgressCallback& progress)
{
    logMessage (LogLevel::Debug, "Starting restore");
    setState (ctx, Restoring);

    if (archive.globals.has_value())
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeGlobals (*archive.globals); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set globals");

    // The bar counts the entries written, whatever places they hold.
    size_t written = 0;
    for (const auto& entry : archive.presets)
    {
        // Named copies, not structured bindings: lambdas may not capture those in C++17.
        const int index = entry.first;
        const auto& preset = entry.second;
        logMessage (LogLevel::Debug, "Restoring preset %d", index);
        if (progress)
            progress ((double) written++ / (double) archive.presets.size());
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writePreset (index, preset.preset); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set preset data");
        logMessage (LogLevel::Debug, "Restoring ampData %d", index);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpData (index, preset.ampData); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set amp data");
        logMessage (LogLevel::Debug, "Restoring finishingFilter %d", index);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeFinishingFilter (index, preset.finishingFilter); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set finishing filter data");
        logMessage (LogLevel::Debug, "Restoring ampNameAndID %d", index);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpNameAndID (index, preset.ampNameAndID); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set amp name and ID");
        logMessage (LogLevel::Debug, "Restoring cabData %d", index);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabData (index, preset.cabData); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set cabinet data");
        logMessage (LogLevel::Debug, "Restoring cabName %d", index);
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabName (index, preset.cabName); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set cabinet name");
    }
    if (progress)
        progress (1.0); // every record written: the bar ends full

    setState (ctx, Idle);
    reloadUnitData (ctx, true);
    return Result::success;
}

} // namespace KarvellMk2
