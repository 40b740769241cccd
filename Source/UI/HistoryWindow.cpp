/*
 * Shows the tone history's snapshots in a table and exports or puts back the chosen one, with
 * every history access run off the message thread. reload loads the settings, makes a fresh
 * ToneHistory and queues its listing on the view's own TaskQueue; runOffThread posts each answer
 * back through a shared Link that the destructor cuts, so answers arriving after the view has gone
 * are dropped. A generation number drops listings from earlier reloads. Put-back asks its
 * questions through the panel, loads the snapshot on the worker, starts it through the service,
 * then a 20 ms timer polls the outcome and reloads the list when it ends.
 */
#include "HistoryWindow.h"

#include "Model/SnapshotPutBack.h"
#include "UI/FailureText.h"
#include "UI/MainComponent.h"

#include <utility>

namespace KarvellMk2
{

using Veltrinox::Result;
using Veltrinox::SnapshotEntry;
using Kind = Veltrinox::SnapshotPlace::Kind;

namespace
{
    // What each operation reads as in the list: the overwrite the copy was kept before.
    constexpr std::pair<const char*, const char*> operationTexts[] = {
        { Veltrinox::SnapshotOperation::save, "Save" },
        { Veltrinox::SnapshotOperation::restore, "Restore" },
        { Veltrinox::SnapshotOperation::ampSlot, "Amp to slot" },
        { Veltrinox::SnapshotOperation::cabSlot, "Cabinet to slot" },
        { Veltrinox::SnapshotOperation::firmware, "Firmware update" },
        { Veltrinox::SnapshotOperation::discard, "Edits discarded" },
        { Veltrinox::SnapshotOperation::daily, "Daily copy" },
        { Veltrinox::SnapshotOperation::putBack, "Put back" },
    };

    // The types each kind of snapshot can be written as; the first is offered first.
    struct ExportTypes
    {
        // The kind these types are for; a kind with one type leaves its second slot null, and
        // extensionsFor skips it.
        Kind kind;
        const char* extensions[2];
    };
    // A kind missing from this table gets no types, and exportSelected then returns without asking
    // for a file.
    constexpr ExportTypes exportTypes[] = {
        { Kind::Preset, { "k2p", "k2u" } },
        { Kind::Unit, { "k2u", nullptr } },
        { Kind::AmpSlot, { "k2a", nullptr } },
        { Kind::CabSlot, { "cab", nullptr } },
    };

    enum Column
    {
        // Column ids start at 1 because a table header column id must be non-zero; paintCell turns
        // an id into the index of describe()'s texts by subtracting 1.
        timeColumn = 1,
        operationColumn,
        placeColumn,
        namesColumn
    };

    const juce::String ellipsis (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));

    // The length is passed explicitly, so the conversion does not depend on a terminator and stops
    // at size().
    juce::String fromUTF8 (const std::string& text) { return juce::String::fromUTF8 (text.data(), (int) text.size()); }

    // Collects every non-null extension from every matching row, in table order, so found[0] is
    // the one offered first.
    juce::StringArray extensionsFor (Kind kind)
    {
        juce::StringArray found;
        for (const auto& types : exportTypes)
            if (types.kind == kind)
                for (const char* extension : types.extensions)
                    if (extension != nullptr)
                        found.add (extension);
        return found;
    }

    juce::String placeText (const Veltrinox::SnapshotPlace& place)
    {
        const auto text = fromUTF8 (place.describe());
        // Only the first character is upper-cased; an empty description gives an empty result,
        // since both substrings are empty.
        return text.substring (0, 1).toUpperCase() + text.substring (1);
    }

    juce::String timeText (int64_t timeMs) { return juce::Time (timeMs).formatted ("%Y-%m-%d %H:%M:%S"); }

    juce::String plural (int n, const char* one, const char* many)
    {
        // Only exactly 1 takes the singular: 0 gives "0 snapshots".
        return juce::String (n) + " " + (n == 1 ? one : many);
    }
} // namespace

// --- The view ------------------------------------------------------------------

