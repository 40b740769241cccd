// The editor's "History…" window and its other hooks into the tone history,
// over the virtual unit with a history folder and settings of the test's own:
// the window is opened from the menu and driven with the framework's mouse
// events through its real window, as a person would click it.

#include "Support/CommandsFixture.h"

#include "Files/BackupArchive.h"
#include "Files/IOUtils.h"
#include "Files/ToneHistory.h"
#include "Protocol/VeltrinoxDataFile.h"
#include "UI/HistoryWindow.h"

#include <cstdlib>
#include <deque>
#include <optional>
#include <thread>

namespace
{
using namespace CommandsTest;
using KarvellMk2::HistoryView;
using KarvellMk2::HistoryWindow;
using Veltrinox::SnapshotEntry;
using Veltrinox::SnapshotPlace;
using Veltrinox::ToneHistory;
namespace Operation = Veltrinox::SnapshotOperation;

// Sets an environment variable for the life of the object.
class ScopedEnvironment
{
public:
    // Stores the variable's current value before overwriting it, so the destructor can put back
    // exactly what was there before; the last argument 1 lets setenv replace an existing value.
    ScopedEnvironment (const char* name, const std::string& value) : name (name)
    {
        // A null result from getenv means the variable was unset, so previous stays empty and the
        // destructor unsets the variable rather than setting it to an empty string.
        if (const char* old = std::getenv (name))
            previous = old;
        ::setenv (name, value.c_str(), 1);
    }
    // Runs when the fixture is destroyed, after the test and its TearDown, so later tests in the
    // same process see the environment unchanged.
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    // Only the pointer is kept, not a copy, so the name must outlive this object; the fixture
    // passes string literals, which always do.
    const char* name;
    std::optional<std::string> previous;
};

// A press and release at a point of a component, through its window's peer:
// the framework finds the component under the point and delivers the events.
void clickOn (juce::Component& component, juce::Point<int> local)
{
    // A component that is not on a window has no peer; ASSERT_NE in a void helper returns from the
    // helper only, so the calling test goes on.
    auto* peer = component.getPeer();
    ASSERT_NE (peer, nullptr);
    // Component-local point to screen, then screen to peer-local, because handleMouseEvent takes
    // peer coordinates as floats.
    const auto inPeer = peer->globalToLocal (component.localPointToGlobal (local).toFloat());
    const auto time = juce::Time::currentTimeMillis();
    // Left button held, then no buttons 5 ms later at the same point: the change in modifiers is
    // what the framework turns into a press followed by a release.
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::ModifierKeys::leftButtonModifier,
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, inPeer, juce::ModifierKeys(),
                            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time + 5);
    // Far from any row, so the next click is a click of its own and not a double click.
    juce::Desktop::getInstance().getMainMouseSource().setScreenPosition ({ 0.0f, 0.0f });
}

void clickCentre (juce::Component& component)
{
    // The centre of the local bounds, e.g. (50, 10) for a 100 by 20 button, so the click lands
    // inside it whatever its position.
    clickOn (component, component.getLocalBounds().getCentre());
}

// The record types that together make up one preset place; placeRecords reads them, and the tests
// overwrite preset 3 with preset 5's records of these same types.
const std::vector<SegmentType> presetRecordTypes { SegmentType::Preset,      SegmentType::AmpNameAndID, SegmentType::AmpData,
                                                   SegmentType::FinishingFilter, SegmentType::CabName,  SegmentType::CabData };

