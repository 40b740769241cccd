// The service's tone history: before a task overwrites something stored on
// the unit it reads what is there and keeps it; the daily copy of the whole
// unit, taken in steps that give way to the player; unsaved edits left behind.
#include "KarvellMk2EditorServiceDetail.h"

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/EmbeddedAmpModels.h"
#include "Protocol/VeltrinoxProtocol.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <set>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::SnapshotUnit;
using Veltrinox::ToneHistory;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;
namespace Data = Veltrinox::VeltrinoxData;
namespace Operation = Veltrinox::SnapshotOperation;

namespace
{
    // A failure's text with its values: the Result holds the format only, the
    // filled-in text is the one this thread raised last.
    std::string whyOf (const Result& result)
    {
        const char* message = result.messageOrEmpty();
        if (std::strchr (message, '%') != nullptr && *Veltrinox::lastRaisedMessage() != '\0')
            return Veltrinox::lastRaisedMessage();
        return *message != '\0' ? message : "unknown failure";
    }

    std::string describePreset (int number)
    {
        return number == editBuffer.value() ? std::string ("the edit buffer") : "preset " + std::to_string (number);
    }

    std::string describeSlot (UserSlot slot, bool amp)
    {
        return (amp ? "amp slot " : "cabinet slot ") + std::to_string (slotNumber (slot));
    }

    const char* const wholeUnit = "the unit";

    // One record of a place: how it is read and the step's failure text.
    struct RecordRead
    {
        const char* failure;
        Result (*read) (VeltrinoxProtocol&, int, Data::FullKarvellMk2Preset&);
    };

    // In the order a backup reads them.
    constexpr RecordRead placeRecords[] = {
        { "Failed to get preset data", [] (VeltrinoxProtocol& p, int n, Data::FullKarvellMk2Preset& x) { return p.readPreset (n, x.preset); } },
        { "Failed to get amp data", [] (VeltrinoxProtocol& p, int n, Data::FullKarvellMk2Preset& x) { return p.readAmpData (n, x.ampData); } },
        { "Failed to get finishing filter data",
          [] (VeltrinoxProtocol& p, int n, Data::FullKarvellMk2Preset& x) { return p.readFinishingFilter (n, x.finishingFilter); } },
        { "Failed to get amp name and ID", [] (VeltrinoxProtocol& p, int n, Data::FullKarvellMk2Preset& x) { return p.readAmpNameAndID (n, x.ampNameAndID); } },
        { "Failed to get cabinet data", [] (VeltrinoxProtocol& p, int n, Data::FullKarvellMk2Preset& x) { return p.readCabData (n, x.cabData); } },
        { "Failed to get cabinet name", [] (VeltrinoxProtocol& p, int n, Data::FullKarvellMk2Preset& x) { return p.readCabName (n, x.cabName); } },
    };

    // Unsaved edits are kept without asking the unit: the amp data of a
    // built-in model is known from its id.
    const AmpModelTable& builtInAmps()
    {
        static const AmpModelTable table { EmbeddedAmpModels::sourceFiles() };
        return table;
    }

    // The local calendar day of a time, as one number (yyyymmdd).
    int localDay (int64_t millisecondsSince1970)
    {
        const std::time_t seconds = (std::time_t) (millisecondsSince1970 / 1000);
        std::tm parts {};
        localtime_r (&seconds, &parts);
        return (parts.tm_year + 1900) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
    }

    int64_t nowMs()
    {
        using namespace std::chrono;
        return duration_cast<milliseconds> (system_clock::now().time_since_epoch()).count();
    }
} // namespace

//==============================================================================
void KarvellMk2EditorService::setToneHistory (std::shared_ptr<Veltrinox::ToneHistory> history, bool demoUnit)
{
    const std::lock_guard<std::mutex> lock (_stateLock);
    _history = std::move (history);
    _historyUnitIsDemo = demoUnit;
    _lastKeptEdits.reset();
}

void KarvellMk2EditorService::setDailySnapshot (bool enabled)
{
    const std::lock_guard<std::mutex> lock (_stateLock);
    _dailySnapshot = enabled;
}

std::shared_ptr<ToneHistory> KarvellMk2EditorService::historyFor (SnapshotUnit& unit) const
{
    const std::lock_guard<std::mutex> lock (_stateLock);
    if (_history == nullptr || ! _history->getSettings().enabled)
        return nullptr;
    unit.demo = _historyUnitIsDemo;
    unit.versions = _unitVersions;
    return _history;
}

//==============================================================================
// Reading what is about to be replaced