HistoryView::HistoryView (MainComponent& p, KarvellMk2EditorService& s, ProgressFactory f)
    : panel (p), service (s), progress (std::move (f)), link (std::make_shared<Link>())
{
    // Each queued task holds its own copy of this shared link, so it stays valid after the view is
    // destroyed and only its pointer tells whether the view is still there.
    link->view = this;

    status.setJustificationType (juce::Justification::centredLeft);
    status.setMinimumHorizontalScale (1.0f);
    status.setFont (juce::Font (15.0f));
    addAndMakeVisible (status);

    table.setModel (this);
    table.setRowHeight (24);
    table.setMultipleSelectionEnabled (false);
    auto& header = table.getHeader();
    // None of the columns sorts, so rows keep the order in which the history returned them.
    const int fixed = juce::TableHeaderComponent::notSortable;
    header.addColumn ("Time", timeColumn, 160, 120, -1, fixed);
    header.addColumn ("Operation", operationColumn, 140, 90, -1, fixed);
    header.addColumn ("Place", placeColumn, 120, 90, -1, fixed);
    header.addColumn ("Names", namesColumn, 300, 120, -1, fixed);
    // With stretching on, the widths above act as proportions of the table's width.
    header.setStretchToFitActive (true);
    addAndMakeVisible (table);

    exportButton.setButtonText ("Export" + ellipsis);
    putBackButton.setButtonText ("Put Back");
    closeButton.setButtonText ("Close");
    exportButton.onClick = [this] { exportSelected(); };
    putBackButton.onClick = [this] { putBackSelected(); };
    closeButton.onClick = [this] { if (onClose) onClose(); };
    for (auto* button : { &exportButton, &putBackButton, &closeButton })
        addAndMakeVisible (button);

    // The window's content-owned setup sizes the window from this, so 780 by 440 is its size on
    // first showing.
    setSize (780, 440);
    updateButtons();
}

HistoryView::~HistoryView()
{
    // The timer is stopped and the link cut before anything else is torn down, so neither a
    // put-back poll nor a queued answer can reach a half-destroyed view; clearing the model stops
    // the table calling back into it.
    stopTimer();
    link->view = nullptr;
    table.setModel (nullptr);
}

void HistoryView::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void HistoryView::resized()
{
    // Layout: 12 px margin, a 44 px status line, a 4 px gap, then a 30 px button row at the bottom
    // with a 10 px gap above it, and the table filling the rest; Export and Put Back sit on the
    // left and Close on the right.
    auto area = getLocalBounds().reduced (12);
    status.setBounds (area.removeFromTop (44));
    area.removeFromTop (4);
    auto buttons = area.removeFromBottom (30);
    area.removeFromBottom (10);
    table.setBounds (area);
    exportButton.setBounds (buttons.removeFromLeft (120));
    buttons.removeFromLeft (8);
    putBackButton.setBounds (buttons.removeFromLeft (120));
    closeButton.setBounds (buttons.removeFromRight (100));
}

// --- Reading ---------------------------------------------------------------------

void HistoryView::reload()
{
    // The settings are read each time: the player may have switched the history on since.
    const auto settings = Veltrinox::HistorySettings::load (Veltrinox::HistorySettings::defaultFile());
    // Kept for listRead's status text and for the note in askPutBack's question.
    enabled = settings.enabled;
    // A new history object is made on each reload; tasks still queued keep the old one alive
    // through the shared pointer they captured.
    history = std::make_shared<Veltrinox::ToneHistory> (Veltrinox::ToneHistory::defaultFolder(), settings);

    // Two reloads in quick succession queue reads 1 and 2; when read 1 answers, generation is
    // already 2 and listRead drops it.
    const int thisRead = ++generation;
    reading = true;
    // The old list and the selection are cleared at once, so neither button can act on an entry
    // that is about to be replaced.
    entries.clear();
    table.deselectAllRows();
    table.updateContent();
    status.setText ("Reading the history" + ellipsis, juce::dontSendNotification);
    updateButtons();

    // Shared by both lambdas: the worker fills the vector, and the message thread later moves it
    // out; the shared pointer keeps it alive in between.
    auto read = std::make_shared<std::vector<SnapshotEntry>>();
    runOffThread ([h = history, read] { return h->list (*read); },
                  [thisRead, read] (HistoryView& view, Result result) { view.listRead (thisRead, result, std::move (*read)); });
}

void HistoryView::runOffThread (std::function<Result()> work, std::function<void (HistoryView&, Result)> done)
{
    // The queue is always told the task succeeded; the work's own result travels to `done`
    // instead.
    worker.addTask ([work = std::move (work), done = std::move (done), l = link] (Veltrinox::TaskQueue::Task&)
    {
        const Result result = work();
        // The result is copied into the posted call, and the link's pointer is checked there on
        // the message thread, the only thread that sets or clears it.
        juce::MessageManager::callAsync ([l, done, result]
        {
            if (l->view != nullptr)
                done (*l->view, result);
        });
        return Result::success;
    });
}