class HistoryWindowTest : public CommandsFixture
{
protected:
    // The dataHome member is constructed before SetUp runs, so defaultFolder already sees the
    // test's XDG_DATA_HOME, as the path check below confirms.
    void SetUp() override
    {
        CommandsFixture::SetUp();
        history = std::make_shared<ToneHistory> (ToneHistory::defaultFolder(), Veltrinox::HistorySettings {});
        ASSERT_EQ (history->getFolder().getFullPathName().toStdString(), home.file ("data") + "/karvell-mk2/history");
        service.setToneHistory (history, false);
        Veltrinox::UnitVersionInfo versions;
        // The attached unit's versions go into thisUnit, so snapshots kept "from" it match the
        // unit; a test that marks a copy as demo makes it differ.
        ASSERT_TRUE (service.getVersionInfo (versions));
        thisUnit.versions = versions;

        // Each question is answered in turn from `answers` (none left: closed).
        panel->askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
        {
            // Every question is recorded before it is answered, so a test can check the title,
            // message and buttons even when it answered Cancel or ran out of answers.
            questions.push_back ({ title, message, buttons });
            if (answers.empty())
                return -1;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }

    void TearDown() override
    {
        // The window goes before the fixture's panel and service.
        commands.reset();
    }

    // The whole unit as the service reads it (every record of every place).
    Data::KarvellMk2Archive readUnit()
    {
        // The backup delivers the archive through the callback; waiting for idle makes sure the
        // callback has run before read is returned, and failures are non-fatal, so a failed read
        // returns an empty archive.
        Data::KarvellMk2Archive read;
        EXPECT_TRUE (service.backup ({}, [&read] (const Data::KarvellMk2Archive& a) { read = a; }).ok);
        EXPECT_TRUE (waitUntilIdle());
        return read;
    }

    Data::FullKarvellMk2Preset presetOf (const Data::KarvellMk2Archive& archive, int number)
    {
        // A linear search of the (number, preset) pairs; an unknown number adds a failure and
        // returns a default preset, letting the test continue.
        for (const auto& [n, preset] : archive.presets)
            if (n == number)
                return preset;
        ADD_FAILURE() << "no preset " << number;
        return {};
    }

    std::map<SegmentType, std::vector<uint8_t>> placeRecords (int index) const
    {
        // The raw bytes of each preset record type at this place; comparing two such maps compares
        // every type byte for byte, which is how the put-back tests check a restore.
        std::map<SegmentType, std::vector<uint8_t>> records;
        for (auto type : presetRecordTypes)
            records[type] = unit.getRecord (type, index);
        return records;
    }

    // Opens the window from the menu, where "History…" follows "Restore", and waits for its list.
    HistoryView& openHistory()
    {
        // The menu is shown twice: first with answer 0 just to collect its items into menus, then
        // with the History item's id so that its command runs.
        menuAnswer = 0;
        commands->showMenu();
        int id = 0;
        const auto items = menus.back();
        for (size_t i = 0; i < items.size(); ++i)
            if (items[i].text == juce::String (juce::CharPointer_UTF8 ("History\xe2\x80\xa6")))
            {
                id = items[i].id;
                EXPECT_TRUE (items[i].enabled);
                // Checking i > 0 first keeps items[i - 1] in range when testing that Restore comes
                // just before.
                EXPECT_GT (i, 0u);
                EXPECT_EQ (items[i - 1].text, "Restore");
            }
        EXPECT_NE (id, 0) << "no History item";
        menuAnswer = id;
        commands->showMenu();
        auto* window = commands->getHistoryWindow();
        EXPECT_NE (window, nullptr);
        EXPECT_TRUE (window->isShowing());
        auto& view = window->getView();
        // The list is filled while the view is reading; waiting up to 5000 until it stops means
        // the rows exist before the test counts or clicks them.
        EXPECT_TRUE (pumpUntil ([&view] { return ! view.isReading(); }, 5000));
        return view;
    }

    void clickRow (HistoryView& view, int row)
    {
        auto& table = view.getTable();
        // The table creates row components only for rows it shows; a null one fails the helper's
        // assertion and the click is skipped.
        auto* rowComponent = table.getComponentForRowNumber (row);
        ASSERT_NE (rowComponent, nullptr) << "row " << row;
        clickCentre (*rowComponent);
    }

    std::string keepPreset3 (const Data::FullKarvellMk2Preset& preset, const Veltrinox::SnapshotUnit& from)
    {
        std::string id;
        // The snapshot's id is written through the last argument; the export test hands it to
        // exportTo to make a reference file.
        EXPECT_TRUE (history->keepPreset (Operation::save, 3, preset, from, &id).ok);
        return id;
    }

    std::vector<SnapshotEntry> listed() const
    {
        std::vector<SnapshotEntry> entries;
        // Reads the history straight from its folder, not through the window, so a test can check
        // what was kept even with no window open.
        EXPECT_TRUE (history->list (entries).ok);
        return entries;
    }

    TempFolder home;
    // Both variables are set when the fixture is constructed, after home exists, and are restored
    // in reverse order when it is destroyed.
    ScopedEnvironment dataHome { "XDG_DATA_HOME", home.file ("data") };
    ScopedEnvironment configHome { "XDG_CONFIG_HOME", home.file ("config") };
    std::shared_ptr<ToneHistory> history;
    Veltrinox::SnapshotUnit thisUnit; // a real unit, with the attached unit's versions
    // Consumed front first by askQuestion; tests assign a fresh deque before each command that
    // asks.
    std::deque<int> answers;
};

// --- The list ------------------------------------------------------------------------

TEST_F (HistoryWindowTest, ListsTheSnapshotsNewestFirstAndChoosingOneEnablesItsButtons)
{
    const auto archive = readUnit();
    keepPreset3 (presetOf (archive, 3), thisUnit);
    // Without the pause two snapshots could share a time and their order in the list would not be
    // fixed.
    std::this_thread::sleep_for (std::chrono::milliseconds (3)); // distinct times: the order is the point
    const Data::AmpModel* model = nullptr;
    // Any amp model serves here; the row only needs its name.
    ASSERT_TRUE (ampModels.ampByIndex (4, model).ok);
    ASSERT_TRUE (history->keepAmpSlot (2, *model, thisUnit).ok);
    std::this_thread::sleep_for (std::chrono::milliseconds (3));
    ASSERT_TRUE (history->keepUnit (Operation::restore, archive, thisUnit).ok);

    auto& view = openHistory();
    ASSERT_EQ (view.getTable().getNumRows(), 3);
    EXPECT_EQ (view.getStatusText(), "3 snapshots, newest first. Choose one to export it or put it back.");

    const auto& entries = view.getEntries();
    const auto p3 = presetOf (archive, 3);
    struct Row
    {
        const char* operation;
        const char* place;
        juce::String names;
    };
    // Newest first, so the reverse of the order kept: the restore of the whole unit, then the amp
    // slot, then the save of preset 3.
    const Row rows[] = {
        { "Restore", "Unit", "" },
        { "Amp to slot", "Amp slot 2", juce::String (model->ampNameAndID.ampName) },
        { "Save", "Preset 3", juce::String (p3.ampNameAndID.ampName) + " / " + juce::String (p3.cabName) },
    };
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE (i);
        const auto texts = HistoryView::describe (entries[i]);
        // The first column is the snapshot's time in year-month-day hours:minutes:seconds form, in
        // the local time zone that juce::Time uses.
        EXPECT_EQ (texts[0], juce::Time (entries[i].timeMs).formatted ("%Y-%m-%d %H:%M:%S"));
        EXPECT_EQ (texts[1], rows[i].operation);
        EXPECT_EQ (texts[2], rows[i].place);
        // The unit row's names column is not checked, hence the empty names in its row.
        if (rows[i].names.isNotEmpty())
        {
            EXPECT_EQ (texts[3], rows[i].names);
        }
    }
    // GE rather than GT: only the order is required, and equal times would still be newest first.
    EXPECT_GE (entries[0].timeMs, entries[1].timeMs);
    EXPECT_GE (entries[1].timeMs, entries[2].timeMs);