// A read the unit refused leaves the link usable: the mark the protocol set
// for it goes, so that a refused copy leaves the service as it was. Any
// other failure (no reply, a garbled one) leaves the link marked.
Result KarvellMk2EditorService::readForCopy (const TaskContext& ctx, const std::function<Result (VeltrinoxProtocol&)>& read)
{
    const auto r = withUnit (ctx, read);
    if (r.failed() && VeltrinoxProtocol::isRefusal (r))
        withUnit (ctx, [] (VeltrinoxProtocol& p) { p.clearError(); return Result::success; });
    return r;
}

KarvellMk2EditorService::PlaceRead KarvellMk2EditorService::readPlace (const TaskContext& ctx, int place, FullKarvellMk2Preset& preset,
                                                                      std::string& why, const std::function<bool()>& giveWay)
{
    logMessage (LogLevel::Debug, "Keep place %d", place);
    for (const auto& record : placeRecords)
    {
        if (giveWay && giveWay())
            return PlaceRead::GaveWay;
        const auto r = readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return record.read (p, place, preset); });
        if (r.ok)
            continue;
        // As for a backup: a unit that keeps nothing at the last place refuses
        // its very first request there.
        if (&record == &placeRecords[0] && place == RecordIndex::highest && VeltrinoxProtocol::isRefusal (r))
        {
            logMessage (LogLevel::Warning, "The unit refused to read place %d: it keeps nothing there", place);
            return PlaceRead::Refused;
        }
        why = record.failure;
        return PlaceRead::Failed;
    }
    return PlaceRead::Read;
}

bool KarvellMk2EditorService::readWholeUnit (const TaskContext& ctx, KarvellMk2Archive& archive, std::string& why,
                                             const std::function<void (int)>& placeRead)
{
    Data::ParameterBlock globals;
    if (readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return p.readGlobals (globals); }).failed())
    {
        why = "Failed to get globals";
        return false;
    }
    archive.globals = std::move (globals);

    for (const RecordIndex place : RecordIndex::all())
    {
        FullKarvellMk2Preset preset;
        const auto read = readPlace (ctx, place.value(), preset, why);
        if (read == PlaceRead::Refused)
            break;
        if (read != PlaceRead::Read)
            return false;
        archive.presets.emplace_back (place.value(), std::move (preset));
        if (placeRead)
            placeRead ((int) archive.presets.size());
    }
    return true;
}

// The unit is as it was: the service is back where it was (not Failed), and
// the reason stays as the last error. Unless the link itself failed (a read
// got no usable reply, the reader reported an error): that is Failed, as for
// any step.
Result KarvellMk2EditorService::keepFailed (TaskContext& ctx, const std::string& place, const std::string& why, State after)
{
    const Result failure = VELTRINOX_FAIL ("Could not keep a copy of %s: %s; nothing was changed", place.c_str(), why.c_str());
    const std::string text = Veltrinox::lastRaisedMessage();
    const auto protocol = protocolFor (ctx);
    const bool linkFailed = protocol == nullptr || protocol->getState() != Veltrinox::Connected;
    bool changed = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (isCurrent (ctx) && ! (_state == Failed && after != Failed))
        {
            _lastError = text;
            _state = linkFailed ? Failed : after;
            changed = true;
        }
    }
    if (changed)
        notifyStateChanged();
    if (after == Idle && ! linkFailed)
        runPendingReload (ctx);
    return failure;
}

Result KarvellMk2EditorService::keepBeforeSave (TaskContext& ctx, ProgramNumber program)
{
    SnapshotUnit unit;
    const auto history = historyFor (unit);
    if (history == nullptr)
        return Result::success;

    const int place = placeOf (program).value();
    FullKarvellMk2Preset old;
    std::string why;
    switch (readPlace (ctx, place, old, why))
    {
        case PlaceRead::Refused: return Result::success; // nothing stored there to lose
        case PlaceRead::Failed:
        case PlaceRead::GaveWay: return keepFailed (ctx, describePreset (program.value()), why);
        case PlaceRead::Read: break;
    }
    if (const auto r = history->keepPreset (Operation::save, program.value(), old, unit); r.failed())
        return keepFailed (ctx, describePreset (program.value()), whyOf (r));
    return Result::success;
}

