/*
 * Replaces the edit buffer with a whole preset, an amp model or a cabinet as a queued Sending
 * task. Each task first reads the buffer's current records, then writes the new ones, and only
 * after a successful write hands the old copy to the caller's `replaced` callback. Doing the read
 * and write in one task means nothing else can change the buffer between them. If a read or write
 * fails, the task returns at that step and `replaced` is not called.
 */
#include "KarvellMk2EditorServiceDetail.h"

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::logMessage;

//==============================================================================
// The edit buffer replaced as one edit the editor can take back: the old
// records are read in the same task as the new ones are written, so nothing
// can change the buffer between the two.

Result KarvellMk2EditorService::replaceEditBuffer (const FullKarvellMk2Preset& preset, bool markModified,
                                                   std::function<void (const FullKarvellMk2Preset& before)> replaced,
                                                   TaskOutcomePtr* outcome)
{
    // The task body is a separate method so that another task can run the same steps inside
    // itself.
    return startTask (Sending, [this, preset, markModified, replaced = std::move (replaced)] (TaskContext& ctx)
                      { return replaceEditBufferBody (ctx, preset, markModified, replaced); }, outcome);
}

Result KarvellMk2EditorService::replaceEditBufferBody (TaskContext& ctx, const FullKarvellMk2Preset& preset, bool markModified,
                                                       const std::function<void (const FullKarvellMk2Preset&)>& replaced)
{
    logMessage (LogLevel::Debug, "Starting replaceEditBuffer");
    setState (ctx, Sending);
    FullKarvellMk2Preset before;
    // The old records are read only when someone wants them, which saves six reads when `replaced`
    // is empty.
    if (replaced)
        if (auto r = readEditBuffer (ctx, before); r.failed())
            return r;

    if (markModified)
    {
        // Before the write: its reload keeps the mark and shows it.
        std::lock_guard<std::mutex> hold (_stateLock);
        _modified = true;
    }
    if (auto r = setPresetDataBody (ctx, preset); r.failed())
        return r;
    // Runs only after `setPresetDataBody` succeeded, so the caller never gets a "before" for a
    // write that did not happen.
    if (replaced)
        replaced (before);
    return Result::success;
}

// Unlike `replaceEditBufferBody`, this always reads the old edit buffer, even when `replaced` is
// empty. It then sends the model through `sendAmpBody` with `std::nullopt` as its target.
Result KarvellMk2EditorService::sendAmpAsEdit (const AmpModel& model, std::function<void (const FullKarvellMk2Preset&)> replaced,
                                               TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, model, replaced = std::move (replaced)] (TaskContext& ctx)
    {
        setState (ctx, Sending);
        FullKarvellMk2Preset before;
        if (auto r = readEditBuffer (ctx, before); r.failed())
            return r;
        if (auto r = sendAmpBody (ctx, std::nullopt, model); r.failed())
            return r;
        if (replaced)
            replaced (before);
        return Result::success;
    }, outcome);
}

// Same sequence as `sendAmpAsEdit`, for cabinet samples and a name through `sendCabBody`.
Result KarvellMk2EditorService::sendCabAsEdit (const CabSamples& cabData, const std::string& cabName,
                                               std::function<void (const FullKarvellMk2Preset&)> replaced, TaskOutcomePtr* outcome)
{
    return startTask (Sending, [this, cabData, cabName, replaced = std::move (replaced)] (TaskContext& ctx)
    {
        setState (ctx, Sending);
        FullKarvellMk2Preset before;
        if (auto r = readEditBuffer (ctx, before); r.failed())
            return r;
        if (auto r = sendCabBody (ctx, std::nullopt, cabData, cabName); r.failed())
            return r;
        if (replaced)
            replaced (before);
        return Result::success;
    }, outcome);
}

} // namespace KarvellMk2
