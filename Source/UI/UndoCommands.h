#pragma once

// Undo and redo in the panel: records every change the editor sends and
// every turn the player makes on the unit in an EditHistory, and sends a
// step back (one SET_PARAM, or the edit buffer's records) when asked. The
// panel owns one and calls it from its single ways out to the unit.
//
// The service reports on its own threads; this object queues those reports
// under `eventLock` and takes them in order on the message thread, so a
// preset change and the reports after it are seen in the order they came.

#include "Model/EditHistory.h"
#include "Model/KarvellMk2EditorService.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KarvellMk2
{

class UndoCommands : private juce::AsyncUpdater
{
public:
    using Records = EditHistory::Records;

    // The service must outlive this object. `onChanged` runs on the message
    // thread whenever what Undo and Redo would do may have changed.
    UndoCommands (KarvellMk2EditorService& service, std::function<void()> onChanged,
                  EditHistory::Clock clock = [] { return std::chrono::steady_clock::now(); });
    ~UndoCommands() override;

    UndoCommands (const UndoCommands&) = delete;
    UndoCommands& operator= (const UndoCommands&) = delete;

    // Gate every undo and redo goes through, as any other edit (empty: none).
    // False: the step is not sent.
    std::function<bool()> mayEdit;

    // --- Recording (message thread) --------------------------------------------
    // A press on the panel and its release: one step per parameter between them.
    void beginGesture();
    void endGesture();
    // The raw value of `id` as the panel last knew it: read it before sending a new one.
    float currentValue (KarvellMk2ParamID id);
    // The editor sent `value` for `id` (which was `before`) and the service took it.
    void recordSent (KarvellMk2ParamID id, float before, const ParameterValue& value);
    // Replaces the edit buffer with `preset` as an undoable step (an import):
    // the service reads the buffer's records and writes the new ones in one
    // task. Fails as the service's start does.
    Veltrinox::Result replaceEditBuffer (const Records& preset, const std::string& what);
    // An amp model or a cabinet chosen for the preset, as undoable steps.
    Veltrinox::Result sendAmp (const Veltrinox::VeltrinoxData::AmpModel& model);
    Veltrinox::Result sendCab (const Veltrinox::VeltrinoxData::CabSamples& cabData, const std::string& cabName);

    // --- Undo and redo (message thread) ------------------------------------------
    // False when there was nothing to do or the service refused it.
    bool undo();
    bool redo();
    // The menu's texts: "Undo Gate Threshold (-61.0 dB)", or "Undo" alone.
    juce::String undoText() const;
    juce::String redoText() const;
    bool canUndo() const;
    bool canRedo() const;

    const EditHistory& getHistory() const noexcept { return history; }

    // Takes the reports queued so far now, not at the next update (tests).
    void takeReports() { handleUpdateNowIfNeeded(); }

private:
    struct Event
    {
        enum Kind
        {
            DataChanged,
            StateChanged,
            UnitValue,
            BufferReplaced
        } kind = DataChanged;
        int presetIndex = -1;
        KarvellMk2EditorService::State state = KarvellMk2EditorService::NotConnected;
        KarvellMk2ParamID id = BoostEnable;
        float before = 0.0f, after = 0.0f;
        std::shared_ptr<const Records> records;
        std::shared_ptr<const Records> replacement;
        std::string what, beforeLabel, afterLabel;
    };
    // The worker's way back here; cut when this object goes.
    struct Link;

    void post (Event event);
    void handleAsyncUpdate() override;
    void take (const Event& event);
    bool apply (const EditHistory::Step& step, bool backwards);
    bool busy() const;

    KarvellMk2EditorService& service;
    std::function<void()> onChanged;
    EditHistory history;
    std::map<KarvellMk2ParamID, float> known; // raw values sent or reported since the last reload
    int presetIndex = -1;                      // the preset the preset steps belong to (-1: none yet)

    std::mutex eventLock; // guards events; taken alone, only to queue and to swap
    std::vector<Event> events;
    std::shared_ptr<Link> link;
    KarvellMk2EditorService::Listener listener; // registered last, removed first
};

} // namespace KarvellMk2
