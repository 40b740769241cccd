// Compare: the edit against the preset as stored, on the unit itself. The
// session that drives these (Model/CompareSession) keeps the edit; the tasks
// here only move it, and never switch the unit away before it is kept.

#include "KarvellMk2EditorServiceDetail.h"

#include "Files/HeldEdit.h"
#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxProtocol.h"

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;

// Resets `preset`, then reads its six records from `place` in a fixed order, each through its own
// `withUnit` call. The first read that fails stops the sequence and reports through
// `SERVICE_FAIL`, so the service records that step's text as its error. Records before the failure
// stay filled and the rest stay default. `place` is a unit place such as `editBuffer.value()` or
// the result of `placeOf`.
Result KarvellMk2EditorService::readWholePreset (TaskContext& ctx, int place, FullKarvellMk2Preset& preset)
{
    // Starts from an empty preset so that nothing from the caller's object survives into a partial
    // read.
    preset = FullKarvellMk2Preset();
    logMessage (LogLevel::Debug, "Read preset %d", place);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readPreset (place, preset.preset); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get preset data");
    logMessage (LogLevel::Debug, "Read ampData %d", place);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpData (place, preset.ampData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp data");
    logMessage (LogLevel::Debug, "Read finishingFilter %d", place);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readFinishingFilter (place, preset.finishingFilter); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get finishing filter data");
    logMessage (LogLevel::Debug, "Read ampNameAndID %d", place);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (place, preset.ampNameAndID); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
    logMessage (LogLevel::Debug, "Read cabData %d", place);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabData (place, preset.cabData); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet data");
    logMessage (LogLevel::Debug, "Read cabName %d", place);
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (place, preset.cabName); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get cabinet name");
    return Result::success;
}

// One preset read, then a program change: the unit loads its stored copy
// itself, so nothing stored crosses the wire twice.
Result KarvellMk2EditorService::startCompare (KeepEdit keep, TaskOutcomePtr* outcome)
{
    // Queued in Receiving with `keep` moved into the task. The order matters: read the edit
    // buffer, hand it to `keep`, and only then change program. The program change makes the unit
    // overwrite the edit buffer, so the edit must already be kept.
    return startTask (Receiving, [this, keep = std::move (keep)] (TaskContext& ctx) -> Result
    {
        logMessage (LogLevel::Debug, "Starting compare");
        setState (ctx, Receiving);
        FullKarvellMk2Preset edit;
        if (auto r = readWholePreset (ctx, editBuffer.value(), edit); r.failed())
            return r;

        // A missing `keep` counts as a failure to keep. Either failure returns through
        // `VELTRINOX_FAIL` rather than `SERVICE_FAIL`, so the service goes back to Idle, not
        // Failed.
        if (auto r = keep ? keep (edit) : VELTRINOX_FAIL ("Nowhere to keep the edit"); r.failed())
        {
            // Nothing on the unit has changed: the edit is still playing.
            setState (ctx, Idle);
            return r;
        }

        // The current preset index is shared with other threads, so it is read under `_stateLock`
        // and turned into a program number while the lock is held.
        int program = 0;
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            program = toProgramNumber (*PresetIndex::from (_currentPresetIndex)).value();
        }
        logMessage (LogLevel::Debug, "Compare: playing stored preset %d", program);
        // The unit loads its stored copy of that program into the edit buffer itself, so no stored
        // records are sent from here.
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.changeProgram (program); }).failed())
            return SERVICE_FAIL (ctx, "Failed to select the stored preset");

        setState (ctx, Idle);
        // Refreshes the service's copy of the unit's data so that it matches the stored preset now
        // playing.
        return reloadUnitData (ctx, true);
    }, outcome);
}

// Writes the edit kept by `startCompare` back into the edit buffer; `edit` is captured by copy
// into the task. Once it is written, the buffer differs from the stored preset again, so the edit
// is marked modified and listeners are told.
Result KarvellMk2EditorService::endCompare (const FullKarvellMk2Preset& edit, TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, edit] (TaskContext& ctx) -> Result
    {
        if (auto r = setPresetDataBody (ctx, edit); r.failed())
            return r;
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            _modified = true;
        }
        notifyDataChanged();
        return Result::success;
    }, outcome);
}

// Validates `program` before anything is queued, so an invalid number fails at once and no task
// starts. `completion` receives true only when the unit is on `program` and every record of the
// edit buffer equals the stored ones. For example, with the unit on program 3, asking about 5 does
// no reads and reports false. A failed step returns before `completion` is called.
Result KarvellMk2EditorService::checkEditBufferHolds (int program, std::function<void (bool)> completion, TaskOutcomePtr* outcome)
{
    const auto number = ProgramNumber::from (program);
    if (! number)
        return VELTRINOX_FAIL ("Invalid program number: %d", program);

    // The place is worked out on the calling thread and captured, so the task only uses it.
    return startTask (Receiving, [this, place = placeOf (*number).value(), program, completion = std::move (completion)] (TaskContext& ctx) -> Result
    {
        logMessage (LogLevel::Debug, "Checking the edit buffer against stored preset %d", program);
        setState (ctx, Receiving);
        int current = 0;
        if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.requestProgram (current); }); r.failed())
            return SERVICE_FAIL (ctx, "Failed to get the current preset");
        bool same = false;
        if (current == program)
        {
            FullKarvellMk2Preset edit, stored;
            if (auto r = readWholePreset (ctx, editBuffer.value(), edit); r.failed())
                return r;
            if (auto r = readWholePreset (ctx, place, stored); r.failed())
                return r;
            same = Veltrinox::sameRecords (edit, stored);
        }
        setState (ctx, Idle);
        // Any reload that was held back while the task ran can go ahead now that the state is
        // Idle.
        runPendingReload (ctx);
        if (completion)
            completion (same);
        return Result::success;
    }, outcome);
}

} // namespace KarvellMk2