void HistoryView::listRead (int readNumber, Result result, std::vector<SnapshotEntry> read)
{
    if (readNumber != generation)
        return; // a later reload is on its way
    reading = false;
    entries = std::move (read);
    table.updateContent();
    table.repaint();

    // Precedence of the status text: a failed read first, then history off (still counting any
    // older entries shown), then an empty list, then the count.
    const auto settingsFile = Veltrinox::HistorySettings::defaultFile().getFullPathName();
    juce::String text;
    if (result.failed())
        text = "Could not read the history: " + failureText (result, "its index cannot be read");
    else if (! enabled)
        text = "The tone history is off: nothing is kept before the unit is overwritten. \"history = on\" in "
               + settingsFile + " turns it on."
               + (entries.empty() ? juce::String() : " " + plural ((int) entries.size(), "older snapshot", "older snapshots") + " below.");
    else if (entries.empty())
        text = "No snapshots yet. Before anything stored on the unit is overwritten (a save, a restore, a slot, "
               "a firmware update), a copy of it is kept here.";
    else
        text = plural ((int) entries.size(), "snapshot", "snapshots") + ", newest first. Choose one to export it or put it back.";
    status.setText (text, juce::dontSendNotification);
    updateButtons();
}

// --- The list ---------------------------------------------------------------------

juce::StringArray HistoryView::describe (const SnapshotEntry& entry)
{
    // An operation missing from the table is shown as its raw text.
    juce::String operation = fromUTF8 (entry.operation);
    for (const auto& [key, text] : operationTexts)
        if (entry.operation == key)
            operation = text;

    juce::StringArray names;
    // Empty names are skipped, so a snapshot with only an amp name shows just that name, and one
    // with neither shows an empty cell.
    for (const auto* name : { &entry.ampName, &entry.cabName })
        if (! name->empty())
            names.add (fromUTF8 (*name));

    // The order matches the column ids minus one: time, operation, place, names.
    return { timeText (entry.timeMs), operation, placeText (entry.place), names.joinIntoString (" / ") };
}

int HistoryView::getNumRows()
{
    return (int) entries.size();
}

void HistoryView::paintRowBackground (juce::Graphics& g, int row, int, int, bool selected)
{
    auto& lf = getLookAndFeel();
    auto background = lf.findColour (juce::ListBox::backgroundColourId);
    // A LookAndFeel_V4 takes its selection colour from its colour scheme, and any other look takes
    // the text editor's highlight colour; unselected odd rows are brightened by 0.06 to stripe the
    // list.
    if (auto* v4 = dynamic_cast<juce::LookAndFeel_V4*> (&lf))
    {
        if (selected)
            background = v4->getCurrentColourScheme().getUIColour (juce::LookAndFeel_V4::ColourScheme::highlightedFill);
    }
    else if (selected)
    {
        background = lf.findColour (juce::TextEditor::highlightColourId);
    }
    if (! selected && row % 2 == 1)
        background = background.brighter (0.06f);
    g.fillAll (background);
}

void HistoryView::paintCell (juce::Graphics& g, int row, int column, int width, int height, bool)
{
    // The table may ask for rows or columns beyond what entries now holds, so those are ignored.
    if (row < 0 || row >= (int) entries.size() || column < timeColumn || column > namesColumn)
        return;
    const auto texts = describe (entries[(size_t) row]);
    g.setColour (getLookAndFeel().findColour (juce::ListBox::textColourId));
    g.setFont (juce::Font (14.0f));
    g.drawText (texts[column - 1], 6, 0, width - 10, height, juce::Justification::centredLeft, true);
}

void HistoryView::selectedRowsChanged (int)
{
    updateButtons();
}

const SnapshotEntry* HistoryView::selectedEntry() const
{
    // No entry counts as chosen while a read is under way, so both buttons stay disabled until
    // listRead has filled entries.
    const int row = table.getSelectedRow();
    if (reading || row < 0 || row >= (int) entries.size())
        return nullptr;
    return &entries[(size_t) row];
}

void HistoryView::updateButtons()
{
    const bool chosen = selectedEntry() != nullptr;
    exportButton.setEnabled (chosen);
    putBackButton.setEnabled (chosen);
}

// --- Export ------------------------------------------------------------------------