    // Greyed until a snapshot is chosen, with the mouse.
    EXPECT_FALSE (view.getExportButton().isEnabled());
    EXPECT_FALSE (view.getPutBackButton().isEnabled());
    // Row 1 is the amp slot snapshot; a real click selects it, and the selection is what enables
    // both buttons.
    clickRow (view, 1);
    EXPECT_EQ (view.getTable().getSelectedRow(), 1);
    EXPECT_TRUE (view.getExportButton().isEnabled());
    EXPECT_TRUE (view.getPutBackButton().isEnabled());

    // Close hides it; opened again it reads the history again.
    clickCentre (view.getCloseButton());
    // Closing hides the window but keeps it, so getHistoryWindow still returns it here.
    EXPECT_FALSE (commands->getHistoryWindow()->isVisible());
    // A fourth snapshot kept while hidden: four rows prove the reopened window read the folder
    // again, and no selection survives, so Put Back is greyed again.
    ASSERT_TRUE (history->keepAmpSlot (1, *model, thisUnit).ok);
    auto& again = openHistory();
    EXPECT_EQ (again.getTable().getNumRows(), 4);
    EXPECT_FALSE (again.getPutBackButton().isEnabled());
}

TEST_F (HistoryWindowTest, AnEmptyOrSwitchedOffHistorySaysSo)
{
    struct Case
    {
        const char* settings; // null: no settings file
        bool keepOne;
        const char* start;
    };
    // The cases share one fixture and run in order; only the last keeps a snapshot, so the earlier
    // ones see an empty history.
    const Case cases[] = {
        { nullptr, false, "No snapshots yet." },
        { "history = off\n", false, "The tone history is off: nothing is kept" },
        { "history = off\n", true, "The tone history is off: nothing is kept" },
    };
    // Under XDG_CONFIG_HOME, which the configHome member points into the test's own folder.
    const auto settingsFile = juce::File (home.file ("config")).getChildFile ("karvell-mk2/history.conf");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settings != nullptr ? c.settings : "none");
        // Removed before each case so that a case with no settings really has no file; deleting a
        // missing file is harmless.
        settingsFile.deleteFile();
        if (c.settings != nullptr)
        {
            ASSERT_TRUE (settingsFile.getParentDirectory().createDirectory());
            ASSERT_TRUE (settingsFile.replaceWithText (c.settings));
        }
        if (c.keepOne)
            keepPreset3 (presetOf (readUnit(), 3), thisUnit);

        auto& view = openHistory();
        EXPECT_TRUE (view.getStatusText().startsWith (c.start)) << view.getStatusText();
        EXPECT_EQ (view.getTable().getNumRows(), c.keepOne ? 1 : 0);
        if (c.settings != nullptr)
        {
            // The path appears in the status only when a settings file exists, so the null case
            // skips these checks.
            EXPECT_TRUE (view.getStatusText().contains (settingsFile.getFullPathName()));
            EXPECT_EQ (view.getStatusText().contains ("1 older snapshot below"), c.keepOne);
        }
        EXPECT_FALSE (view.getExportButton().isEnabled());
        EXPECT_FALSE (view.getPutBackButton().isEnabled());
    }
}

