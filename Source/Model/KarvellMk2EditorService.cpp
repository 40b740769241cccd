#include "KarvellMk2EditorService.h"

#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxProtocol.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;
namespace Data = Veltrinox::VeltrinoxData;

// A task step failed: report it (Failed, last error) and raise the same text
// at the calling line. `text` must be a literal without format directives.
#define SERVICE_FAIL(ctx, text) (setError (ctx, text), VELTRINOX_FAIL (text))

namespace
{
    constexpr int userSlotOffset = 4; // user amp and cabinet slots 0-2 are unit indices 4-6
    constexpr int backupPresetCount = 7;

    uint32_t versionNumber (const uint8_t (&v)[4]) noexcept
    {
        return ((uint32_t) v[0] << 24) | ((uint32_t) v[1] << 16) | ((uint32_t) v[2] << 8) | (uint32_t) v[3];
    }

    int roundHalfAway (float raw) noexcept
    {
        return (int) std::lround (raw);
    }
} // namespace

//==============================================================================
bool TaskOutcome::wait (int timeoutMs) const
{
    std::unique_lock<std::mutex> hold (_lock);
    if (timeoutMs < 0)
    {
        _done.wait (hold, [this] { return _finished; });
        return true;
    }
    return _done.wait_for (hold, std::chrono::milliseconds (timeoutMs), [this] { return _finished; });
}

bool TaskOutcome::isFinished() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _finished;
}

Result TaskOutcome::getResult() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _result;
}

void TaskOutcome::finish (const Result& result)
{
    {
        std::lock_guard<std::mutex> hold (_lock);
        _result = result;
        _finished = true;
    }
    _done.notify_all();
}

//==============================================================================
KarvellMk2EditorService::KarvellMk2EditorService (const Veltrinox::UnitVersionInfo* requiredVersions, const Timings& timings)
    : _timings (timings)
{
    if (requiredVersions != nullptr)
        _requiredVersions = *requiredVersions;
    _unitVersions = Veltrinox::UnitVersionInfo();
}

KarvellMk2EditorService::~KarvellMk2EditorService()
{
    disconnect();

    // Unlike a plain disconnect, going away also ends a firmware update that
    // waits for the unit, so that the queue's destructor never waits 30 s.
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _closing = true;
        _awaitingReconnect = false;
        _protocol.reset();
        ++_connection;
        _tasks.cancelAll();
    }
    _wakeUp.notify_all();
    // _tasks is the last member: its destructor joins the worker first.
}

void KarvellMk2EditorService::addListener (Listener* listener)
{
    std::lock_guard<std::recursive_mutex> hold (_listenerLock);
    _listeners.push_back (listener);
}

void KarvellMk2EditorService::removeListener (Listener* listener)
{
    std::lock_guard<std::recursive_mutex> hold (_listenerLock);
    _listeners.erase (std::remove (_listeners.begin(), _listeners.end(), listener), _listeners.end());
}

//==============================================================================
// Attaching and detaching never wait for the protocol's handler lock while
// holding _stateLock: the reader thread holds that lock when it calls our
// handler, which takes _stateLock. So the old protocol's handler is cleared
// first, with only _connectionLock held (callbacks never take it); once
// setHandler (null) returns, the old protocol can no longer call us.

Result KarvellMk2EditorService::setProtocol (ProtocolPtr protocol)
{
    logMessage (LogLevel::Debug, protocol != nullptr ? "connect" : "disconnect");
    std::lock_guard<std::mutex> serial (_connectionLock);

    ProtocolPtr old;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        old = _protocol;
    }
    if (old != nullptr && old != protocol)
        old->setHandler (nullptr);

    bool wasAwaiting = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _protocol = protocol;
        ++_connection;
        wasAwaiting = _awaitingReconnect;
        if (protocol != nullptr)
            _awaitingReconnect = false;
    }
    if (protocol != nullptr)
        protocol->setHandler (this);

    if (wasAwaiting)
    {
        _wakeUp.notify_all(); // the waiting firmware update continues
        return Result::success;
    }

    if (protocol != nullptr)
    {
        setState (Idle);
        return startRefresh();
    }

    cancelQueue();
    setState (NotConnected);
    return Result::success;
}