// A bundle with globals replaces the whole unit: all of it is kept. One
// without (a preset put back, a bundle of a few presets) replaces only its
// places: those are kept, one preset as a preset snapshot.
Result KarvellMk2EditorService::keepBeforeRestore (TaskContext& ctx, const KarvellMk2Archive& archive, RestoreOf what,
                                                   const ProgressCallback& progress, double& copyShare)
{
    copyShare = 0.0;
    SnapshotUnit unit;
    const auto history = historyFor (unit);
    if (history == nullptr || (! archive.globals.has_value() && archive.presets.empty()))
        return Result::success;

    const bool onePreset = ! archive.globals.has_value() && archive.presets.size() == 1;
    const std::string place = onePreset ? describePreset (archive.presets.front().first) : std::string (wholeUnit);

    std::set<int> places;
    for (const auto& entry : archive.presets)
        places.insert (entry.first);
    // A place read costs about what a place written does: the bar is shared
    // out by places, so it moves evenly through both.
    const int toRead = archive.globals.has_value() ? RecordIndex::count : (int) places.size();
    copyShare = (double) toRead / (double) (toRead + (int) archive.presets.size());
    const auto placeRead = [&] (int done)
    {
        if (progress)
            progress (copyShare * (double) done / (double) toRead);
    };
    placeRead (0);

    KarvellMk2Archive old;
    old.versionInfo = unit.versions;
    std::string why;
    if (archive.globals.has_value())
    {
        if (! readWholeUnit (ctx, old, why, placeRead))
            return keepFailed (ctx, place, why);
    }
    else
    {
        int done = 0;
        for (const int n : places)
        {
            FullKarvellMk2Preset preset;
            const auto read = readPlace (ctx, n, preset, why);
            if (read == PlaceRead::Refused)
                continue;
            if (read != PlaceRead::Read)
                return keepFailed (ctx, place, why);
            old.presets.emplace_back (n, std::move (preset));
            placeRead (++done);
        }
        if (old.presets.empty())
            return Result::success; // the unit keeps nothing at those places
    }

    const char* operation = what == RestoreOf::Snapshot ? Operation::putBack : Operation::restore;
    const auto r = onePreset ? history->keepPreset (operation, old.presets.front().first, old.presets.front().second, unit)
                             : history->keepUnit (operation, old, unit);
    if (r.failed())
        return keepFailed (ctx, place, whyOf (r));
    return Result::success;
}

Result KarvellMk2EditorService::keepBeforeSlotSend (TaskContext& ctx, UserSlot slot, bool amp)
{
    SnapshotUnit unit;
    const auto history = historyFor (unit);
    if (history == nullptr)
        return Result::success;

    const int place = placeOf (slot).value();
    const std::string described = describeSlot (slot, amp);
    logMessage (LogLevel::Debug, "Keep %s (place %d)", described.c_str(), place);
    Result r = Result::success;
    if (amp)
    {
        Data::AmpModel old;
        if (readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpData (place, old.ampData); }).failed())
            return keepFailed (ctx, described, "Failed to get amp data");
        if (readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return p.readFinishingFilter (place, old.finishingFilter); }).failed())
            return keepFailed (ctx, described, "Failed to get finishing filter data");
        if (readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (place, old.ampNameAndID); }).failed())
            return keepFailed (ctx, described, "Failed to get amp name and ID");
        r = history->keepAmpSlot (slotNumber (slot), old, unit);
    }
    else
    {
        Veltrinox::VeltrinoxDataFile::CabinetFileData old;
        if (readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabData (place, old.samples); }).failed())
            return keepFailed (ctx, described, "Failed to get cabinet data");
        if (readForCopy (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (place, old.name); }).failed())
            return keepFailed (ctx, described, "Failed to get cabinet name");
        r = history->keepCabSlot (slotNumber (slot), old, unit);
    }
    if (r.failed())
        return keepFailed (ctx, described, whyOf (r));
    return Result::success;
}

//==============================================================================
// A copy of the whole unit on request (before a firmware update). It also
// starts where the update may (an unusable or failing unit): it tries, and
// leaves the service as it found it.

Result KarvellMk2EditorService::keepUnitSnapshot (const std::string& operation, TaskOutcomePtr* outcome)
{
    State after = Idle;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_history == nullptr || ! _history->getSettings().enabled)
        {
            // No history: nothing to keep, and nothing for the caller to weigh.
            if (outcome != nullptr)
            {
                *outcome = std::make_shared<TaskOutcome>();
                (*outcome)->finish (Result::success);
            }
            return Result::success;
        }
        if (_protocol == nullptr || _closing)
            return VELTRINOX_FAIL ("Cannot start task while not connected");
        if (_state != Idle && _state != FirmwareUpdateRequired && _state != Failed)
            return VELTRINOX_FAIL ("Cannot start task while busy");
        after = _state;
        _state = BackingUp;
        queueTask ([this, operation, after] (TaskContext& ctx) { return keepUnitBody (ctx, operation, after); }, false, outcome);
    }
    notifyStateChanged();
    return Result::success;
}