// --- Export ------------------------------------------------------------------------------

TEST_F (HistoryWindowTest, ExportWritesTheSnapshotInTheTypeChosen)
{
    // The reference is what ToneHistory itself writes for this snapshot; the window's export of
    // the same id must match it byte for byte.
    const auto preset = presetOf (readUnit(), 3);
    const auto id = keepPreset3 (preset, thisUnit);
    const auto reference = juce::File (folder.file ("reference.k2p"));
    ASSERT_TRUE (history->exportTo (id, reference).ok);

    auto& view = openHistory();
    clickRow (view, 0);

    struct Case
    {
        const char* chosen;
        const char* written; // null: refused
    };
    // A name without a type gets .k2p, an explicit .k2u gives a bundle, and any other type is
    // refused with an error box and no file.
    const Case cases[] = {
        { "typed-without-type", "typed-without-type.k2p" },
        { "as-bundle.k2u", "as-bundle.k2u" },
        { "wrong.cab", nullptr },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        // Cleared each time so that index 0 is the request made by this case's click.
        fileRequests.clear();
        chooseNext (folder.file (c.chosen));
        clickCentre (view.getExportButton());
        ASSERT_EQ (fileRequests.size(), 1u);
        EXPECT_TRUE (fileRequests[0].save);
        EXPECT_EQ (fileRequests[0].title, "Export Snapshot");
        EXPECT_EQ (fileRequests[0].patterns, "*.k2p;*.k2u");
        // The dialog suggests .k2p even after an earlier case chose .k2u.
        EXPECT_EQ (fileRequests[0].initial.getFileExtension(), ".k2p");

        if (c.written == nullptr)
        {
            EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { "A snapshot of preset 3 is written as .k2p or .k2u, not as .cab" });
            EXPECT_FALSE (juce::File (folder.file (c.chosen)).exists());
            continue;
        }
        const juce::File written (folder.file (c.written));
        // The export finishes after the click returns, so the test waits for the status line that
        // names the written file.
        ASSERT_TRUE (pumpUntil ([&] { return view.getStatusText() == "Exported to " + written.getFullPathName(); }));
        EXPECT_TRUE (noErrorBoxes());
        if (written.hasFileExtension ("k2p"))
        {
            // What a preset export writes: the reference, byte for byte, and it reads back as the preset.
            juce::MemoryBlock got, expected;
            ASSERT_TRUE (written.loadFileAsData (got));
            ASSERT_TRUE (reference.loadFileAsData (expected));
            EXPECT_EQ (got, expected);
            // The written file is read back through the data file loader and its preset compared
            // with the one kept.
            juce::FileInputStream in (written);
            Veltrinox::InStreamWrapper stream (in);
            Data::FullKarvellMk2Preset read;
            ASSERT_TRUE (Veltrinox::VeltrinoxDataFile::loadPresetFile (stream, read).ok);
            EXPECT_EQ (read.preset, preset.preset);
        }
        else
        {
            Data::KarvellMk2Archive bundle;
            // The bundle holds one preset, numbered 3, with the amp data of the kept copy.
            ASSERT_TRUE (Veltrinox::loadBundle (written, bundle).ok);
            ASSERT_EQ (bundle.presets.size(), 1u);
            EXPECT_EQ (bundle.presets[0].first, 3);
            EXPECT_EQ (bundle.presets[0].second.ampData, preset.ampData);
        }
        // The export's folder becomes the last directory used by the commands.
        EXPECT_EQ (commands->getLastDirectory().getFullPathName().toStdString(), folder.path().string());
    }
}

