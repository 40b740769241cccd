/*
 * These handlers receive the unit's reports on the reader thread; they update state under
 * _stateLock, notify listeners and at most request a reload. parameterChanged routes the amp, cab
 * and preset unit-state ids to index updates followed by a reload. Other ids are looked up in
 * _paramMap and stored only while Idle, and are also kept aside for overlay when a reload is in
 * flight. statusReceived decodes a fixed-size status payload into the level, the favourite, amp
 * and cab indices and a preset change. connectionStateChanged turns a protocol error into a
 * service error and cancels the queue.
 */
#include "KarvellMk2EditorServiceDetail.h"

#include "Protocol/VeltrinoxProtocol.h"

#include <cmath>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;
namespace Data = Veltrinox::VeltrinoxData;

namespace
{
    // std::lround rounds halves away from zero: 2.5 gives 3, and -2.5 gives -3.
    int roundHalfAway (float raw) noexcept
    {
        return (int) std::lround (raw);
    }
} // namespace

//==============================================================================
// The unit's reports (reader thread). They never talk to the unit: they
// store, notify and at most queue a reload.

void KarvellMk2EditorService::parameterChanged (uint16_t parameterId, float& value)
{
    const float raw = value;
    switch (parameterId)
    {
        case UnitStateAmpIndex:
        case UnitStateCabIndex:
        {
            const bool amp = parameterId == UnitStateAmpIndex;
            {
                std::lock_guard<std::mutex> hold (_stateLock);
                int& target = amp ? _currentAmpIndex : _currentCabIndex;
                // The unit reports 1-based indices: 3.0 is stored as 2, and 0.0 as -1.
                target = roundHalfAway (raw) - 1;
                _modified = true;
                // Counted as a unit edit, so a reload in flight does not clear _modified
                // afterwards.
                ++_unitEdits;
                logMessage (LogLevel::Debug, amp ? "KarvellMk2EditorService: _currentAmpIndex %d"
                                                 : "KarvellMk2EditorService: _currentCabIndex %d", target);
            }
            // Called after the lock is released, because requestReload takes _stateLock itself;
            // false keeps the modified mark.
            requestReload (false);
            return;
        }
        case UnitStatePresetIndex:
        case UnitStatePresetIndexAlt:
        {
            {
                std::lock_guard<std::mutex> hold (_stateLock);
                const int index = presetIndexOf (roundHalfAway (raw));
                // The player left an unsaved edit on the unit itself: kept, as the editor knew it.
                if (_modified && index != _currentPresetIndex)
                    keepEditsLater (_currentPreset);
                _currentPresetIndex = index;
                // Edits reported so far belong to the preset the player left.
                _presetReportsDuringReload.clear();
                logMessage (LogLevel::Debug, "KarvellMk2EditorService: _currentPresetIndex %d", _currentPresetIndex);
            }
            // true lets the reload clear the modified mark, unless more unit edits arrive during
            // it.
            requestReload (true);
            return;
        }
        // These ids are dropped without storing or notifying.
        case UnitStateIgnoredA:
        case UnitStateIgnoredB:
            return;
        default:
            break;
    }

    const auto* info = _paramMap.findParameter (parameterId);
    // Ids unknown to _paramMap are ignored.
    if (info == nullptr)
        return;
    const auto converted = readRawValue (*info, raw);

    bool stored = false;
    float before = 0.0f;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_state == Idle)
        {
            auto& store = *storeFor (info->scope);
            const auto old = store.find ((uint32_t) info->valueKey);
            // before is the previous raw value, or the default if none was stored, and is passed
            // to notifyUnitParameterChanged.
            before = old != store.end() ? old->second : (float) info->defaultValue.value;
            store[(uint32_t) info->valueKey] = raw;
            stored = true;
            // A reload in flight may have read the older value: it lays this one over it.
            if (_reloadInFlight && info->scope == ParameterScope::Preset)
                _presetReportsDuringReload[(uint32_t) info->valueKey] = raw;
            else if (_reloadInFlight && info->scope == ParameterScope::Globals)
                _globalReportsDuringReload[(uint32_t) info->valueKey] = raw;
        }
        else
        {
            // Whatever runs now may overwrite it: read everything again afterwards.
            _reloadPending = true;
        }
        // Even when the value was not stored, a preset-scope report marks the preset modified and
        // counts as a unit edit.
        if (info->scope == ParameterScope::Preset)
        {
            _modified = true;
            ++_unitEdits;
        }
    }
    // Listeners are notified only for stored values, outside the lock.
    if (stored)
    {
        notifyParameterChanged (info->id, converted);
        notifyUnitParameterChanged (info->id, before, raw);
    }
}