void KarvellMk2EditorService::disconnect()
{
    logMessage (LogLevel::Debug, "disconnect");
    std::lock_guard<std::mutex> serial (_connectionLock);

    ProtocolPtr old;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        old = _protocol;
    }
    if (old != nullptr)
        old->setHandler (nullptr);

    bool awaiting = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // Dropping our reference is all a detach does to the protocol: a task
        // inside a call still holds its own, and its next call finds none.
        _protocol.reset();
        ++_connection;
        awaiting = _awaitingReconnect;
    }

    if (! awaiting)
    {
        cancelQueue();
        setState (NotConnected);
    }
}

//==============================================================================
KarvellMk2EditorService::State KarvellMk2EditorService::getState() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _state;
}

std::string KarvellMk2EditorService::getLastError() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _lastError;
}

int KarvellMk2EditorService::getCurrentPresetIndex() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _currentPresetIndex;
}

int KarvellMk2EditorService::getCurrentAmpIndex() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _currentAmpIndex;
}

int KarvellMk2EditorService::getCurrentCabIndex() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _currentCabIndex;
}

int KarvellMk2EditorService::getFavouriteSwitchIndex() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _favouriteSwitchIndex;
}

std::string KarvellMk2EditorService::getPresetAmpName() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _currentPreset.ampName;
}

std::string KarvellMk2EditorService::getPresetCabName() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _currentPreset.cabName;
}

std::string KarvellMk2EditorService::getAmpSlotName (int slot) const
{
    if (slot < 0 || slot > 2)
        return "?";
    std::lock_guard<std::mutex> hold (_stateLock);
    return _ampSlotNames[(size_t) slot];
}

std::string KarvellMk2EditorService::getCabSlotName (int slot) const
{
    if (slot < 0 || slot > 2)
        return "?";
    std::lock_guard<std::mutex> hold (_stateLock);
    return _cabSlotNames[(size_t) slot];
}

bool KarvellMk2EditorService::isModified() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _modified;
}

bool KarvellMk2EditorService::getVersionInfo (Veltrinox::UnitVersionInfo& out) const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    out = _unitVersions;
    return _protocol != nullptr;
}

KarvellMk2EditorService::ParameterBlock KarvellMk2EditorService::getPresetValues() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _currentPreset.values;
}

KarvellMk2EditorService::ParameterBlock KarvellMk2EditorService::getGlobalValues() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _globalValues;
}

KarvellMk2EditorService::ParameterBlock KarvellMk2EditorService::getStatusValues() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _statusValues;
}

bool KarvellMk2EditorService::meetsRequiredVersions (const Veltrinox::UnitVersionInfo& unit,
                                                     const Veltrinox::UnitVersionInfo& required) noexcept
{
    const auto requiredSystem = versionNumber (required.systemVersion);
    const auto requiredDsp = versionNumber (required.dspVersion);
    if (requiredSystem != 0 && versionNumber (unit.systemVersion) < requiredSystem)
        return false;
    if (requiredDsp != 0 && versionNumber (unit.dspVersion) < requiredDsp)
        return false;
    return true;
}

//==============================================================================
Result KarvellMk2EditorService::cancelAll()
{
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: cancelAll");
    cancelQueue();
    return Result::success;
}

bool KarvellMk2EditorService::waitUntilIdle (int timeoutMs) const
{
    std::unique_lock<std::mutex> hold (_stateLock);
    auto idle = [this] { return _tasksInFlight == 0; };
    if (timeoutMs < 0)
    {
        _wakeUp.wait (hold, idle);
        return true;
    }
    return _wakeUp.wait_for (hold, std::chrono::milliseconds (timeoutMs), idle);
}

void KarvellMk2EditorService::cancelQueue()
{
    {
        // Under _stateLock so that a pausing task cannot miss the mark between
        // checking it and starting to wait.
        std::lock_guard<std::mutex> hold (_stateLock);
        _tasks.cancelAll();
    }
    _wakeUp.notify_all();
}

