// Connection and state: construction, attaching and detaching, queries,
// queueing tasks, state changes and the listeners.

#include "KarvellMk2EditorServiceDetail.h"

#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxProtocol.h"

#include <algorithm>
#include <chrono>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::Result;
using Veltrinox::VeltrinoxProtocol;
using Veltrinox::logMessage;
namespace Data = Veltrinox::VeltrinoxData;

namespace
{
    uint32_t versionNumber (const uint8_t (&v)[4]) noexcept
    {
        return ((uint32_t) v[0] << 24) | ((uint32_t) v[1] << 16) | ((uint32_t) v[2] << 8) | (uint32_t) v[3];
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
    // Unlike a plain disconnect, going away also ends a firmware update that
    // waits for the unit (as cancelled), so that the queue's destructor never
    // waits 30 s. From here on no task changes the state or tells a listener.
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        _closing = true;
    }

    disconnect();

    {
        std::lock_guard<std::mutex> hold (_stateLock);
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

void KarvellMk2EditorService::queueTask (Body body, bool followsReconnect, TaskOutcomePtr* outcome, bool background)
{
    auto handle = std::make_shared<TaskOutcome>();
    if (outcome != nullptr)
        *outcome = handle;

    // Written by the body, read by the completion, both on the worker.
    auto result = std::make_shared<Result> (Result { false, "Task cancelled" });
    const auto connection = _connection;
    const auto unitEdits = _unitEdits;
    ++_tasksInFlight;

    auto run = [body = std::move (body), connection, followsReconnect, unitEdits, result] (Veltrinox::TaskQueue::Task& task)
    {
        TaskContext ctx { task, connection, followsReconnect, unitEdits };
        *result = body (ctx);
        return *result;
    };
    auto done = [this, handle, result]
    {
        // The outcome first: whoever sees the service idle may read it.
        handle->finish (*result);
        {
            std::lock_guard<std::mutex> hold (_stateLock);
            --_tasksInFlight;
        }
        _wakeUp.notify_all();
    };

    if (background)
    {
        _tasks.addBackgroundTask (std::move (run), std::move (done));
        return;
    }
    _tasks.addTask (std::move (run), std::move (done));
    _wakeUp.notify_all(); // a background task waiting for quiet gives way at once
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
    return ! _closing && (ctx.followsReconnect || ctx.connection == _connection);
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

// Checked and written under one lock: a disconnect between the two would
// leave Failed showing with no unit attached.
void KarvellMk2EditorService::setError (const TaskContext& ctx, const char* text)
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! isCurrent (ctx))
            return;
        writeError (text);
    }
    notifyStateChanged();
}

void KarvellMk2EditorService::writeError (const char* text)
{
    // Logged before the state changes, so whoever sees Failed finds the line.
    logMessage (LogLevel::Error, "EdSvc error: %s", text != nullptr ? text : "");
    _lastError = text != nullptr ? text : "";
    _state = Failed;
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

void KarvellMk2EditorService::notifyUnitParameterChanged (KarvellMk2ParamID id, float before, float after)
{
    std::lock_guard<std::recursive_mutex> hold (_listenerLock);
    for (auto* listener : _listeners)
        if (listener->onUnitParameterChanged)
            listener->onUnitParameterChanged (id, before, after);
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

} // namespace KarvellMk2