// --- Put back --------------------------------------------------------------------------

TEST_F (HistoryWindowTest, PutBackAsksNamingWhatItOverwritesThenRestoresThePresetByteForByte)
{
    // Taken before the snapshot is kept of the same contents; overwriting with preset 5's records
    // and asserting a difference makes sure the put back has something to restore.
    const auto before = placeRecords (3);
    keepPreset3 (presetOf (readUnit(), 3), thisUnit);
    // Preset 3 is stored over with preset 5's records.
    for (auto type : presetRecordTypes)
        ASSERT_TRUE (unit.setRecord (type, 3, unit.getRecord (type, 5)));
    ASSERT_NE (placeRecords (3), before);

    auto& view = openHistory();
    clickRow (view, 0);
    // Cleared so the packet count below counts only what the put back sends.
    unit.clearReceivedPackets();

    // Declined: nothing goes to the unit.
    answers = { 1 };
    // Answer 1 is Cancel, the second of the two buttons.
    clickCentre (view.getPutBackButton());
    ASSERT_EQ (questions.size(), 1u);
    EXPECT_EQ (questions[0].title, "Put Back");
    EXPECT_TRUE (questions[0].message.contains ("This overwrites Preset 3 stored on the unit, with its amp and cabinet."))
        << questions[0].message;
    EXPECT_TRUE (questions[0].message.startsWith ("Put back the copy of preset 3 kept ")) << questions[0].message;
    EXPECT_EQ (questions[0].buttons, juce::StringArray ({ "Put Back", "Cancel" }));
    // Gives any asynchronous send time to happen before checking that none did.
    pumpFor (100);
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);

    // Put back: every record of the place as it was, with the restore's progress on the overlay.
    questions.clear();
    // Answer 0 is Put Back.
    answers = { 0 };
    clickCentre (view.getPutBackButton());
    ASSERT_EQ (questions.size(), 1u);
    // The restore runs in the background: first wait for it to start sending, then for the service
    // to go idle.
    ASSERT_TRUE (pumpUntil ([&] { return unit.getReceivedPacketCount() > 0; }));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ (service.getState(), Service::Idle);
    EXPECT_EQ (placeRecords (3), before);
    EXPECT_TRUE (noErrorBoxes());
    EXPECT_TRUE (unit.getViolations().empty());
}