void KarvellMk2EditorService::queueTask (Body body, bool followsReconnect, TaskOutcomePtr* outcome)
{
    auto handle = std::make_shared<TaskOutcome>();
    if (outcome != nullptr)
        *outcome = handle;

    // Written by the body, read by the completion, both on the worker.
    auto result = std::make_shared<Result> (Result { false, "Task cancelled" });
    const auto connection = _connection;
    ++_tasksInFlight;

    _tasks.addTask (
        [body = std::move (body), connection, followsReconnect, result] (Veltrinox::TaskQueue::Task& task)
        {
            TaskContext ctx { task, connection, followsReconnect };
            *result = body (ctx);
            return *result;
        },
        [this, handle, result]
        {
            // The outcome first: whoever sees the service idle may read it.
            handle->finish (*result);
            {
                std::lock_guard<std::mutex> hold (_stateLock);
                --_tasksInFlight;
            }
            _wakeUp.notify_all();
        });
}

Result KarvellMk2EditorService::startTask (State state, Body body, TaskOutcomePtr* outcome)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_protocol == nullptr || _closing)
            return VELTRINOX_FAIL ("Cannot start task while not connected");
        if (_state != Idle)
            return VELTRINOX_FAIL ("Cannot start task while busy");
        _state = state;
        queueTask (std::move (body), false, outcome);
    }
    notifyStateChanged();
    return Result::success;
}

Result KarvellMk2EditorService::startRefresh()
{
    return startTask (Refreshing, [this] (TaskContext& ctx) { return refreshBody (ctx); }, nullptr);
}

//==============================================================================
bool KarvellMk2EditorService::isCurrent (const TaskContext& ctx) const
{
    return ctx.followsReconnect || ctx.connection == _connection;
}

void KarvellMk2EditorService::setState (State state)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _state = state;
    }
    notifyStateChanged();
}

// A task that outlived its connection (the unit left, another arrived) must
// not overwrite the state of what came after it.
void KarvellMk2EditorService::setState (const TaskContext& ctx, State state)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! isCurrent (ctx))
            return;
        _state = state;
    }
    notifyStateChanged();
}

void KarvellMk2EditorService::setError (const TaskContext& ctx, const char* text)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! isCurrent (ctx))
            return;
    }
    setError (text);
}

void KarvellMk2EditorService::setError (const char* text)
{
    logMessage (LogLevel::Error, "EdSvc error: %s", text != nullptr ? text : "");
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _lastError = text != nullptr ? text : "";
        _state = Failed;
    }
    notifyStateChanged();
}

void KarvellMk2EditorService::notifyStateChanged()
{
    std::lock_guard<std::recursive_mutex> hold (_listenerLock);
    const auto state = getState();
    for (auto* listener : _listeners)
        if (listener->onStateChanged)
            listener->onStateChanged (state);
}

void KarvellMk2EditorService::notifyDataChanged()
{
    std::lock_guard<std::recursive_mutex> hold (_listenerLock);
    for (auto* listener : _listeners)
        if (listener->onDataChanged)
            listener->onDataChanged();
}

void KarvellMk2EditorService::notifyParameterChanged (KarvellMk2ParamID id, const ParameterValue& value)
{
    std::lock_guard<std::recursive_mutex> hold (_listenerLock);
    for (auto* listener : _listeners)
        if (listener->onParameterChanged)
            listener->onParameterChanged (id, value);
}

KarvellMk2EditorService::ProtocolPtr KarvellMk2EditorService::protocolFor (const TaskContext& ctx) const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return isCurrent (ctx) ? _protocol : nullptr;
}

Result KarvellMk2EditorService::withUnit (const TaskContext& ctx, const std::function<Result (VeltrinoxProtocol&)>& call) const
{
    // Our own reference keeps the protocol alive for the whole call, even if
    // the application detaches and drops its reference meanwhile.
    const auto protocol = protocolFor (ctx);
    if (protocol == nullptr)
        return VELTRINOX_FAIL ("Unit disconnected");
    return call (*protocol);
}

void KarvellMk2EditorService::pause (const TaskContext& ctx, int milliseconds)
{
    if (milliseconds <= 0)
        return;
    std::unique_lock<std::mutex> hold (_stateLock);
    _wakeUp.wait_for (hold, std::chrono::milliseconds (milliseconds),
                      [&] { return ctx.task.isCancelled() || _closing; });
}