void HistoryView::exportSelected()
{
    // Without the panel's file-chooser seam, exporting does nothing.
    const auto* chosen = selectedEntry();
    if (chosen == nullptr || ! panel.chooseFile)
        return;
    // Copied, so the pointer into entries is not used after the file dialog returns.
    const SnapshotEntry entry = *chosen;
    const auto extensions = extensionsFor (entry.place.kind);
    if (extensions.isEmpty())
        return;

    juce::StringArray patterns;
    for (const auto& extension : extensions)
        patterns.add ("*." + extension);

    MainComponent::FileRequest request;
    request.save = true;
    request.title = "Export Snapshot";
    // The suggested name is the place text, then the snapshot's time written without colons, then
    // the first offered type.
    request.initial = panel.initialFileFor (placeText (entry.place) + " " + juce::Time (entry.timeMs).formatted ("%Y-%m-%d %H%M%S")
                                            + "." + extensions[0]);
    request.patterns = patterns.joinIntoString (";");
    juce::File file = panel.chooseFile (request);
    // An empty file means the dialog was cancelled; a chosen folder is refused without a message.
    if (file == juce::File() || file.isDirectory())
        return;

    // A name typed without a type gets the first one offered; another type is refused here,
    // before anything is written, with the types it can have.
    if (file.getFileExtension().isEmpty())
        file = file.withFileExtension (extensions[0]);
    else if (! extensions.contains (file.getFileExtension().substring (1), true))
    {
        // The accepted types are joined into a list such as ".k2p or .k2u"; the check above drops
        // the leading dot and ignores case, so ".K2P" passes.
        panel.showError ("%s", ("A snapshot of " + fromUTF8 (entry.place.describe()) + " is written as ."
                                + extensions.joinIntoString (" or .") + ", not as " + file.getFileExtension())
                                   .toRawUTF8());
        return;
    }
    // The directory is remembered only once the name has been accepted.
    panel.setLastDirectory (file);

    runOffThread ([h = history, id = entry.id, file] { return h->exportTo (id, file); },
                  [file] (HistoryView& view, Result result)
                  {
                      if (result.failed())
                          view.panel.showError ("%s", ("Could not export the snapshot to " + file.getFullPathName() + ": "
                                                       + failureText (result, "the file cannot be written"))
                                                          .toRawUTF8());
                      else
                          view.status.setText ("Exported to " + file.getFullPathName(), juce::dontSendNotification);
                  });
}

// --- Put back ----------------------------------------------------------------------

bool HistoryView::askPutBack (const SnapshotEntry& entry)
{
    // Without the panel's question seam, nothing is put back.
    if (! panel.askQuestion)
        return false;

    // Slot numbers are 1-based, so the slot names are looked up at number - 1; for a preset, 0
    // stands for the preset being edited.
    const int number = entry.place.number;
    juce::String what;
    switch (entry.place.kind)
    {
        case Kind::Preset:
            what = number == 0 ? juce::String ("the preset being edited on the unit (its unsaved edits, amp and cabinet)")
                               : "Preset " + juce::String (number) + " stored on the unit, with its amp and cabinet";
            break;
        case Kind::Unit: what = "the whole unit: its global settings and every preset"; break;
        case Kind::AmpSlot: what = "amp slot " + juce::String (number) + " ('" + fromUTF8 (service.getAmpSlotName (number - 1)) + "')"; break;
        case Kind::CabSlot: what = "cabinet slot " + juce::String (number) + " ('" + fromUTF8 (service.getCabSlotName (number - 1)) + "')"; break;
    }

    const auto row = describe (entry);
    juce::String message = "Put back the copy of " + fromUTF8 (entry.place.describe()) + " kept " + row[0] + " (" + row[1] + ")?\n\n"
                           + "This overwrites " + what + ".";
    if (enabled)
        message << " A copy of what is there now is kept first.";
    const juce::StringArray answers { "Put Back", "Cancel" };
    // Answer 0 is "Put Back"; any other answer, including closing the question, counts as cancel.
    const int answer = panel.askQuestion ("Put Back", message, answers);
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "Put back snapshot %s?: %s", entry.id.c_str(), answer == 0 ? "Put Back" : "Cancel");
    if (answer != 0)
        return false;

    // The second question is asked only when needsUnitKindConfirmation returns true for the
    // snapshot's unit and the kind of unit attached.
    if (! needsUnitKindConfirmation (entry.unit, panel.isDemoUnit()))
        return true;

    const auto unitText = [] (bool demo) { return demo ? juce::String ("the demo unit") : juce::String ("a real unit"); };
    const juce::String other = "This copy was kept from " + unitText (entry.unit.demo) + ", but the unit attached is "
                               + unitText (panel.isDemoUnit()) + ".\n\nPut it back on this unit anyway?";
    const int again = panel.askQuestion ("Other Unit", other, { "Put Back Anyway", "Cancel" });
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "Put back snapshot %s from another kind of unit?: %s", entry.id.c_str(),
                           again == 0 ? "Put Back Anyway" : "Cancel");
    return again == 0;
}