void KarvellMk2EditorService::refreshRequested()
{
    requestReload (true);
}

void KarvellMk2EditorService::connectionStateChanged (int state)
{
    // Only the Error state is handled; all other states return at once.
    if (state != Veltrinox::Error)
        return;
    {
        // Checked and written together, like a task's error.
        std::lock_guard<std::mutex> hold (_stateLock);
        // No error is recorded while a reconnect is awaited or the service is closing.
        if (_awaitingReconnect || _closing)
            return;
        writeError ("A communication error occurred");
    }
    // Notification and cancelling happen after the lock is released.
    notifyStateChanged();
    cancelQueue();
}

void KarvellMk2EditorService::statusReceived (const unsigned char* payload, unsigned length)
{
    // Payloads of any other length, or a null pointer, are ignored.
    if (length != (unsigned) Veltrinox::statusReportSize || payload == nullptr)
        return;

    // Byte 6 is scaled to the range 0 to 1: 255 gives 1.0, and 128 gives about 0.502.
    const double level = payload[6] / 255.0;
    // Bytes 8 to 11 are 1-based; a 0 byte becomes -1, which the checks below treat as no value.
    const int ampIndex = (int) payload[8] - 1;
    const int cabIndex = (int) payload[9] - 1;
    const int favouriteIndex = (int) payload[10] - 1;
    const int loadedIndex = (int) payload[11] - 1;

    bool changed = false, presetChanged = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        logMessage (LogLevel::Debug, "ampIndex = %d, cabIndex = %d, favSwIdx = %d, loadedFavIdx = %d",
                    ampIndex, cabIndex, favouriteIndex, loadedIndex);

        // Only a loaded index that is valid and different triggers this; the index itself is set
        // by the reload, not here.
        if (loadedIndex != _currentPresetIndex && loadedIndex >= 0)
        {
            changed = presetChanged = true; // the reload sets the index
            if (_modified) // an unsaved edit left behind on the unit itself
                keepEditsLater (_currentPreset);
            _presetReportsDuringReload.clear(); // edits of the preset the player left
        }
        if (favouriteIndex != _favouriteSwitchIndex && favouriteIndex >= 0)
        {
            _favouriteSwitchIndex = favouriteIndex;
            // A favourite that differs from the loaded preset triggers a reload even when the
            // loaded index is unchanged.
            if (favouriteIndex != loadedIndex)
                changed = true;
        }
        if (ampIndex != _currentAmpIndex && ampIndex >= 0)
        {
            _currentAmpIndex = ampIndex;
            changed = true;
        }
        if (cabIndex != _currentCabIndex && cabIndex >= 0)
        {
            _currentCabIndex = cabIndex;
            changed = true;
        }
    }

    // The level is applied to every valid status without contacting the unit (null ctx, sendToUnit
    // false), so listeners hear it even when nothing else changed.
    applyParameterValue (nullptr, ReportedLevel, ParameterValue { ValueType::Float, level }, false);

    // Only a preset change lets the reload clear the modified mark.
    if (changed)
        requestReload (presetChanged);
}

} // namespace KarvellMk2