KarvellMk2EditorService::ParameterBlock* KarvellMk2EditorService::storeFor (ParameterScope scope)
{
    switch (scope)
    {
        case ParameterScope::Preset:  return &_currentPreset.values;
        case ParameterScope::Globals: return &_globalValues;
        case ParameterScope::Status:  return &_statusValues;
    }
    return nullptr;
}

const KarvellMk2EditorService::ParameterBlock* KarvellMk2EditorService::storeFor (ParameterScope scope) const
{
    return const_cast<KarvellMk2EditorService*> (this)->storeFor (scope);
}

//==============================================================================
// The refresh

Result KarvellMk2EditorService::refreshBody (TaskContext& ctx)
{
    logMessage (LogLevel::Debug, "Starting refresh");
    setState (ctx, Refreshing);

    pause (ctx, _timings.refreshPauseMs);

    Veltrinox::UnitVersionInfo versions;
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
        if (isCurrent (ctx))
            _unitVersions = versions;
        required = _requiredVersions;
    }

    bool accepted = false;
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.requestConnect (accepted); }).failed())
        return SERVICE_FAIL (ctx, "Failed to connect (1)");
    if (! accepted)
        return SERVICE_FAIL (ctx, "Failed to connect (2)");

    // The unit kind is the system version's major number; the type byte of
    // the version reply is not consulted.
    const int type = versions.systemVersion[0];
    if (type != 4)
    {
        logMessage (LogLevel::Warning, "Rejected connection to device with reported type %d", type);
        return SERVICE_FAIL (ctx, "Connected device is not supported");
    }
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: Accepted connection to device with reported type %d", type);

    if (! meetsRequiredVersions (versions, required))
    {
        setState (ctx, FirmwareUpdateRequired);
        return Result::success;
    }

    if (reloadUnitData (ctx, true).failed())
        return SERVICE_FAIL (ctx, "Failed to refresh preset");

    for (int index = userSlotOffset; index < userSlotOffset + 3; ++index)
    {
        Data::AmpNameAndID amp;
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (index, amp); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get amp name and ID");
        std::string cabName;
        if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (index, cabName); }).failed())
            return SERVICE_FAIL (ctx, "Failed to get cabinet name");

        std::lock_guard<std::mutex> hold (_stateLock);
        _ampSlotNames[(size_t) (index - userSlotOffset)] = amp.ampName;
        _cabSlotNames[(size_t) (index - userSlotOffset)] = cabName;
    }

    setState (ctx, Idle);
    notifyDataChanged();

    runPendingReload (ctx);

    return withUnit (ctx, [] (VeltrinoxProtocol& p) { return p.requestStatus(); });
}

Result KarvellMk2EditorService::reloadUnitData (TaskContext& ctx, bool clearModified)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _reloadPending = false;
        _pendingReloadClearsModified = false;
    }

    ParameterBlock globals;
    if (withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readGlobals (globals); }).failed())
        return SERVICE_FAIL (ctx, "Failed to get globals");

    int program = 0;
    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.requestProgram (program); }); r.failed())
        return r;

    PresetSnapshot snapshot;
    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readPreset (0, snapshot.values); }); r.failed())
        return r;

    Data::AmpNameAndID amp;
    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readAmpNameAndID (0, amp); }); r.failed())
        return r;
    snapshot.ampName = amp.ampName;

    if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.readCabName (0, snapshot.cabName); }); r.failed())
        return r;

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! isCurrent (ctx))
            return VELTRINOX_FAIL ("Unit disconnected");
        _currentPresetIndex = program != 0 ? program - 1 : _favouriteSwitchIndex;
        _currentPreset = std::move (snapshot);
        _globalValues = std::move (globals);
        if (clearModified)
            _modified = false;
    }

    notifyDataChanged();
    return Result::success;
}

