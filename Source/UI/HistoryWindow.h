#pragma once

// The editor's "History…" window: the tone history's snapshots, newest first,
// with "Export…" and "Put Back" for the one chosen. The history is read on a
// worker thread of the window's own (another program may hold its lock for a
// while), so the window never waits on it; results come back to the message
// thread. Questions, file dialogs and errors go through the main panel's
// seams, so tests answer them as they answer the other commands.

#include "Files/ToneHistory.h"
#include "Model/KarvellMk2EditorService.h"
#include "Protocol/TaskQueue.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace KarvellMk2
{

class MainComponent;

class HistoryView : public juce::Component, private juce::TableListBoxModel, private juce::Timer
{
public:
    // Makes the progress receiver a put-back reports to (the panel's overlay).
    using ProgressFactory = std::function<KarvellMk2EditorService::ProgressCallback()>;

    HistoryView (MainComponent& panel, KarvellMk2EditorService& service, ProgressFactory progress);
    // Results still on their way are dropped; a read in progress ends on the
    // worker, which this view joins.
    ~HistoryView() override;

    // Reads the settings and the index again (message thread); the list shows
    // "Reading…" until the worker answers.
    void reload();

    // The buttons' actions (message thread).
    void exportSelected();
    void putBackSelected();

    // What the window shows, for tests and the screenshot script.
    const std::vector<Veltrinox::SnapshotEntry>& getEntries() const noexcept { return entries; }
    juce::String getStatusText() const { return status.getText(); }
    bool isReading() const noexcept { return reading; }
    juce::TableListBox& getTable() noexcept { return table; }
    juce::Button& getExportButton() noexcept { return exportButton; }
    juce::Button& getPutBackButton() noexcept { return putBackButton; }
    juce::Button& getCloseButton() noexcept { return closeButton; }

    std::function<void()> onClose;

    // The texts of one row: time, operation, place, names.
    static juce::StringArray describe (const Veltrinox::SnapshotEntry& entry);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // The worker's way back to the view; cut (on the message thread) when the view goes.
    struct Link
    {
        HistoryView* view = nullptr; // message thread only
    };

    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int column, int width, int height, bool selected) override;
    void selectedRowsChanged (int lastRowSelected) override;
    void timerCallback() override; // follows a put-back until it ends

    void listRead (int generation, Veltrinox::Result result, std::vector<Veltrinox::SnapshotEntry> read);
    void updateButtons();
    const Veltrinox::SnapshotEntry* selectedEntry() const;
    // Runs `work` on the worker, then `done` with its result on the message thread, if the view is still there.
    void runOffThread (std::function<Veltrinox::Result()> work, std::function<void (HistoryView&, Veltrinox::Result)> done);
    bool askPutBack (const Veltrinox::SnapshotEntry& entry);
    void startPutBack (const Veltrinox::SnapshotEntry& entry, const Veltrinox::SnapshotContent& content);

    MainComponent& panel;
    KarvellMk2EditorService& service;
    ProgressFactory progress;
    std::shared_ptr<Veltrinox::ToneHistory> history;
    std::vector<Veltrinox::SnapshotEntry> entries;
    int generation = 0; // of the last reload: an older read's answer is dropped
    bool reading = false;
    bool enabled = true;
    TaskOutcomePtr putBackOutcome;

    juce::Label status;
    juce::TableListBox table;
    juce::TextButton exportButton, putBackButton, closeButton;
    std::shared_ptr<Link> link;
    Veltrinox::TaskQueue worker; // last: joined before the members above go
};

class HistoryWindow : public juce::DocumentWindow
{
public:
    HistoryWindow (MainComponent& panel, KarvellMk2EditorService& service, HistoryView::ProgressFactory progress);

    // Shows the window (in front) and reads the history again.
    void open();
    HistoryView& getView() noexcept { return *view; }

    // Closing only hides it: it comes back as it was, read again.
    void closeButtonPressed() override { setVisible (false); }

private:
    HistoryView* view; // owned as the content
};

} // namespace KarvellMk2
