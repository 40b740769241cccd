/*
 * Live edits from the editor run as tasks that start from Idle. setParameterValue queues
 * applyParameterValue, which sends the raw value to the unit, then records it in the scope's store
 * under _stateLock and notifies listeners. Preset changes are coalesced: requestChangePreset
 * records the wanted index and starts changePresetBody only when no change is in flight. That loop
 * switches program and reloads the unit's data until the reported current index equals the
 * requested one, with a bound on rounds per target. Reads go through _paramMap and fall back to
 * the parameter's default when its store has no entry.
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
// Live editing

Result KarvellMk2EditorService::setParameterValue (KarvellMk2ParamID id, const ParameterValue& value, TaskOutcomePtr* outcome)
{
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: setParameterValue(%d,%f)", (int) id, (double) toRawValue (value));
    // The lambda captures id and value by value, so the task can run after this call returns;
    // sendToUnit is true, so the unit receives the value before it is stored.
    return startTask (Idle, [this, id, value] (TaskContext& ctx) { return applyParameterValue (&ctx, id, value, true); }, outcome);
}

// With a null ctx (as statusReceived passes) or sendToUnit false, only the local store is updated
// and listeners notified; the unit is not contacted.
Result KarvellMk2EditorService::applyParameterValue (const TaskContext* ctx, KarvellMk2ParamID id, const ParameterValue& value, bool sendToUnit)
{
    const auto* info = _paramMap.findParameter (id);
    if (info == nullptr)
        return VELTRINOX_FAIL ("Parameter not found");

    const float raw = toRawValue (value);
    // The unit is written before the store, so a failed send leaves the stored value and _modified
    // unchanged and sends no notification.
    if (sendToUnit && ctx != nullptr)
        if (auto r = withUnit (*ctx, [&] (VeltrinoxProtocol& p) { return p.setParameter (info->uid, raw); }); r.failed())
            return r;

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        (*storeFor (info->scope))[(uint32_t) info->valueKey] = raw;
        // Only preset-scope parameters mark the preset as modified; other scopes change their
        // store only.
        if (info->scope == ParameterScope::Preset)
            _modified = true;
    }
    // Listeners are notified after the lock is released, so they can call back into getters that
    // take _stateLock without deadlocking on the non-recursive mutex.
    notifyParameterChanged (id, value);
    return Result::success;
}

Result KarvellMk2EditorService::requestChangePreset (int index, TaskOutcomePtr* outcome)
{
    if (! PresetIndex::isValid (index))
        return VELTRINOX_FAIL ("Invalid preset index: %d", index);
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: requestChangePreset(%d)", index);

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // The index is written even while a change runs, because changePresetBody re-reads
        // _requestedPresetIndex each round: requests for 3 and then 7 in quick succession end on 7
        // with one task.
        _requestedPresetIndex = index;
        if (_changeInFlight)
            return Result::success; // the running change picks the new index up
    }
    return startTask (Idle, [this] (TaskContext& ctx) { return changePresetBody (ctx); }, outcome);
}

Result KarvellMk2EditorService::changePresetBody (TaskContext& ctx)
{
    // Every exit goes through finish or clears _changeInFlight itself, so a later
    // requestChangePreset can start a new task.
    auto finish = [this] (Result r)
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _changeInFlight = false;
        return r;
    };

    // A unit that keeps answering with another preset (program 0 selects the
    // favourite, say) would keep this loop going for ever: rounds spent on one
    // target are bounded; a newly requested index starts the count again.
    std::optional<PresetIndex> lastTarget;
    int rounds = 0;
    while (! ctx.task.isCancelled())
    {
        PresetIndex target;
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            _changeInFlight = true;
            target = *PresetIndex::from (_requestedPresetIndex); // checked by requestChangePreset
        }
        // On the first round lastTarget is empty, so the count starts at zero; a different
        // requested index also resets it.
        if (target != lastTarget)
        {
            lastTarget = target;
            rounds = 0;
        }
        // If maxPresetChangeRounds were 3, the fourth round on the same target would fail here,
        // while a new target would get three fresh rounds.
        if (++rounds > maxPresetChangeRounds)
            return finish (VELTRINOX_FAIL ("Preset change gave up: the unit stayed off preset %d after %d rounds", target.value(), maxPresetChangeRounds));

        const int program = toProgramNumber (target).value();
        if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.changeProgram (program); }); r.failed())
            return finish (r);
        // The reload sets _currentPresetIndex from the program the unit reports, which is what the
        // check below compares with the request.
        if (auto r = reloadUnitData (ctx, true); r.failed())
            return finish (r);

        // The loop repeats when the unit reports another preset or a newer index was requested
        // during this round; _changeInFlight stays true in between.
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_currentPresetIndex == _requestedPresetIndex)
        {
            _changeInFlight = false;
            return Result::success;
        }
    }
    // Cancellation ends the loop with success, not failure.
    return finish (Result::success);
}

Result KarvellMk2EditorService::getParameterInfo (KarvellMk2ParamID id, ParameterInfo& out) const
{
    const auto* info = _paramMap.findParameter (id);
    if (info == nullptr)
        return VELTRINOX_FAIL ("Parameter info not found");
    out = *info;
    return Result::success;
}

Result KarvellMk2EditorService::getParameterValue (KarvellMk2ParamID id, ParameterValue& out) const
{
    const auto* info = _paramMap.findParameter (id);
    if (info == nullptr)
        return VELTRINOX_FAIL ("No scope for parameter");

    std::lock_guard<std::mutex> hold (_stateLock);
    const auto* store = storeFor (info->scope);
    const auto found = store->find ((uint32_t) info->valueKey);
    // A stored raw float is converted through readRawValue; a missing key yields the parameter's
    // defaultValue unchanged.
    out = found != store->end() ? readRawValue (*info, found->second) : info->defaultValue;
    return Result::success;
}

Result KarvellMk2EditorService::normalisePresetBlock (ParameterBlock& block) const
{
    // Always reports success; the normalising is done in place by VeltrinoxData.
    Data::normalisePresetBlock (_paramMap, block);
    return Result::success;
}

} // namespace KarvellMk2
