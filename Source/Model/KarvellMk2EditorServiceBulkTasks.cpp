/*
 * Runs the editor service's long exchanges with the unit as background tasks: sending an amp or
 * cab to the edit buffer or a user slot, writing or reading the whole edit buffer, saving the
 * edited preset into its stored place, and backing up or restoring every record. Each public entry
 * point only checks its arguments and hands startTask a lambda holding copies of its inputs; the
 * matching Body method runs later with a TaskContext. A body sets the task state, makes one
 * withUnit call per data block in a fixed order, returns on the first failure, and on success goes
 * Idle before a pending or full reload. In this file the shared mirrors (_currentPreset,
 * _modified, the slot name tables, _currentPresetIndex) are only touched under _stateLock.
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
// Bulk tasks

Result KarvellMk2EditorService::sendAmp (const AmpModel& model, TaskOutcomePtr* outcome)
{
    // The model is captured by value, so the queued task keeps its own copy after the caller
    // returns; std::nullopt sends it to the edit buffer rather than to a user slot.
    return startTask (Sending, [this, model] (TaskContext& ctx) { return sendAmpBody (ctx, std::nullopt, model); }, outcome);
}

Result KarvellMk2EditorService::sendAmpToSlot (int slot, const AmpModel& model, TaskOutcomePtr* outcome)
{
    // The slot is checked before any task is queued, so a bad number fails at once with nothing
    // started and the outcome pointer left to startTask's callers untouched.
    const auto userSlot = UserSlot::from (slot);
    if (! userSlot)
        return VELTRINOX_FAIL ("Invalid slot: %d", slot);
    // The validated UserSlot, not the raw int, goes into the task, so the body never sees an
    // unchecked slot.
    return startTask (Sending, [this, s = *userSlot, model] (TaskContext& ctx) { return sendAmpBody (ctx, s, model); }, outcome);
}

// Sends the three amp blocks to one place, then updates the local mirror only after all of them
// succeeded; a failure part way returns with the earlier blocks already on the unit and the mirror
// unchanged.
Result KarvellMk2EditorService::sendAmpBody (TaskContext& ctx, std::optional<UserSlot> slot, const AmpModel& model)
{
    logMessage (LogLevel::Debug, "Sending amp");
    setState (ctx, Sending);
    // A slot send targets placeOf(slot); no slot means the edit buffer.
    const int index = (slot ? placeOf (*slot) : editBuffer).value();
    // For a slot, keepBeforeSlotSend runs before anything is written (true marks this as the amp
    // case); its own failure result is returned as it is, and no block is sent.
    if (slot)
        if (auto r = keepBeforeSlotSend (ctx, *slot, true); r.failed())
            return r;

    // The order is amp data, finishing filter, then name and ID; each failure gives a distinct
    // message naming the block.
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpData (index, model.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send amp data");
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeFinishingFilter (index, model.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send finishing filter data");
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpNameAndID (index, model.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send amp name and ID");

    {
        // The names are updated in one locked step so readers of the mirror never see a
        // half-updated preset.
        std::lock_guard<std::mutex> hold (_stateLock);
        // An edit-buffer send changes the current preset, so it is marked modified; a slot send
        // changes only the stored slot's name and leaves the current preset alone.
        if (! slot)
        {
            _currentPreset.ampName = model.ampNameAndID.ampName;
            _currentPreset.ampId = model.ampNameAndID.ampId;
            _modified = true;
        }
        else
        {
            // The name table is indexed by the slot's own value, not by the place number used for
            // the write.
            _ampSlotNames[(size_t) slot->value()] = model.ampNameAndID.ampName;
        }
    }
    // State goes Idle before listeners are told, and any reload that was deferred while the task
    // ran happens last.
    setState (ctx, Idle);
    notifyDataChanged();
    runPendingReload (ctx);
    return Result::success;
}

Result KarvellMk2EditorService::sendCab (const CabSamples& cabData, const std::string& cabName, TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, cabData, cabName] (TaskContext& ctx) { return sendCabBody (ctx, std::nullopt, cabData, cabName); }, outcome);
}

// Same checks and capture as sendAmpToSlot; the cab samples and name are copied into the task.
Result KarvellMk2EditorService::sendCabToSlot (int slot, const CabSamples& cabData, const std::string& cabName, TaskOutcomePtr* outcome)
{
    const auto userSlot = UserSlot::from (slot);
    if (! userSlot)
        return VELTRINOX_FAIL ("Invalid slot: %d", slot);
    return startTask (Sending, [this, s = *userSlot, cabData, cabName] (TaskContext& ctx) { return sendCabBody (ctx, s, cabData, cabName); },
                      outcome);
}

// Follows sendAmpBody step for step with two blocks, samples then name; keepBeforeSlotSend is
// called with false for the cab case.
Result KarvellMk2EditorService::sendCabBody (TaskContext& ctx, std::optional<UserSlot> slot, const CabSamples& cabData,
                                             const std::string& cabName)
{
    logMessage (LogLevel::Debug, "Sending cab");
    setState (ctx, Sending);
    const int index = (slot ? placeOf (*slot) : editBuffer).value();
    if (slot)
        if (auto r = keepBeforeSlotSend (ctx, *slot, false); r.failed())
            return r;

    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabData (index, cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send cab data");
    // The name is sanitised once and that result is both written and mirrored, so the local name
    // matches what the unit was sent rather than what the caller passed.
    const auto name = Data::sanitiseName (cabName);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabName (index, name); }).failed())
        return SERVICE_FAIL (ctx, "Failed to send cab name");

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! slot)
        {
            _currentPreset.cabName = name;
            _modified = true;
        }
        else
        {
            // As with amps, only the slot name table changes for a slot send, indexed by the
            // slot's value.
            _cabSlotNames[(size_t) slot->value()] = name;
        }
    }
    setState (ctx, Idle);
    notifyDataChanged();
    runPendingReload (ctx);
    return Result::success;
}

Result KarvellMk2EditorService::setPresetData (const FullKarvellMk2Preset& preset, TaskOutcomePtr* outcome)
{
    // The whole preset is copied into the task before it is queued.
    return startTask (Sending, [this, preset] (TaskContext& ctx) { return setPresetDataBody (ctx, preset); }, outcome);
}

// Writes all six blocks to the edit buffer and keeps no local copy; the mirror is refreshed by
// reloadUnitData at the end instead of being patched field by field.
Result KarvellMk2EditorService::setPresetDataBody (TaskContext& ctx, const FullKarvellMk2Preset& preset)
{
    logMessage (LogLevel::Debug, "Starting setPresetData");
    setState (ctx, Sending);
    // The edit buffer's number is a compile-time constant, so every block goes to the same place.
    constexpr int index = editBuffer.value();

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
    // Only reached when all six writes succeeded; after a failure the unit may hold a mix of old
    // and new blocks and no reload is done here.
    reloadUnitData (ctx, false);
    return Result::success;
}

Result KarvellMk2EditorService::getPresetData (std::function<void (const FullKarvellMk2Preset&)> completion, TaskOutcomePtr* outcome)
{
    // The completion is moved into the task; it runs on the task, not on the caller.
    return startTask (Receiving, [this, completion = std::move (completion)] (TaskContext& ctx)
                      { return getPresetDataBody (ctx, completion); }, outcome);
}

// The completion gets the preset only on success; a failed read returns the read's result and
// never calls it, and an empty completion is allowed.
Result KarvellMk2EditorService::getPresetDataBody (TaskContext& ctx, const std::function<void (const FullKarvellMk2Preset&)>& completion)
{
    logMessage (LogLevel::Debug, "Starting getPresetData");
    setState (ctx, Receiving);
    FullKarvellMk2Preset preset;
    if (auto r = readEditBuffer (ctx, preset); r.failed())
        return r;

    setState (ctx, Idle);
    // Any deferred reload runs before the completion, so it sees state already brought up to date.
    runPendingReload (ctx);
    if (completion)
        completion (preset);
    return Result::success;
}

// Reads the six blocks of the edit buffer in the same order setPresetDataBody writes them, filling
// the caller's preset in place; on failure the preset is left partly filled and the caller must
// not use it. State is not changed here.
Result KarvellMk2EditorService::readEditBuffer (TaskContext& ctx, FullKarvellMk2Preset& preset)
{
    constexpr int index = editBuffer.value();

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
    return Result::success;
}

Result KarvellMk2EditorService::saveCurrentPreset (TaskOutcomePtr* outcome)
{
    return startTask (Receiving, [this] (TaskContext& ctx) { return saveCurrentPresetBody (ctx); }, outcome);
}

// Stores the current parameter values from the local mirror into the preset's stored place, then
// copies every other block from the unit's edit buffer to that place, so the saved preset matches
// what the unit is playing.
Result KarvellMk2EditorService::saveCurrentPresetBody (TaskContext& ctx)
{
    logMessage (LogLevel::Debug, "Starting saveCurrentPreset");
    setState (ctx, Sending);

    FullKarvellMk2Preset preset;
    int current = 0;
    {
        // Index and values are taken together under the lock so a report arriving meanwhile cannot
        // pair one preset's index with another's values.
        std::lock_guard<std::mutex> hold (_stateLock);
        current = _currentPresetIndex;
        preset.preset = _currentPreset.values;
    }
    // The index mirrors what the unit reported; one that names no stored
    // preset has no place to store into.
    const auto presetIndex = PresetIndex::from (current);
    if (! presetIndex)
    {
        logMessage (LogLevel::Warning, "The current preset index %d names no stored preset", current);
        return SERVICE_FAIL (ctx, "Failed to set preset data");
    }
    // The stored place is derived from the validated index; the edit buffer is the fixed source
    // for the copied blocks.
    const int target = placeOf (*presetIndex).value();
    constexpr int source = editBuffer.value();

    // What is stored there now is kept first; without that copy nothing is written.
    if (auto r = keepBeforeSave (ctx, toProgramNumber (*presetIndex)); r.failed())
        return r;

    logMessage (LogLevel::Debug, "Write preset data %d", target);
    // Parameter values go first; after that each block is read from the edit buffer and written
    // straight to the target, reusing the preset's field as the buffer.
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writePreset (target, preset.preset); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set preset data");

    // Everything but the parameter values comes from the unit's edit buffer.
    logMessage (LogLevel::Debug, "Read ampData %d", source);
    // A failure at any step returns with the target holding new values and whatever blocks were
    // already copied, the rest still old.
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpData (source, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp data");
    logMessage (LogLevel::Debug, "Write ampData %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpData (target, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set amp data");

    logMessage (LogLevel::Debug, "Read finishingFilter %d", source);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readFinishingFilter (source, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get finishing filter data");
    logMessage (LogLevel::Debug, "Write finishingFilter %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeFinishingFilter (target, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set finishing filter data");

    logMessage (LogLevel::Debug, "Read ampNameAndID %d", source);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (source, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
    logMessage (LogLevel::Debug, "Write ampNameAndID %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeAmpNameAndID (target, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set amp name and ID");

    logMessage (LogLevel::Debug, "Read cabData %d", source);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabData (source, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet data");
    logMessage (LogLevel::Debug, "Write cabData %d", target);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeCabData (target, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to set cabinet data");

    logMessage (LogLevel::Debug, "Read cabName %d", source);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (source, preset.cabName); }).failed())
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

// Progress and completion are moved into the task; both may be empty.
Result KarvellMk2EditorService::backup (ProgressCallback progress, std::function<void (const KarvellMk2Archive&)> completion,
                                        TaskOutcomePtr* outcome)
{
    return startTask (BackingUp, [this, progress = std::move (progress), completion = std::move (completion)] (TaskContext& ctx)
                      { return backupBody (ctx, progress, completion); }, outcome);
}

// Reads globals, then every record place in RecordIndex::all() order, and hands the assembled
// archive to the completion only if the whole run ends without failure.
Result KarvellMk2EditorService::backupBody (TaskContext& ctx, const ProgressCallback& progress,
                                            const std::function<void (const KarvellMk2Archive&)>& completion)
{
    logMessage (LogLevel::Debug, "Starting backup");
    setState (ctx, BackingUp);

    KarvellMk2Archive archive;
    ParameterBlock globals;
    // Globals come first; if they cannot be read no preset is read and nothing reaches the
    // completion.
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readGlobals (globals); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get globals");
    archive.globals = std::move (globals);

    for (const RecordIndex place : RecordIndex::all())
    {
        const int n = place.value();
        FullKarvellMk2Preset preset;

        logMessage (LogLevel::Debug, "Backup preset %d", n);
        // The fraction is the place value over the count, reported before that place is read; for
        // instance, if count were 8, place 4 would report 0.5.
        if (progress)
            progress (n / (double) RecordIndex::count);
        // Only the preset read of a place can take the refusal path below; a failure on any later
        // block of the same place always aborts the backup.
        if (const auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readPreset (n, preset.preset); }); r.failed())
        {
            // A unit that keeps nothing at the last place refuses its very first
            // request: everything before it is still a whole backup.
            if (place == RecordIndex::all().back() && VeltrinoxProtocol::isRefusal (r))
            {
                // The log gives both the stored preset number for the place and the raw place
                // number.
                logMessage (LogLevel::Warning, "Backup without preset %d: the unit refused to read its place (%d)",
                            storedPresetAt (place)->value(), n);
                // The unit's error is cleared before leaving the loop so the refusal does not
                // carry into later exchanges; the result of clearing is not checked.
                withUnit (ctx, [] (VeltrinoxProtocol& p) { p.clearError(); return Result::success; });
                // The refused place is not added, and since it is the last place the loop would
                // end anyway.
                break;
            }
            return SERVICE_FAIL (ctx, "Failed to get preset data");
        }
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
        // Each preset is keyed by the place it was read from, which restore writes back to
        // unchanged.
        archive.presets.emplace_back (n, std::move (preset));
    }
    if (progress)
        progress (1.0); // every record read: the bar ends full

    setState (ctx, Idle);
    runPendingReload (ctx);
    // The archive is handed over after the state is Idle and any deferred reload has run.
    if (completion)
        completion (archive);
    return Result::success;
}

Result KarvellMk2EditorService::restore (const KarvellMk2Archive& archive, ProgressCallback progress, TaskOutcomePtr* outcome,
                                         RestoreOf what)
{
    // The archive is copied into the task, together with what part of it to restore.
    return startTask (Restoring, [this, archive, progress = std::move (progress), what] (TaskContext& ctx)
                      { return restoreBody (ctx, archive, progress, what); }, outcome);
}

// Keeps a copy of what the archive will replace, writes globals if present, then writes each
// entry's six blocks to its recorded place; the first failed write stops the restore with earlier
// entries already written.
Result KarvellMk2EditorService::restoreBody (TaskContext& ctx, const KarvellMk2Archive& archive, const ProgressCallback& progress,
                                             RestoreOf what)
{
    logMessage (LogLevel::Debug, "Starting restore");
    setState (ctx, Restoring);

    // What the archive replaces is kept first; without that copy nothing is written.
    double copyShare = 0.0;
    // keepBeforeRestore also reports copyShare, the part of the progress bar it used; the writes
    // share the rest.
    if (auto r = keepBeforeRestore (ctx, archive, what, progress, copyShare); r.failed())
        return r;

    // An archive without globals leaves the unit's globals as they are.
    if (archive.globals.has_value())
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.writeGlobals (*archive.globals); }).failed())
            return SERVICE_FAIL (ctx, "Failed to set globals");

    // The bar counts the entries written, whatever places they hold.
    size_t written = 0;
    // Entries are written in archive order, so if two entries name the same place the later one is
    // what remains.
    for (const auto& entry : archive.presets)
    {
        // Named copies, not structured bindings: lambdas may not capture those in C++17.
        // The number is the place the preset was backed up from, written back
        // as it is: bundles made before place 7 was backed up restore exactly.
        const int index = entry.first;
        const auto& preset = entry.second;
        logMessage (LogLevel::Debug, "Restoring preset %d", index);
        if (progress)
            progress (copyShare + (1.0 - copyShare) * (double) written++ / (double) archive.presets.size());
        // Blocks go in the same order as a backup reads them.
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
    // The unit's data is reloaded only after every entry was written; a failed restore skips the
    // reload.
    reloadUnitData (ctx, true);
    return Result::success;
}

} // namespace KarvellMk2