void HistoryView::putBackSelected()
{
    const auto* chosen = selectedEntry();
    if (chosen == nullptr)
        return;
    const SnapshotEntry entry = *chosen;
    if (! askPutBack (entry))
        return;

    // The edited preset is replaced by putting back the edit buffer, the
    // whole unit, or the stored preset being edited: unsaved edits first.
    const bool replacesEdits = entry.place.kind == Kind::Unit
                               || (entry.place.kind == Kind::Preset
                                   && (entry.place.number == 0 || entry.place.number == service.getCurrentPresetIndex() + 1));
    // The preset index is 0-based and place numbers are 1-based, so with index 4 current, a stored
    // Preset 5 replaces the edits and the player is first asked to discard them.
    if (replacesEdits && ! panel.confirmDiscardUnsavedEdits())
        return;

    // Filled by the worker with the entry and its content, then read by `done` on the message
    // thread.
    auto loaded = std::make_shared<std::pair<SnapshotEntry, Veltrinox::SnapshotContent>>();
    runOffThread ([h = history, id = entry.id, loaded] { return h->load (id, loaded->first, loaded->second); },
                  [loaded] (HistoryView& view, Result result)
                  {
                      if (result.failed())
                          view.panel.showError ("%s", ("Could not read the snapshot: " + failureText (result, "its file cannot be read")).toRawUTF8());
                      else
                          view.startPutBack (loaded->first, loaded->second);
                  });
}

void HistoryView::startPutBack (const SnapshotEntry& entry, const Veltrinox::SnapshotContent& content)
{
    TaskOutcomePtr outcome;
    // An empty progress factory passes no receiver.
    const Result started = KarvellMk2::startPutBack (service, entry, content, progress ? progress() : nullptr, &outcome);
    if (started.failed())
    {
        panel.showError ("%s", ("Could not put the snapshot back: " + failureText (started, "the unit cannot take it now")).toRawUTF8());
        return;
    }
    putBackOutcome = std::move (outcome);
    // From here the timer polls the outcome every 20 ms.
    startTimer (20);
}

void HistoryView::timerCallback()
{
    // A poll returns while the put-back is still running; a null outcome ends polling at once.
    if (putBackOutcome != nullptr && ! putBackOutcome->isFinished())
        return;
    stopTimer();
    const auto outcome = std::move (putBackOutcome);
    putBackOutcome.reset();
    // A copy that could not be kept leaves the unit as it was and the service
    // idle, with nothing on the overlay: the reason is shown here.
    if (outcome != nullptr && outcome->getResult().failed())
    {
        const auto lastError = service.getLastError();
        // The service's own last error is preferred; the generic failure text is used only when
        // that error is empty.
        panel.showError ("%s", lastError.empty() ? failureText (outcome->getResult(), "Put back failed").toRawUTF8() : lastError.c_str());
    }
    reload(); // the put-back kept a copy of what it overwrote
}

// --- The window ----------------------------------------------------------------------

HistoryWindow::HistoryWindow (MainComponent& panel, KarvellMk2EditorService& service, HistoryView::ProgressFactory progress)
    : juce::DocumentWindow ("Tone History", juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::closeButton)
{
    // The window owns the view through setContentOwned; this raw pointer is kept for open() and
    // getView().
    view = new HistoryView (panel, service, std::move (progress));
    view->onClose = [this] { setVisible (false); };
    setContentOwned (view, true);
    setResizable (true, false);
    // The window can shrink only to 560 by 300.
    setResizeLimits (560, 300, 4000, 4000);
    centreWithSize (getWidth(), getHeight());
}

void HistoryWindow::open()
{
    // The history is read again on every open, even when the window was already showing.
    if (! isVisible())
        setVisible (true);
    toFront (true);
    view->reload();
}

} // namespace KarvellMk2