Result KarvellMk2EditorService::keepUnitBody (TaskContext& ctx, const std::string& operation, State after)
{
    logMessage (LogLevel::Debug, "Keeping a copy of the unit (%s)", operation.c_str());
    setState (ctx, BackingUp);
    if (after != Idle) // a link left in Error may still carry the reads
        withUnit (ctx, [] (VeltrinoxProtocol& p) { p.clearError(); return Result::success; });

    SnapshotUnit unit;
    const auto history = historyFor (unit);
    if (history != nullptr)
    {
        KarvellMk2Archive archive;
        archive.versionInfo = unit.versions;
        std::string why;
        if (! readWholeUnit (ctx, archive, why))
            return keepFailed (ctx, wholeUnit, why, after);
        if (const auto r = history->keepUnit (operation, archive, unit); r.failed())
            return keepFailed (ctx, wholeUnit, whyOf (r), after);
    }

    setState (ctx, after);
    if (after == Idle)
        runPendingReload (ctx);
    return Result::success;
}

//==============================================================================
// Unsaved edits. The service knows the edit buffer's values, its amp name and
// id and its cabinet name; the amp data and finishing filter are those of the
// built-in model with that id. Not known without asking the unit: the
// cabinet's impulse (kept as the default impulse) and the amp data of a user
// amp model (kept as empty data).

Result KarvellMk2EditorService::keepUnsavedEdits()
{
    PresetSnapshot edits;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // Nothing unsaved (a preset just loaded, or stored): nothing to lose.
        if (_history == nullptr || ! _history->getSettings().enabled || ! _modified)
            return Result::success;
        edits = _currentPreset;
    }
    return keepEdits (edits);
}

Result KarvellMk2EditorService::keepEdits (const PresetSnapshot& edits)
{
    SnapshotUnit unit;
    const auto history = historyFor (unit);
    if (history == nullptr || edits.values.empty())
        return Result::success; // nothing known about the edit buffer yet
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_lastKeptEdits == edits)
            return Result::success;
    }

    FullKarvellMk2Preset preset;
    preset.preset = edits.values;
    preset.ampNameAndID.ampId = edits.ampId;
    preset.ampNameAndID.ampName = edits.ampName;
    preset.cabName = edits.cabName;
    if (const auto* model = builtInAmps().findById (edits.ampId))
    {
        preset.ampData = model->ampData;
        preset.finishingFilter = model->finishingFilter;
    }

    if (const auto r = history->keepPreset (Operation::discard, editBuffer.value(), preset, unit); r.failed())
        return VELTRINOX_FAIL ("Could not keep a copy of the unsaved edits: %s", whyOf (r).c_str());

    std::lock_guard<std::mutex> hold (_stateLock);
    _lastKeptEdits = edits;
    return Result::success;
}

// The reader thread must not wait for a file: the worker keeps them. As a
// completion, so that it runs even when the queue is cancelled (the unit
// left) or the service closes.
void KarvellMk2EditorService::keepEditsLater (const PresetSnapshot& edits)
{
    if (_history == nullptr || ! _history->getSettings().enabled || _lastKeptEdits == edits)
        return;
    ++_tasksInFlight;
    _tasks.addTask ({}, [this, edits]
    {
        if (const auto r = keepEdits (edits); r.failed())
            logMessage (LogLevel::Warning, "The unsaved edits the unit left behind were not kept");
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            --_tasksInFlight;
        }
        _wakeUp.notify_all();
    });
}

//==============================================================================
// The daily copy of the whole unit. Nobody waits for it and nobody sees it:
// it runs as background tasks of one step each (the globals, then one place),
// which the queue starts only when no other task waits. A step asks before
// each record whether the player wants the unit and then stops; the place it
// was reading is read again once the player has left the unit alone for a
// moment. It never changes the state; when the unit goes, fails or the queue
// is cancelled it stops, and the next refresh starts it again.

struct KarvellMk2EditorService::DailySnapshot
{
    uint64_t connection = 0;
    std::shared_ptr<ToneHistory> history;
    SnapshotUnit unit;
    KarvellMk2Archive archive;
    int nextStep = 0;     // 0: the globals; 1 + n: place n
    bool gaveWay = false; // the last step stopped for the player
};