void KarvellMk2EditorService::requestReload (bool clearModified)
{
    std::lock_guard<std::mutex> hold (_stateLock);
    if (_protocol != nullptr && _state == Idle && ! _closing)
    {
        queueTask ([this, clearModified] (TaskContext& ctx) { return reloadUnitData (ctx, clearModified); }, false, nullptr);
    }
    else
    {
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
    return pending ? reloadUnitData (ctx, clearModified) : Result::success;
}

//==============================================================================
// Live editing

Result KarvellMk2EditorService::setParameterValue (KarvellMk2ParamID id, const ParameterValue& value, TaskOutcomePtr* outcome)
{
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: setParameterValue(%d,%f)", (int) id, (double) toRawValue (value));
    return startTask (Idle, [this, id, value] (TaskContext& ctx) { return applyParameterValue (&ctx, id, value, true); }, outcome);
}

Result KarvellMk2EditorService::applyParameterValue (const TaskContext* ctx, KarvellMk2ParamID id, const ParameterValue& value, bool sendToUnit)
{
    const auto* info = _paramMap.findParameter (id);
    if (info == nullptr)
        return VELTRINOX_FAIL ("Parameter not found");

    const float raw = toRawValue (value);
    if (sendToUnit && ctx != nullptr)
        if (auto r = withUnit (*ctx, [&] (VeltrinoxProtocol& p) { return p.setParameter (info->uid, raw); }); r.failed())
            return r;

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        (*storeFor (info->scope))[(uint32_t) info->valueKey] = raw;
        if (info->scope == ParameterScope::Preset)
            _modified = true;
    }
    notifyParameterChanged (id, value);
    return Result::success;
}

Result KarvellMk2EditorService::requestChangePreset (int index, TaskOutcomePtr* outcome)
{
    if ((unsigned) index > 6)
        return VELTRINOX_FAIL ("Invalid preset index: %d", index);
    logMessage (LogLevel::Debug, "KarvellMk2EditorService: requestChangePreset(%d)", index);

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _requestedPresetIndex = index;
        if (_changeInFlight)
            return Result::success; // the running change picks the new index up
    }
    return startTask (Idle, [this] (TaskContext& ctx) { return changePresetBody (ctx); }, outcome);
}

Result KarvellMk2EditorService::changePresetBody (TaskContext& ctx)
{
    auto finish = [this] (Result r)
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _changeInFlight = false;
        return r;
    };

    // A unit that keeps answering with another preset (program 0 selects the
    // favourite, say) would keep this loop going for ever: rounds spent on one
    // target are bounded; a newly requested index starts the count again.
    int lastTarget = -1;
    int rounds = 0;
    while (! ctx.task.isCancelled())
    {
        int target = 0;
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            _changeInFlight = true;
            target = _requestedPresetIndex;
        }
        if (target != lastTarget)
        {
            lastTarget = target;
            rounds = 0;
        }
        if (++rounds > maxPresetChangeRounds)
            return finish (VELTRINOX_FAIL ("Preset change gave up: the unit stayed off preset %d after %d rounds", target, maxPresetChangeRounds));

        if (auto r = withUnit (ctx, [&] (VeltrinoxProtocol& p) { return p.changeProgram (target + 1); }); r.failed())
            return finish (r);
        if (auto r = reloadUnitData (ctx, true); r.failed())
            return finish (r);

        std::lock_guard<std::mutex> hold (_stateLock);
        if (_currentPresetIndex == _requestedPresetIndex)
        {
            _changeInFlight = false;
            return Result::success;
        }
    }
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
    out = found != store->end() ? readRawValue (*info, found->second) : info->defaultValue;
    return Result::success;
}

Result KarvellMk2EditorService::normalisePresetBlock (ParameterBlock& block) const
{
    Data::normalisePresetBlock (_paramMap, block);
    return Result::success;
}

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
                target = roundHalfAway (raw) - 1;
                _modified = true;
                logMessage (LogLevel::Debug, amp ? "KarvellMk2EditorService: _currentAmpIndex %d"
                                                 : "KarvellMk2EditorService: _currentCabIndex %d", target);
            }
            requestReload (false);
            return;
        }
        case UnitStatePresetIndex:
        case UnitStatePresetIndexAlt:
        {
            {
                std::lock_guard<std::mutex> hold (_stateLock);
                _currentPresetIndex = roundHalfAway (raw) - 1;
                logMessage (LogLevel::Debug, "KarvellMk2EditorService: _currentPresetIndex %d", _currentPresetIndex);
            }
            requestReload (true);
            return;
        }
        case UnitStateIgnoredA:
        case UnitStateIgnoredB:
            return;
        default:
            break;
    }

    const auto* info = _paramMap.findParameter (parameterId);
    if (info == nullptr)
        return;
    const auto converted = readRawValue (*info, raw);

    bool stored = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (_state == Idle)
        {
            (*storeFor (info->scope))[(uint32_t) info->valueKey] = raw;
            stored = true;
        }
        else
        {
            // Whatever runs now may overwrite it: read everything again afterwards.
            _reloadPending = true;
        }
        if (info->scope == ParameterScope::Preset)
            _modified = true;
    }
    if (stored)
        notifyParameterChanged (info->id, converted);
}

