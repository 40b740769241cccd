#pragma once

// The editor's model of the attached unit and the only user of its protocol:
// connecting and refreshing, live editing in both directions, the unit's own
// reports, bulk transfers (amp, cabinet, preset, backup, restore) and the
// firmware update. Every conversation with the unit runs as a task on the
// service's own worker, one at a time, in the order started.

#include "Catalogue/KarvellMk2ParamMap.h"
#include "Catalogue/UnitPlaces.h"
#include "Files/ToneHistory.h"
#include "Protocol/TaskQueue.h"
#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxResult.h"
#include "Protocol/VeltrinoxTypes.h"

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace KarvellMk2
{

// The outcome of one started task, shared between the service's worker and
// whoever waits for it (the command-line tool, tests). Thread-safe.
class TaskOutcome
{
public:
    // Blocks until the task has finished (or was skipped because it was
    // cancelled before it ran); false if `timeoutMs` (negative: no limit)
    // passed first.
    bool wait (int timeoutMs = -1) const;

    bool isFinished() const;

    // The task's result once finished: Result::success, the failure its body
    // returned, or a failure "Task cancelled" when it never ran.
    Veltrinox::Result getResult() const;

    // Used by the service.
    void finish (const Veltrinox::Result& result);

private:
    mutable std::mutex _lock; // guards _finished and _result; taken alone
    mutable std::condition_variable _done;
    bool _finished = false;
    Veltrinox::Result _result { false, "Task cancelled" };
};

using TaskOutcomePtr = std::shared_ptr<TaskOutcome>;

// The editor service's own fixed delays; tests shorten them.
struct EditorServiceTimings
{
    int refreshPauseMs = 3000;       // before a refresh talks to the unit
    int reconnectPollMs = 500;       // firmware update: step of the reconnect wait
    int reconnectTimeoutMs = 30000;  // firmware update: give up after waiting longer than this
    int readyPauseMs = 3000;         // firmware update: after the unit is back
    int backgroundQuietMs = 500;     // the daily copy resumes after the player left the unit alone this long
};

class KarvellMk2EditorService final : private Veltrinox::VeltrinoxProtocol::Handler
{
public:
    using ParameterBlock = Veltrinox::VeltrinoxData::ParameterBlock;
    using FullKarvellMk2Preset = Veltrinox::VeltrinoxData::FullKarvellMk2Preset;
    using KarvellMk2Archive = Veltrinox::VeltrinoxData::KarvellMk2Archive;
    using AmpModel = Veltrinox::VeltrinoxData::AmpModel;
    using CabSamples = Veltrinox::VeltrinoxData::CabSamples;
    using ParameterValue = KarvellMk2ParamMap::ParameterValue;
    using ProtocolPtr = std::shared_ptr<Veltrinox::VeltrinoxProtocol>;

    enum State : int32_t
    {
        NotConnected = 0,
        Idle = 1,
        Busy = 2, // never entered
        Refreshing = 3,
        Sending = 4,
        Receiving = 5,
        Restoring = 6,
        BackingUp = 7,
        UpdatingFirmware = 8,
        WaitingForReconnect = 9,
        FirmwareUpdateRequired = 10,
        Failed = 11
    };

    // Callbacks run synchronously on the thread that caused the change (the
    // message thread, the unit's reader thread or the worker), with the
    // listener lock held: return quickly, hand real work to your own thread,
    // and never call addListener, removeListener, setProtocol or disconnect
    // from inside one. Any member may be empty.
    struct Listener
    {
        std::function<void()> onDataChanged;
        std::function<void (State)> onStateChanged;
        std::function<void (KarvellMk2ParamID, const ParameterValue&)> onParameterChanged;
        // A value the unit reported and the service stored, with the raw value
        // it replaced (the editor's undo list records the player's turns on the
        // unit). Called on the reader thread, after onParameterChanged.
        std::function<void (KarvellMk2ParamID, float before, float after)> onUnitParameterChanged;
    };

    using Timings = EditorServiceTimings;

    // A preset change is repeated while the unit reports another preset than
    // the one asked for; after this many rounds it gives up.
    static constexpr int maxPresetChangeRounds = 8;

    // The firmware every program of ours asks of a unit (editor and CLI
    // alike): any system firmware, DSP firmware 4.2.0.0 or later.
    static Veltrinox::UnitVersionInfo editorRequiredVersions() noexcept
    {
        Veltrinox::UnitVersionInfo required;
        required.dspVersion[0] = 4;
        required.dspVersion[1] = 2;
        return required;
    }

    // Without `requiredVersions` any version is accepted.
    explicit KarvellMk2EditorService (const Veltrinox::UnitVersionInfo* requiredVersions = nullptr,
                                      const Timings& timings = Timings());

    // Detaches, cancels every task (a firmware update waiting for the unit
    // included: it ends "Task cancelled"), waits for the running one and
    // drains the rest. From its start no task changes the state or tells a
    // listener any more.
    ~KarvellMk2EditorService() override;

    KarvellMk2EditorService (const KarvellMk2EditorService&) = delete;
    KarvellMk2EditorService& operator= (const KarvellMk2EditorService&) = delete;

    // Not owned; remove a listener before destroying it.
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    // --- Connection (message thread) -------------------------------------------
    //
    // Tearing a connection down safely, without guessing how long a task runs:
    //   service.disconnect();   // no new protocol calls from the service
    //   protocol->close();      // fails a call in flight at once, later ones too
    //   protocol.reset();       // the worker may still hold it until its call returns
    //   destroy the packet I/O, then the device.
    // The service shares ownership of the protocol, so a task inside a protocol
    // call keeps the object alive; after close() that object never touches the
    // packet I/O again, so the packet I/O may go at once.
    // While a firmware update waits for the unit to come back, disconnect and
    // setProtocol change neither the state nor the queue.

    // Attaches a newly found unit and starts its refresh; null detaches.
    Veltrinox::Result setProtocol (ProtocolPtr protocol);

    // Detaches from a unit that left; does not wait for a running task, whose
    // next protocol call fails with "Unit disconnected".
    void disconnect();

    // --- Queries (any thread; each returns a copy) ------------------------------
    State getState() const;
    std::string getLastError() const;
    int getCurrentPresetIndex() const;
    int getCurrentAmpIndex() const;
    int getCurrentCabIndex() const;
    int getFavouriteSwitchIndex() const;
    std::string getPresetAmpName() const;
    std::string getPresetCabName() const;
    std::string getAmpSlotName (int slot) const; // slot 0-2; "?" outside
    std::string getCabSlotName (int slot) const; // slot 0-2; "?" outside
    bool isModified() const;
    // The unit's versions of the last refresh; true while a unit is attached.
    bool getVersionInfo (Veltrinox::UnitVersionInfo& out) const;
    // Copies of the three value stores (preset, globals, status).
    ParameterBlock getPresetValues() const;
    ParameterBlock getGlobalValues() const;
    ParameterBlock getStatusValues() const;
    const KarvellMk2ParamMap& getParamMap() const noexcept { return _paramMap; }

    // Whether `unit` meets `required` (zero required versions accept anything).
    static bool meetsRequiredVersions (const Veltrinox::UnitVersionInfo& unit, const Veltrinox::UnitVersionInfo& required) noexcept;

    // --- Control -------------------------------------------------------------------
    // Marks every queued task and the running one cancelled; the state is unchanged.
    Veltrinox::Result cancelAll();

    // Blocks until no task is queued or running and the outcome of each is
    // finished; false if `timeoutMs` (negative: no limit) passed first.
    // Never call it on the worker.
    bool waitUntilIdle (int timeoutMs = -1) const;

    // --- Live editing (message thread; tasks run on the worker) -----------------
    //
    // Every starter below returns "Cannot start task while not connected" or
    // "Cannot start task while busy" when it cannot start, else Result::success.
    // When `outcome` is given and the task was started (or, for a preset change,
    // queued), it receives a handle to wait for the task's own result.

    Veltrinox::Result setParameterValue (KarvellMk2ParamID id, const ParameterValue& value, TaskOutcomePtr* outcome = nullptr);

    // A PresetIndex, 0-6; else "Invalid preset index: %d". A change already running
    // picks a newer index up (then `outcome` stays empty).
    Veltrinox::Result requestChangePreset (int index, TaskOutcomePtr* outcome = nullptr);

    Veltrinox::Result getParameterInfo (KarvellMk2ParamID id, ParameterInfo& out) const;
    Veltrinox::Result getParameterValue (KarvellMk2ParamID id, ParameterValue& out) const;

    // Replaces `block` with exactly the catalogue's preset parameters (see
    // VeltrinoxData::normalisePresetBlock). Always succeeds.
    Veltrinox::Result normalisePresetBlock (ParameterBlock& block) const;

    // --- Bulk tasks (message thread) -------------------------------------------------
    // Progress and completion callbacks run on the worker with no service lock
    // held. A progress callback may be empty; a completion runs only when every
    // step succeeded. A failed step puts the service into Failed with the
    // step's text as the last error.

    using ProgressCallback = std::function<void (double)>;

    Veltrinox::Result sendAmp (const AmpModel& model, TaskOutcomePtr* outcome = nullptr);
    Veltrinox::Result sendAmpToSlot (int slot, const AmpModel& model, TaskOutcomePtr* outcome = nullptr);
    // The name is cut to 15 characters, unsupported characters become "?".
    Veltrinox::Result sendCab (const CabSamples& cabData, const std::string& cabName, TaskOutcomePtr* outcome = nullptr);
    Veltrinox::Result sendCabToSlot (int slot, const CabSamples& cabData, const std::string& cabName, TaskOutcomePtr* outcome = nullptr);

    // Writes a whole preset into the unit's edit buffer.
    Veltrinox::Result setPresetData (const FullKarvellMk2Preset& preset, TaskOutcomePtr* outcome = nullptr);
    // Reads the unit's edit buffer as a whole preset.
    Veltrinox::Result getPresetData (std::function<void (const FullKarvellMk2Preset&)> completion, TaskOutcomePtr* outcome = nullptr);
    // Writes a whole preset into the edit buffer as one undoable edit: with
    // `replaced`, the buffer is read first and handed to it once the new
    // preset is in (on the worker); with `markModified` the preset counts as
    // edited afterwards, as after any other edit.
    Veltrinox::Result replaceEditBuffer (const FullKarvellMk2Preset& preset, bool markModified,
                                         std::function<void (const FullKarvellMk2Preset& before)> replaced,
                                         TaskOutcomePtr* outcome = nullptr);
    // sendAmp and sendCab for the edit buffer as undoable edits: the buffer is
    // read first and handed to `replaced` once the amp or cabinet is in.
    Veltrinox::Result sendAmpAsEdit (const AmpModel& model, std::function<void (const FullKarvellMk2Preset& before)> replaced,
                                     TaskOutcomePtr* outcome = nullptr);
    Veltrinox::Result sendCabAsEdit (const CabSamples& cabData, const std::string& cabName,
                                     std::function<void (const FullKarvellMk2Preset& before)> replaced,
                                     TaskOutcomePtr* outcome = nullptr);
    // Stores the edited preset in the current preset's place.
    Veltrinox::Result saveCurrentPreset (TaskOutcomePtr* outcome = nullptr);

    // Reads the globals and every place 0-7 (the edit buffer and stored
    // presets 1-7); progress n/8 before place n. A unit that refuses the first
    // read of place 7 gets a backup of places 0-6, and the log says why.
    Veltrinox::Result backup (ProgressCallback progress, std::function<void (const KarvellMk2Archive&)> completion,
                              TaskOutcomePtr* outcome = nullptr);
    // Writes the archive's globals (if any) and every preset entry to the place
    // it names. With a tone history, what it replaces is read and kept first:
    // that copy fills the first part of the bar, the entries written the rest.
    // The copy is listed as a restore, or as a put-back when the archive is a
    // snapshot being put back.
    enum class RestoreOf { Bundle, Snapshot };
    Veltrinox::Result restore (const KarvellMk2Archive& archive, ProgressCallback progress, TaskOutcomePtr* outcome = nullptr,
                               RestoreOf what = RestoreOf::Bundle);

    // Streams the archive's firmware image, then waits for the unit to restart
    // and come back (through setProtocol) and refreshes it. Also starts in
    // FirmwareUpdateRequired and Failed. The outcome finishes when the firmware
    // task ends (the refresh after it is a task of its own: waitUntilIdle).
    Veltrinox::Result startFirmwareUpdate (const KarvellMk2Archive& archive, ProgressCallback progress,
                                           TaskOutcomePtr* outcome = nullptr);

    // --- Compare (message thread) ------------------------------------------------------
    // See Model/CompareSession.h, their one user.

    using KeepEdit = std::function<Veltrinox::Result (const FullKarvellMk2Preset&)>;

    // Reads the whole edit buffer and hands it to `keep` (on the worker); only
    // once it is kept does the unit play the current preset as stored: its
    // program is selected again and the preset reloaded (not modified now).
    // A failure in `keep` ends the task with the unit untouched.
    Veltrinox::Result startCompare (KeepEdit keep, TaskOutcomePtr* outcome = nullptr);
    // Writes `edit` back into the edit buffer, every record, and marks the
    // preset modified again.
    Veltrinox::Result endCompare (const FullKarvellMk2Preset& edit, TaskOutcomePtr* outcome = nullptr);
    // Reads the edit buffer and the stored preset `program` (1-7) whole and
    // tells `completion` (on the worker) whether the unit is on that program
    // and its edit buffer holds exactly that stored preset.
    Veltrinox::Result checkEditBufferHolds (int program, std::function<void (bool)> completion, TaskOutcomePtr* outcome = nullptr);

    // --- Tone history (message thread) ----------------------------------------------
    // With a history, every overwrite of something stored on the unit (a save
    // over a stored preset, a restore, a send to a user slot) first reads what
    // it replaces and keeps it there; when that copy cannot be kept the
    // overwrite does not happen and the task fails saying so ("Could not keep
    // a copy of preset 3: <why>; nothing was changed"), leaving the service
    // Idle with that as its last error: the unit is as it was. Null: no copies.
    // `demoUnit` is recorded with each copy.
    void setToneHistory (std::shared_ptr<Veltrinox::ToneHistory> history, bool demoUnit);

    // Keeps a copy of the whole unit now, as a task of its own (before a
    // firmware update, whose caller decides whether a failure stops it).
    Veltrinox::Result keepUnitSnapshot (const std::string& operation, TaskOutcomePtr* outcome = nullptr);

    // Keeps the edit buffer as last known, without asking the unit: unsaved
    // edits about to be thrown away.
    Veltrinox::Result keepUnsavedEdits();

    // The editor's daily whole-unit copy, taken after the first refresh of a
    // day, in small steps that give way to every other task.
    void setDailySnapshot (bool enabled);

private:
    struct PresetSnapshot
    {
        ParameterBlock values;
        std::string ampName;
        int32_t ampId = 0;
        std::string cabName;
        bool operator== (const PresetSnapshot& o) const
        {
            return values == o.values && ampName == o.ampName && ampId == o.ampId && cabName == o.cabName;
        }
    };

    // What a task body knows about the connection it was started for.
    struct TaskContext
    {
        Veltrinox::TaskQueue::Task& task;
        uint64_t connection;       // _connection when the task was queued
        bool followsReconnect;     // the firmware task: survives the unit's restart
        uint64_t unitEditsQueued;  // _unitEdits when the task was queued
    };

    using Body = std::function<Veltrinox::Result (TaskContext&)>;

    // Handler (the unit's reader thread)
    void parameterChanged (uint16_t parameterId, float& value) override;
    void refreshRequested() override;
    void connectionStateChanged (int state) override;
    void statusReceived (const unsigned char* payload, unsigned length) override;

    // Queueing; the caller holds _stateLock. A background task runs only when
    // no other task waits (the daily copy).
    void queueTask (Body body, bool followsReconnect, TaskOutcomePtr* outcome, bool background = false);
    void cancelQueue(); // the queue's cancelAll, and wakes a pausing task

    Veltrinox::Result startTask (State state, Body body, TaskOutcomePtr* outcome);
    Veltrinox::Result startRefresh();

    // State changes from a task that belongs to a connection that is gone, or
    // that outlives the start of the service's destruction, are dropped.
    bool isCurrent (const TaskContext& ctx) const; // caller holds _stateLock
    void setState (State state);
    void setState (const TaskContext& ctx, State state);
    void setError (const TaskContext& ctx, const char* text);
    void writeError (const char* text); // Failed with this text; caller holds _stateLock
    void notifyStateChanged();
    void notifyDataChanged();
    void notifyParameterChanged (KarvellMk2ParamID id, const ParameterValue& value);
    void notifyUnitParameterChanged (KarvellMk2ParamID id, float before, float after);

    // The protocol for a task's next call; null once its connection is gone.
    ProtocolPtr protocolFor (const TaskContext& ctx) const;
    // Runs one protocol call for a task; "Unit disconnected" once its connection is gone.
    Veltrinox::Result withUnit (const TaskContext& ctx, const std::function<Veltrinox::Result (Veltrinox::VeltrinoxProtocol&)>& call) const;
    // Sleeps on the worker; ends early when the task is cancelled or the service closes.
    void pause (const TaskContext& ctx, int milliseconds);

    Veltrinox::Result refreshBody (TaskContext& ctx);
    // With clearModified the edit buffer matches a stored preset again, so the
    // modified mark goes, unless the unit reported an edit of the preset after
    // `editsSeen` (a count of _unitEdits; by default: when the reload starts).
    Veltrinox::Result reloadUnitData (TaskContext& ctx, bool clearModified, std::optional<uint64_t> editsSeen = std::nullopt);
    void requestReload (bool clearModified);
    Veltrinox::Result runPendingReload (TaskContext& ctx);
    Veltrinox::Result applyParameterValue (const TaskContext* ctx, KarvellMk2ParamID id, const ParameterValue& value, bool sendToUnit);
    Veltrinox::Result changePresetBody (TaskContext& ctx);
    // No slot: the edit buffer.
    Veltrinox::Result sendAmpBody (TaskContext& ctx, std::optional<UserSlot> slot, const AmpModel& model);
    Veltrinox::Result sendCabBody (TaskContext& ctx, std::optional<UserSlot> slot, const CabSamples& cabData, const std::string& cabName);
    Veltrinox::Result setPresetDataBody (TaskContext& ctx, const FullKarvellMk2Preset& preset);
    Veltrinox::Result getPresetDataBody (TaskContext& ctx, const std::function<void (const FullKarvellMk2Preset&)>& completion);
    Veltrinox::Result readEditBuffer (TaskContext& ctx, FullKarvellMk2Preset& preset);
    Veltrinox::Result replaceEditBufferBody (TaskContext& ctx, const FullKarvellMk2Preset& preset, bool markModified,
                                             const std::function<void (const FullKarvellMk2Preset&)>& replaced);
    Veltrinox::Result saveCurrentPresetBody (TaskContext& ctx);
    // Every record of one place; a failed read is the service's failure.
    Veltrinox::Result readWholePreset (TaskContext& ctx, int place, FullKarvellMk2Preset& preset);
    Veltrinox::Result backupBody (TaskContext& ctx, const ProgressCallback& progress,
                                  const std::function<void (const KarvellMk2Archive&)>& completion);
    Veltrinox::Result restoreBody (TaskContext& ctx, const KarvellMk2Archive& archive, const ProgressCallback& progress, RestoreOf what);
    Veltrinox::Result firmwareBody (TaskContext& ctx, const std::vector<uint8_t>& image, const ProgressCallback& progress);
    // Tone history (KarvellMk2EditorServiceHistory.cpp).
    struct DailySnapshot;
    // The history to keep copies in and the unit they come from; null when
    // there is none or it is switched off.
    std::shared_ptr<Veltrinox::ToneHistory> historyFor (Veltrinox::SnapshotUnit& unit) const;
    enum class PlaceRead
    {
        Read,
        Refused, // a unit that keeps nothing at place 7 refused its first read
        GaveWay, // `giveWay` asked for the worker before the next record
        Failed   // `why` names the step
    };
    // Reads every record of a place; `giveWay` is asked before each record.
    PlaceRead readPlace (const TaskContext& ctx, int place, FullKarvellMk2Preset& preset, std::string& why,
                         const std::function<bool()>& giveWay = {});
    // One read of a copy; a refusal leaves the link as it was (unmarked).
    Veltrinox::Result readForCopy (const TaskContext& ctx, const std::function<Veltrinox::Result (Veltrinox::VeltrinoxProtocol&)>& read);
    // The globals and every place, as a backup reads them; false with `why` on
    // failure. `placeRead`, if set, is told the count of places read so far.
    bool readWholeUnit (const TaskContext& ctx, KarvellMk2Archive& archive, std::string& why,
                        const std::function<void (int)>& placeRead = {});
    // Before a task's first write: reads what it replaces and keeps it. On
    // failure the service is back in `after` with the reason as its last
    // error, and the failure is the task's result.
    Veltrinox::Result keepBeforeSave (TaskContext& ctx, ProgramNumber program);
    // A restore's copy moves its bar too: the copy's reads take the first
    // `copyShare` of it (0 with no history), set before the first report.
    Veltrinox::Result keepBeforeRestore (TaskContext& ctx, const KarvellMk2Archive& archive, RestoreOf what,
                                         const ProgressCallback& progress, double& copyShare);
    Veltrinox::Result keepBeforeSlotSend (TaskContext& ctx, UserSlot slot, bool amp);
    Veltrinox::Result keepUnitBody (TaskContext& ctx, const std::string& operation, State after);
    Veltrinox::Result keepFailed (TaskContext& ctx, const std::string& place, const std::string& why, State after = Idle);
    // Unsaved edits left behind by a preset change on the unit itself (reader
    // thread): kept on the worker; caller holds _stateLock.
    void keepEditsLater (const PresetSnapshot& edits);
    Veltrinox::Result keepEdits (const PresetSnapshot& edits);
    // The daily copy: started after a successful refresh, one place per step.
    void startDailySnapshotIfDue (const TaskContext& ctx);
    Veltrinox::Result dailySnapshotStep (TaskContext& ctx, const std::shared_ptr<DailySnapshot>& job);
    ParameterBlock* storeFor (ParameterScope scope); // caller holds _stateLock
    const ParameterBlock* storeFor (ParameterScope scope) const;

    const KarvellMk2ParamMap _paramMap;
    const Timings _timings;

    // Lock order (outermost first): _connectionLock, then the protocol's
    // handler lock (setHandler), then _listenerLock, then _stateLock, then the
    // queue's lock. The unit's reader thread enters the service with the
    // protocol's locks held and takes _listenerLock / _stateLock only, so
    // nothing here may wait for a protocol lock while holding _stateLock or
    // _listenerLock.
    mutable std::mutex _connectionLock; // serialises setProtocol/disconnect/destruction; outermost, never taken by callbacks or tasks
    mutable std::mutex _stateLock;      // guards every member below except _listeners and _tasks; taken after _listenerLock, before the queue's
    mutable std::recursive_mutex _listenerLock; // guards _listeners; held while listeners run (recursive: a listener may query)
    std::vector<Listener*> _listeners;
    mutable std::condition_variable _wakeUp; // with _stateLock: pauses end early, waitUntilIdle wakes

    ProtocolPtr _protocol;
    uint64_t _connection = 0;  // bumped whenever _protocol changes
    bool _closing = false;     // the destructor runs: no new tasks
    int _tasksInFlight = 0;    // queued or running tasks
    State _state = NotConnected;
    bool _changeInFlight = false;
    int _requestedPresetIndex = -1;
    int _currentPresetIndex = 0;
    PresetSnapshot _currentPreset;
    ParameterBlock _globalValues;
    ParameterBlock _statusValues;
    bool _awaitingReconnect = false;
    Veltrinox::UnitVersionInfo _requiredVersions;
    Veltrinox::UnitVersionInfo _unitVersions;
    std::string _lastError;
    bool _reloadPending = false;
    bool _pendingReloadClearsModified = false;
    bool _modified = false;
    uint64_t _unitEdits = 0;      // unit reports that edited the current preset (each also sets _modified)
    bool _reloadInFlight = false; // reloadUnitData runs between its first step and its store
    // Values the unit reported while a reload was in flight: newer than what
    // that reload read, so they are laid over it when it stores.
    ParameterBlock _presetReportsDuringReload;
    ParameterBlock _globalReportsDuringReload;
    std::array<std::string, 3> _ampSlotNames { { "?", "?", "?" } };
    std::array<std::string, 3> _cabSlotNames { { "?", "?", "?" } };
    int _favouriteSwitchIndex = 0;
    int _currentAmpIndex = 0;
    int _currentCabIndex = 0;

    std::shared_ptr<Veltrinox::ToneHistory> _history;
    bool _historyUnitIsDemo = false;
    bool _dailySnapshot = false;
    // A daily copy is queued or between its steps, for this connection: a
    // step skipped by a cancelled queue never says it stopped, and a new
    // connection (which every stop on cancelling comes with) starts afresh.
    bool _dailyRunning = false;
    uint64_t _dailyConnection = 0;
    std::optional<PresetSnapshot> _lastKeptEdits; // unsaved edits kept last: never kept twice

    Veltrinox::TaskQueue _tasks; // last: its worker stops before the members above go
};

} // namespace KarvellMk2
