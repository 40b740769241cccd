/*
 * Keeps an EditHistory in step with the editor service and sends its steps back on undo and redo.
 * Service reports and task completions arrive on other threads, become Events in `events`, and are
 * applied in arrival order by take on the message thread; the panel's own sends are recorded
 * directly through recordSent, or through replaceEditBuffer, sendAmp and sendCab once their tasks
 * report the records they overwrote. `known` holds the raw values sent or reported since the last
 * reload, and is cleared on every preset change or reload. Task completions reach this object only
 * through the shared Link, so they can safely run after it is gone.
 */
#include "UndoCommands.h"

namespace KarvellMk2
{

// Task completions run on the service's worker and may outlive this object
// (a read still queued when the window closes): they reach it only through
// the link, which the destructor cuts under its lock.
struct UndoCommands::Link
{
    std::mutex lock; // guards owner; taken alone, before eventLock
    UndoCommands* owner = nullptr;

    // Runs on the worker. Holding the lock across the check and the post means the destructor,
    // which clears owner under the same lock, cannot finish while a post is in progress.
    void post (Event event)
    {
        const std::lock_guard<std::mutex> hold (lock);
        if (owner != nullptr)
            owner->post (std::move (event));
    }
};

UndoCommands::UndoCommands (KarvellMk2EditorService& s, std::function<void()> changed, EditHistory::Clock clock)
    : service (s), onChanged (std::move (changed)),
      history (EditHistory::defaultCapacity, EditHistory::defaultRecordsBudget, std::move (clock)),
      link (std::make_shared<Link>())
{
    link->owner = this;
    listener.onDataChanged = [this]
    {
        Event event;
        event.kind = Event::DataChanged;
        // The index is read when the report comes, not when it is taken, so each report keeps the
        // preset it belonged to.
        event.presetIndex = service.getCurrentPresetIndex();
        post (std::move (event));
    };
    listener.onStateChanged = [this] (KarvellMk2EditorService::State state)
    {
        Event event;
        event.kind = Event::StateChanged;
        event.state = state;
        post (std::move (event));
    };
    listener.onUnitParameterChanged = [this] (KarvellMk2ParamID id, float before, float after)
    {
        Event event;
        event.kind = Event::UnitValue;
        event.id = id;
        event.before = before;
        event.after = after;
        post (std::move (event));
    };
    // Registered only after every callback is set, so no report can reach a half-filled listener.
    service.addListener (&listener);
}

// The order matters. Removing the listener stops new reports, cutting the link waits out any
// completion that is posting now, and cancelling the update keeps handleAsyncUpdate from running
// on a destroyed object.
UndoCommands::~UndoCommands()
{
    service.removeListener (&listener);
    {
        const std::lock_guard<std::mutex> hold (link->lock);
        link->owner = nullptr;
    }
    cancelPendingUpdate();
}

// May run on any thread. The lock covers only the push, and repeated triggers before the update
// runs give one callback that drains them all.
void UndoCommands::post (Event event)
{
    {
        const std::lock_guard<std::mutex> hold (eventLock);
        events.push_back (std::move (event));
    }
    triggerAsyncUpdate();
}

void UndoCommands::handleAsyncUpdate()
{
    std::vector<Event> taken;
    {
        const std::lock_guard<std::mutex> hold (eventLock);
        // Swapping lets take run without the lock, and anything posted meanwhile goes into the
        // fresh vector for the next update.
        taken.swap (events);
    }
    for (const auto& event : taken)
        take (event);
    // onChanged runs once per batch, and only when the batch held something.
    if (onChanged && ! taken.empty())
        onChanged();
}

void UndoCommands::take (const Event& event)
{
    switch (event.kind)
    {
        // presetIndex -1 (start or after a reload) drops nothing. Example: steps recorded on
        // preset 3, then a report for preset 5 drops the preset steps and presetIndex becomes 5.
        // known is cleared because the values were read anew.
        case Event::DataChanged:
            // Another preset is edited now: the steps of the last one go.
            if (presetIndex >= 0 && event.presetIndex != presetIndex)
                history.dropPresetSteps();
            presetIndex = event.presetIndex;
            known.clear();
            break;

        case Event::StateChanged:
            // A restore, or the unit (re)connected: everything was read anew.
            if (event.state == KarvellMk2EditorService::Restoring || event.state == KarvellMk2EditorService::Refreshing
                || event.state == KarvellMk2EditorService::NotConnected)
            {
                history.clear();
                known.clear();
                // Reset to -1 so the DataChanged that follows the reload drops nothing more.
                presetIndex = -1;
            }
            break;

        case Event::UnitValue:
        {
            // Unknown ids and Status-scope parameters are not recorded. Preset and Unit scopes map
            // one to one.
            ParameterInfo info;
            if (service.getParameterInfo (event.id, info).failed() || info.scope == ParameterScope::Status)
                break;
            history.recordParameter (event.id, event.before, event.after,
                                     info.scope == ParameterScope::Preset ? EditHistory::Scope::Preset : EditHistory::Scope::Unit,
                                     EditHistory::Origin::Unit);
            // Lets a currentValue right after this see the unit's value, not an older one from the
            // store.
            known[event.id] = event.after;
            break;
        }

        // Posted by the completions of replaceEditBuffer, sendAmp and sendCab.
        case Event::BufferReplaced:
            history.recordEditBuffer (event.records, event.replacement, event.what, event.beforeLabel, event.afterLabel);
            break;
    }
}

// --- Recording ---------------------------------------------------------------------------

void UndoCommands::beginGesture()
{
    history.beginGesture();
}

void UndoCommands::endGesture()
{
    history.endGesture();
}

float UndoCommands::currentValue (KarvellMk2ParamID id)
{
    // Unit reports still queued came first: take them before this change.
    handleUpdateNowIfNeeded();
    // A value sent a moment ago may not be in the service's store yet.
    if (const auto found = known.find (id); found != known.end())
        return found->second;
    // Falls back to the service's store. Returns 0 when the service cannot give a value.
    ParameterValue value;
    if (service.getParameterValue (id, value).failed())
        return 0.0f;
    return (float) value.value;
}

// Called on the message thread after the service took the send, so onChanged runs at once instead
// of through the queue.
void UndoCommands::recordSent (KarvellMk2ParamID id, float before, const ParameterValue& value)
{
    ParameterInfo info;
    if (service.getParameterInfo (id, info).failed() || info.scope == ParameterScope::Status)
        return;
    const float after = (float) value.value;
    history.recordParameter (id, before, after,
                             info.scope == ParameterScope::Preset ? EditHistory::Scope::Preset : EditHistory::Scope::Unit,
                             EditHistory::Origin::Editor);
    known[id] = after;
    if (onChanged)
        onChanged();
}

Veltrinox::Result UndoCommands::replaceEditBuffer (const Records& preset, const std::string& what)
{
    // Shared, so the completion holds its own copy of the new records. The completion captures the
    // link, not this, because it may run after this object is destroyed.
    auto replacement = std::make_shared<const Records> (preset);
    return service.replaceEditBuffer (preset, false, [l = link, replacement, what] (const Records& before)
    {
        Event event;
        event.kind = Event::BufferReplaced;
        event.records = std::make_shared<const Records> (before);
        event.replacement = replacement;
        event.what = what;
        l->post (std::move (event));
    });
}

Veltrinox::Result UndoCommands::sendAmp (const Veltrinox::VeltrinoxData::AmpModel& model)
{
    return service.sendAmpAsEdit (model, [l = link, model] (const Records& before)
    {
        // What the send wrote over, and nothing else.
        auto after = std::make_shared<Records> (before);
        after->ampData = model.ampData;
        after->finishingFilter = model.finishingFilter;
        after->ampNameAndID = model.ampNameAndID;
        Event event;
        event.kind = Event::BufferReplaced;
        event.records = std::make_shared<const Records> (before);
        event.replacement = std::move (after);
        event.what = "Amp Model";
        event.beforeLabel = before.ampNameAndID.ampName;
        event.afterLabel = model.ampNameAndID.ampName;
        l->post (std::move (event));
    });
}

Veltrinox::Result UndoCommands::sendCab (const Veltrinox::VeltrinoxData::CabSamples& cabData, const std::string& cabName)
{
    return service.sendCabAsEdit (cabData, cabName, [l = link, cabData, cabName] (const Records& before)
    {
        auto after = std::make_shared<Records> (before);
        after->cabData = cabData;
        // The name is stored sanitised, and the after label shows that same text.
        after->cabName = Veltrinox::VeltrinoxData::sanitiseName (cabName);
        Event event;
        event.kind = Event::BufferReplaced;
        event.records = std::make_shared<const Records> (before);
        event.what = "Cabinet";
        event.beforeLabel = before.cabName;
        event.afterLabel = after->cabName;
        // Moved last, because afterLabel above still reads after->cabName.
        event.replacement = std::move (after);
        l->post (std::move (event));
    });
}

// --- Undo and redo ----------------------------------------------------------------------------

bool UndoCommands::busy() const
{
    // Failed and NotConnected also count as busy, so undo and redo are refused in those states.
    return service.getState() != KarvellMk2EditorService::Idle;
}

// Sends one step without touching the history, and the caller moves the history only when this
// returns true. Edit-buffer steps resend whole records. Parameter steps convert the stored raw
// value with readRawValue before sending it.
bool UndoCommands::apply (const EditHistory::Step& step, bool backwards)
{
    if (busy() || (mayEdit && ! mayEdit()))
        return false;

    if (step.kind == EditHistory::Kind::EditBuffer)
    {
        if (step.buffer == nullptr)
            return false;
        const auto& records = backwards ? step.buffer->before : step.buffer->after;
        // Edited again, even right after a save, like any other undo.
        return records != nullptr && service.replaceEditBuffer (*records, true, nullptr).ok;
    }

    ParameterInfo info;
    if (service.getParameterInfo (step.id, info).failed())
        return false;
    // Undo sends the value from before the change, redo the value after it.
    const float raw = backwards ? step.before : step.after;
    if (service.setParameterValue (step.id, readRawValue (info, raw)).failed())
        return false;
    // Records the raw value sent, so the next currentValue sees it before the store does.
    known[step.id] = raw;
    return true;
}

bool UndoCommands::undo()
{
    // A unit change reported before this press must be in the history before the next step is
    // picked.
    handleUpdateNowIfNeeded();
    const auto* step = history.nextUndo();
    if (step == nullptr || ! apply (*step, true))
        return false;
    // The history moves only after the step was sent, so a refused step stays the next one.
    history.undone();
    if (onChanged)
        onChanged();
    return true;
}

bool UndoCommands::redo()
{
    handleUpdateNowIfNeeded();
    const auto* step = history.nextRedo();
    if (step == nullptr || ! apply (*step, false))
        return false;
    history.redone();
    if (onChanged)
        onChanged();
    return true;
}

bool UndoCommands::canUndo() const
{
    return history.canUndo();
}

bool UndoCommands::canRedo() const
{
    return history.canRedo();
}

juce::String UndoCommands::undoText() const
{
    const auto what = history.undoDescription();
    // With no description, the text is just "Undo".
    return what.empty() ? juce::String ("Undo") : "Undo " + juce::String::fromUTF8 (what.c_str());
}

juce::String UndoCommands::redoText() const
{
    const auto what = history.redoDescription();
    return what.empty() ? juce::String ("Redo") : "Redo " + juce::String::fromUTF8 (what.c_str());
}

} // namespace KarvellMk2