void KarvellMk2EditorService::refreshRequested()
{
    requestReload (true);
}

void KarvellMk2EditorService::connectionStateChanged (int state)
{
    bool awaiting = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        awaiting = _awaitingReconnect;
    }
    if (awaiting || state != Veltrinox::Error)
        return;
    setError ("A communication error occurred");
    cancelQueue();
}

void KarvellMk2EditorService::statusReceived (const unsigned char* payload, unsigned length)
{
    if (length != (unsigned) Veltrinox::statusReportSize || payload == nullptr)
        return;

    const double level = payload[6] / 255.0;
    const int ampIndex = (int) payload[8] - 1;
    const int cabIndex = (int) payload[9] - 1;
    const int favouriteIndex = (int) payload[10] - 1;
    const int loadedIndex = (int) payload[11] - 1;

    bool changed = false, presetChanged = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        logMessage (LogLevel::Debug, "ampIndex = %d, cabIndex = %d, favSwIdx = %d, loadedFavIdx = %d",
                    ampIndex, cabIndex, favouriteIndex, loadedIndex);

        if (loadedIndex != _currentPresetIndex && loadedIndex >= 0)
            changed = presetChanged = true; // the reload sets the index
        if (favouriteIndex != _favouriteSwitchIndex && favouriteIndex >= 0)
        {
            _favouriteSwitchIndex = favouriteIndex;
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

    applyParameterValue (nullptr, ReportedLevel, ParameterValue { ValueType::Float, level }, false);

    if (changed)
        requestReload (presetChanged);
}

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

    setState (ctx, Idle);
    reloadUnitData (ctx, true);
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
            progress (n / 7.0);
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

    for (const auto& entry : archive.presets)
    {
        // Named copies, not structured bindings: lambdas may not capture those in C++17.
        const int index = entry.first;
        const auto& preset = entry.second;
        logMessage (LogLevel::Debug, "Restoring preset %d", index);
        if (progress)
            progress (index / 7.0);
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

    setState (ctx, Idle);
    reloadUnitData (ctx, true);
    return Result::success;
}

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
        if (_state != Idle && _state != FirmwareUpdateRequired && _state != Failed)
            return VELTRINOX_FAIL ("Cannot start task while busy");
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
    withUnit (ctx, [] (VeltrinoxProtocol& p) { p.clearError(); return Result::success; });

    {
        std::lock_guard<std::mutex> hold (_stateLock);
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
    int waited = 0;
    for (;;)
    {
        std::unique_lock<std::mutex> hold (_stateLock);
        _wakeUp.wait_for (hold, std::chrono::milliseconds (_timings.reconnectPollMs),
                          [&] { return ! _awaitingReconnect || ctx.task.isCancelled() || _closing; });
        if (! _awaitingReconnect)
            break;
        waited += _timings.reconnectPollMs;
        if (waited > _timings.reconnectTimeoutMs)
        {
            _awaitingReconnect = false;
            hold.unlock();
            return SERVICE_FAIL (ctx, "Timeout waiting for reconnect");
        }
        if (ctx.task.isCancelled() || _closing)
        {
            _awaitingReconnect = false;
            return VELTRINOX_FAIL ("Task cancelled");
        }
    }

    logMessage (LogLevel::Debug, "Waiting for ready");
    pause (ctx, _timings.readyPauseMs);

    logMessage (LogLevel::Debug, "Update complete");
    setState (ctx, Idle);
    startRefresh();
    return Result::success;
}

} // namespace KarvellMk2