TEST_F (HistoryWindowTest, ASnapshotFromTheOtherKindOfUnitIsAskedAboutAgain)
{
    // The copy is kept as if from the demo unit while a real unit is attached, which adds a second
    // question after the first.
    const auto before = placeRecords (3);
    auto demo = thisUnit;
    demo.demo = true;
    keepPreset3 (presetOf (readUnit(), 3), demo);
    for (auto type : presetRecordTypes)
        ASSERT_TRUE (unit.setRecord (type, 3, unit.getRecord (type, 5)));
    const auto changed = placeRecords (3);

    auto& view = openHistory();
    clickRow (view, 0);
    unit.clearReceivedPackets();

    // Confirming the first question and cancelling the second must still send nothing and leave
    // preset 3 as changed.
    answers = { 0, 1 }; // yes, then no on the second question
    clickCentre (view.getPutBackButton());
    ASSERT_EQ (questions.size(), 2u);
    EXPECT_EQ (questions[1].title, "Other Unit");
    EXPECT_EQ (questions[1].message,
               "This copy was kept from the demo unit, but the unit attached is a real unit.\n\nPut it back on this unit anyway?");
    EXPECT_EQ (questions[1].buttons, juce::StringArray ({ "Put Back Anyway", "Cancel" }));
    pumpFor (100);
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    EXPECT_EQ (placeRecords (3), changed);

    questions.clear();
    // Both confirmed: the put back runs and preset 3 gets back its records from before.
    answers = { 0, 0 };
    clickCentre (view.getPutBackButton());
    ASSERT_EQ (questions.size(), 2u);
    ASSERT_TRUE (pumpUntil ([&] { return unit.getReceivedPacketCount() > 0; }));
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ (placeRecords (3), before);
}

// --- Discarded edits ------------------------------------------------------------

// Both questions' Discard keep the edits in the history first; a copy that
// cannot be kept is logged and never stops the discard.
TEST_F (HistoryWindowTest, DiscardedEditsAreKeptAndAFailedCopyNeverStopsTheDiscard)
{
    struct Case
    {
        const char* name;
        bool historyWritable;
        std::function<void()> command; // asks about the unsaved edits
        int discard;                   // the Discard button's index
    };
    const auto bundle = folder.file ("unit.k2u");
    ASSERT_TRUE (Veltrinox::saveBundle (readUnit(), juce::File (bundle)).ok);
    // Order matters: the last case leaves a file in the history folder's place for the rest of the
    // test, so the writable cases come first.
    const Case cases[] = {
        { "preset change", true, [&] { panel->choosePreset ((service.getCurrentPresetIndex() + 1) % 7); }, 1 },
        { "restore", true, [&] { commands->restoreFromFile (juce::File (bundle), false); }, 0 },
        { "preset change, no copy", false, [&] { panel->choosePreset ((service.getCurrentPresetIndex() + 1) % 7); }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.historyWritable)
        {
            ASSERT_TRUE (history->getFolder().deleteRecursively());
            ASSERT_TRUE (history->getFolder().replaceWithText ("not a folder"));
        }
        // A parameter change marks the preset modified, so each command asks about the unsaved
        // edits.
        ASSERT_TRUE (service.setParameterValue (KarvellMk2::AmpLevel, { KarvellMk2::ValueType::Float, 2.0 }).ok);
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (service.isModified());
        const int presetBefore = service.getCurrentPresetIndex();
        log.clear();
        unit.clearReceivedPackets();

        // Each question has Discard at its own index: 1 for the preset change, 0 for the restore.
        answers = { c.discard };
        c.command();
        ASSERT_TRUE (waitUntilIdle());
        // Packets reaching the unit show the command went on after the discard, even when the copy
        // could not be kept.
        EXPECT_GT (unit.getReceivedPacketCount(), 0u); // the command went on
        EXPECT_FALSE (service.isModified());
        if (c.historyWritable)
        {
            bool kept = false;
            for (const auto& entry : listed())
                kept = kept || (entry.operation == Operation::discard && entry.place == SnapshotPlace { SnapshotPlace::Kind::Preset, 0 });
            EXPECT_TRUE (kept);
            EXPECT_FALSE (log.contains ("were not kept in the history"));
        }
        else
        {
            EXPECT_NE (service.getCurrentPresetIndex(), presetBefore);
            // The warning counts presets from 1: with presetBefore 2 it names Preset 3.
            EXPECT_TRUE (log.contains ("WARNING: The discarded edits of Preset " + std::to_string (presetBefore + 1)
                                       + " were not kept in the history"));
        }
        EXPECT_TRUE (noErrorBoxes());
    }
}