void KarvellMk2EditorService::startDailySnapshotIfDue (const TaskContext& ctx)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! _dailySnapshot || (_dailyRunning && _dailyConnection == _connection) || ! isCurrent (ctx))
            return;
    }
    auto job = std::make_shared<DailySnapshot>();
    job->history = historyFor (job->unit);
    if (job->history == nullptr || ! job->history->getSettings().dailySnapshot)
        return;

    // Today's copy of this kind of unit (demo or real) may have been taken by
    // an earlier session or the other program: the index tells.
    std::vector<Veltrinox::SnapshotEntry> entries;
    if (job->history->list (entries).failed())
    {
        logMessage (LogLevel::Warning, "The tone history cannot be listed: no daily copy of the unit");
        return;
    }
    const int today = localDay (nowMs());
    for (const auto& entry : entries)
        if (entry.operation == Operation::daily && entry.unit.demo == job->unit.demo && localDay (entry.timeMs) == today)
            return;

    job->connection = ctx.connection;
    job->archive.versionInfo = job->unit.versions;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if ((_dailyRunning && _dailyConnection == _connection) || _closing || ! isCurrent (ctx))
            return;
        _dailyRunning = true;
        _dailyConnection = ctx.connection;
        queueTask ([this, job] (TaskContext& c) { return dailySnapshotStep (c, job); }, false, nullptr, true);
    }
    logMessage (LogLevel::Info, "Taking today's copy of the unit in the background");
}

Result KarvellMk2EditorService::dailySnapshotStep (TaskContext& ctx, const std::shared_ptr<DailySnapshot>& job)
{
    // Caller holds _stateLock. Only this job's own mark: a newer one may run.
    const auto ended = [this, job]
    {
        if (_dailyConnection == job->connection)
            _dailyRunning = false;
    };
    const auto stop = [this, &ended] (const char* why)
    {
        logMessage (LogLevel::Info, "Today's copy of the unit stopped: %s", why);
        std::lock_guard<std::mutex> hold (_stateLock);
        ended();
        return Result::success;
    };
    // The next step goes behind whatever the player asked for meanwhile.
    const auto again = [this, job, &ended]
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_closing || _connection != job->connection)
        {
            ended();
            return Result::success;
        }
        queueTask ([this, job] (TaskContext& c) { return dailySnapshotStep (c, job); }, false, nullptr, true);
        return Result::success;
    };
    // Caller holds _stateLock.
    const auto playerWaits = [this] { return _tasks.hasWaitingForeground() || _state != Idle; };
    const auto giveWay = [this, &ctx, &playerWaits]
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        return ctx.task.isCancelled() || _closing || ! isCurrent (ctx) || playerWaits();
    };

    {
        std::unique_lock<std::mutex> hold (_stateLock);
        if (ctx.task.isCancelled() || _closing || ! isCurrent (ctx))
        {
            hold.unlock();
            return stop ("cancelled or detached");
        }
        if (_state != Idle && ! _tasks.hasWaitingForeground())
        {
            hold.unlock();
            return stop ("the unit is not ready"); // Failed, an old firmware, a firmware update
        }
        if (job->gaveWay && ! playerWaits())
        {
            // Resumes only once the player has left the unit alone for a
            // moment; anything queued meanwhile ends the wait at once.
            _wakeUp.wait_for (hold, std::chrono::milliseconds (_timings.backgroundQuietMs),
                              [&] { return ctx.task.isCancelled() || _closing || playerWaits(); });
            if (ctx.task.isCancelled() || _closing)
            {
                hold.unlock();
                return stop ("cancelled");
            }
        }
        if (playerWaits())
        {
            job->gaveWay = true;
            hold.unlock();
            return again();
        }
        job->gaveWay = false;
    }

    if (job->nextStep == 0)
    {
        Data::ParameterBlock globals;
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readGlobals (globals); }).failed())
            return stop ("Failed to get globals");
        job->archive.globals = std::move (globals);
    }
    else
    {
        const int place = job->nextStep - 1;
        FullKarvellMk2Preset preset;
        std::string why;
        switch (readPlace (ctx, place, preset, why, giveWay))
        {
            case PlaceRead::GaveWay:
                job->gaveWay = true; // the place is read again from its first record
                return again();
            case PlaceRead::Failed:
                return stop (why.c_str());
            case PlaceRead::Refused:
                job->nextStep = RecordIndex::count; // the last place: nothing more to read
                break;
            case PlaceRead::Read:
                job->archive.presets.emplace_back (place, std::move (preset));
                break;
        }
    }

    if (++job->nextStep <= RecordIndex::count)
        return again();

    std::string id;
    if (const auto r = job->history->keepUnit (Operation::daily, job->archive, job->unit, &id); r.failed())
        logMessage (LogLevel::Warning, "Today's copy of the unit was not kept: %s", whyOf (r).c_str());
    else
        logMessage (LogLevel::Info, "Kept today's copy of the unit as %s", id.c_str());
    std::lock_guard<std::mutex> hold (_stateLock);
    ended();
    return Result::success;
}

} // namespace KarvellMk2
