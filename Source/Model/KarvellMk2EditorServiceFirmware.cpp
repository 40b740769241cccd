/*
 * Runs a firmware update as a queued task. `startFirmwareUpdate` checks for an image, a connection
 * and a free service, and sets UpdatingFirmware in the same hold of `_stateLock` that queues the
 * task. `firmwareBody` sends the image and then waits on `_wakeUp` until `setProtocol` clears
 * `_awaitingReconnect`. It stops waiting if the task is cancelled, the service closes or the
 * timeout passes. After the unit reconnects, it pauses, returns to Idle and starts a refresh.
 */
#include "KarvellMk2EditorServiceDetail.h"

#include "Protocol/VeltrinoxProtocol.h"

#include <chrono>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;
namespace Data = Veltrinox::VeltrinoxData;

//==============================================================================
// Firmware update

Result KarvellMk2EditorService::startFirmwareUpdate (const KarvellMk2Archive& archive, ProgressCallback progress, TaskOutcomePtr* outcome)
{
    if (! archive.firmwareImage.has_value())
        return VELTRINOX_FAIL ("No firmware image");

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_protocol == nullptr || _closing)
            return VELTRINOX_FAIL ("Cannot start task while not connected");
        // FirmwareUpdateRequired and Failed are accepted as well as Idle, so an update can start
        // on a unit that needs one or after a failure.
        if (_state != Idle && _state != FirmwareUpdateRequired && _state != Failed)
            return VELTRINOX_FAIL ("Cannot start task while busy");
        // The state is set and the task queued under one lock hold, so no other start can see Idle
        // in between.
        _state = UpdatingFirmware;
        queueTask ([this, image = *archive.firmwareImage, progress = std::move (progress)] (TaskContext& ctx)
                   { return firmwareBody (ctx, image, progress); },
                   true, outcome);
    }
    notifyStateChanged();
    return Result::success;
}

Result KarvellMk2EditorService::firmwareBody (TaskContext& ctx, const std::vector<uint8_t>& image, const ProgressCallback& progress)
{
    logMessage (LogLevel::Debug, "Starting update");
    // The result is ignored; this only clears an error the link may still carry from an earlier
    // failure.
    withUnit (ctx, [] (VeltrinoxProtocol& p) { p.clearError(); return Result::success; });

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // The flag is set before the image is sent, so a reconnect that arrives as soon as the
        // update finishes still clears it.
        _awaitingReconnect = true;
    }
    setState (ctx, UpdatingFirmware);

    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.updateFirmware (image.data(), image.size(), progress); }).failed())
    {
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            _awaitingReconnect = false;
        }
        return SERVICE_FAIL (ctx, "Failed to update DSP firmware");
    }

    logMessage (LogLevel::Debug, "Reconnecting");
    setState (ctx, WaitingForReconnect);

    // setProtocol clears the flag when the unit is back; it wakes us at once.
    // The service going away ends the wait as a cancellation before anything
    // else: no "Update complete", no Idle, no refresh on a half-destroyed service.
    int waited = 0;
    for (;;)
    {
        std::unique_lock<std::mutex> hold (_stateLock);
        // The predicate ends the wait early on reconnect, cancellation or closing; otherwise each
        // pass lasts one poll interval. For example, with a 250 ms poll and a 1000 ms timeout,
        // `waited` reaches 1250 on the fifth pass and the task fails.
        _wakeUp.wait_for (hold, std::chrono::milliseconds (_timings.reconnectPollMs),
                          [&] { return ! _awaitingReconnect || ctx.task.isCancelled() || _closing; });
        if (_closing)
        {
            _awaitingReconnect = false;
            return VELTRINOX_FAIL ("Task cancelled");
        }
        if (! _awaitingReconnect)
            break;
        waited += _timings.reconnectPollMs;
        if (waited > _timings.reconnectTimeoutMs)
        {
            _awaitingReconnect = false;
            hold.unlock();
            return SERVICE_FAIL (ctx, "Timeout waiting for reconnect");
        }
        if (ctx.task.isCancelled())
        {
            _awaitingReconnect = false;
            return VELTRINOX_FAIL ("Task cancelled");
        }
    }

    logMessage (LogLevel::Debug, "Waiting for ready");
    // Gives the reconnected unit time before it is used again.
    pause (ctx, _timings.readyPauseMs);

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // The pause may outlast the service, so closing is checked again before Idle and the
        // refresh.
        if (_closing)
            return VELTRINOX_FAIL ("Task cancelled");
    }

    logMessage (LogLevel::Debug, "Update complete");
    setState (ctx, Idle);
    startRefresh();
    return Result::success;
}

} // namespace KarvellMk2