// --- Firmware -----------------------------------------------------------------------

TEST_F (HistoryWindowTest, AFirmwareUpdateWhoseCopyCannotBeKeptAsksFirst)
{
    // The history's folder cannot be made: a file stands in its place.
    ASSERT_TRUE (history->getFolder().getParentDirectory().createDirectory());
    // The parent is made first so the file can be written where the history's folder would go.
    ASSERT_TRUE (history->getFolder().replaceWithText ("not a folder"));

    // A fixed pattern, truncated to a byte: i = 0 gives 1, i = 1 gives 8, i = 37 gives 260, which
    // is 4.
    std::vector<uint8_t> image (3000);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = (uint8_t) (i * 7 + 1);
    std::vector<uint8_t> fileForm (image.size());
    // The file holds each byte with its bits reversed; the unit must end up with the unreversed
    // image, as the last check of the loop requires.
    for (size_t i = 0; i < image.size(); ++i)
        fileForm[i] = Veltrinox::VeltrinoxDataFile::reverseBits (image[i]);
    const juce::File firmware (folder.file ("dsp.ldr"));
    ASSERT_TRUE (firmware.replaceWithData (fileForm.data(), fileForm.size()));

    struct Case
    {
        int answer;
        bool sent;
    };
    // Cancel first, so the unit has not started an update when the second case confirms it.
    for (const Case c : { Case { 1, false }, Case { 0, true } })
    {
        SCOPED_TRACE (c.answer);
        questions.clear();
        answers = { c.answer };
        chooseNext (firmware);
        commands->updateFirmware (true);
        ASSERT_TRUE (pumpUntil ([&] { return ! questions.empty(); }));
        ASSERT_EQ (questions.size(), 1u);
        EXPECT_EQ (questions[0].title, "No Copy Kept");
        EXPECT_TRUE (questions[0].message.startsWith ("Could not keep a copy of the unit: ")) << questions[0].message;
        EXPECT_TRUE (questions[0].message.endsWith (". Update the firmware anyway?")) << questions[0].message;
        // No stray "%" in the message, so every part of it was filled in.
        EXPECT_FALSE (questions[0].message.contains ("%")) << questions[0].message;
        EXPECT_EQ (questions[0].buttons, juce::StringArray ({ "Update Anyway", "Cancel" }));
        if (! c.sent)
        {
            pumpFor (100);
            EXPECT_FALSE (unit.firmwareStarted());
            // The log records the question together with the button chosen.
            EXPECT_TRUE (log.contains ("Update the firmware anyway?: Cancel"));
            continue;
        }
        ASSERT_TRUE (pumpUntil ([&] { return unit.getFirmware() == image; }));
    }
}

} // namespace
