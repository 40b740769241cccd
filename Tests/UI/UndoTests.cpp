// Undo and redo as a player uses them: the real panel on the desktop over a
// real service and the virtual unit, driven through the window's peer and
// its keys. What counts is what reaches the unit: one SET_PARAM per step,
// the old records for an imported preset.

#include "Support/GuiTestSupport.h"
#include "Support/PanelFixture.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "Catalogue/ValueText.h"
#include "Files/IOUtils.h"
#include "Protocol/VeltrinoxDataFile.h"
#include "UI/UndoCommands.h"

namespace PanelTest
{
namespace Code = Veltrinox::PacketCode;
using Veltrinox::SegmentType;

// Puts the real panel on the desktop and replaces its menu and question hooks with recorders, so
// menus and dialogs answer at once with menuAnswer and answer instead of waiting for a player.
class UndoTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        // This must come before addToDesktop, which is the step that creates the X window.
        KarvellMk2Test::internWindowManagerAtoms();
        PanelFixture::SetUp();
        // The panel needs a peer of its own for the pointer driver's events to reach it as a
        // window.
        panel->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        // Records every non-separator item's text, enabled state and shortcut text, replacing the
        // previous menu's list, and answers with menuAnswer.
        panel->runMenu = [this] (const juce::PopupMenu& menu)
        {
            offered.clear();
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                if (! it.getItem().isSeparator)
                    offered.push_back ({ it.getItem().text, it.getItem().isEnabled, it.getItem().shortcutKeyDescription });
            return menuAnswer;
        };
        // Each message asked is kept, so a test can count the questions; the reply is always the
        // current value of answer.
        panel->askQuestion = [this] (const juce::String&, const juce::String& message, const juce::StringArray&)
        {
            questions.add (message);
            return answer;
        };
        connect();
        // Built only once the panel exists and is connected, because the driver is made from the
        // panel.
        pointer = std::make_unique<KarvellMk2Test::PointerDriver> (*panel);
    }

    void TearDown() override
    {
        // The driver, made from the panel, is dropped first, and the panel leaves the desktop
        // before the fixture's own tear-down runs; the null check covers a SetUp that failed
        // early.
        pointer.reset();
        if (panel != nullptr)
            panel->removeFromDesktop();
        PanelFixture::TearDown();
    }

    // Presses on a dial, drags it up in three steps, lets go.
    void dragUp (FilmStripKnob& knob)
    {
        // A point inside the dial; the three moves go 10, 25 and 40 px up, and the release lands
        // on the last one, so the release adds no movement.
        const juce::Point<int> start { 68, 100 };
        pointer->down (knob, start);
        for (int dy : { -10, -25, -40 })
            pointer->drag (knob, start.translated (0, dy));
        pointer->up (knob, start.translated (0, -40));
    }

    void key (int code, juce::ModifierKeys mods = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier))
    {
        // An ASSERT inside a helper ends only the helper, not the test, so a key the panel refuses
        // is reported and the test carries on.
        ASSERT_TRUE (panel->keyPressed (juce::KeyPress (code, mods, 0)));
    }

    static juce::ModifierKeys ctrlShift()
    {
        return juce::ModifierKeys (juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier);
    }

    // The SET_PARAM requests the unit received, in order.
    size_t setParamCount() const
    {
        // Counts packets whose first byte is the SET_PARAM code; empty packets are skipped rather
        // than read.
        size_t n = 0;
        for (const auto& p : unit.getReceivedPackets())
            n += ! p.empty() && p[0] == Code::SET_PARAM ? 1 : 0;
        return n;
    }

    struct Offered
    {
        juce::String text;
        bool enabled;
        juce::String shortcut;
    };

    std::vector<Offered> menuNow()
    {
        // Relies on showMenu calling runMenu before it returns, so offered already holds this
        // menu's items.
        panel->showMenu();
        return offered;
    }

    // The unit's record of the given type with 0 as its second argument, which these tests treat
    // as the edit buffer.
    std::vector<uint8_t> editBufferRecord (SegmentType type) const { return unit.getRecord (type, 0); }

    std::unique_ptr<KarvellMk2Test::PointerDriver> pointer;
    std::vector<Offered> offered;
    juce::StringArray questions;
    int answer = 1; // "Discard"
    // Returned by the menu hook; set to an item number only while a test wants a menu choice to be
    // made.
    int menuAnswer = 0;
};

TEST_F (UndoTest, ADragIsOneStepUndoneWithOneRequestAndRedoneWithAnother)
{
    auto* knob = at<FilmStripKnob> (89, 148); // AmpControl3, "BASS"
    ASSERT_NE (knob, nullptr);
    const auto info = infoOf (AmpControl3);
    // Somewhere the drag can go up from.
    ASSERT_TRUE (service->setParameterValue (AmpControl3, { ValueType::Float, 0.3 }).ok);
    settle();
    // Read back from the service instead of taken as 0.3, so later comparisons use the value
    // exactly as the service holds it.
    const float original = (float) serviceValue (AmpControl3);
    // From here on only the drag's own requests are counted.
    unit.clearReceivedPackets();

    dragUp (*knob);
    settle();
    const auto sent = valuesReceivedFor (AmpControl3);
    ASSERT_GE (sent.size(), 2u); // the drag sent on its way
    // The last value sent during the drag is the one redo must send again.
    const float dragged = sent.back();
    ASSERT_NE (dragged, original);
    EXPECT_TRUE (panel->getUndoCommands().canUndo());

    // Ctrl+Z: the old value, once, and the dial goes back.
    unit.clearReceivedPackets();
    key ('z');
    settle();
    EXPECT_EQ (setParamCount(), 1u);
    EXPECT_EQ (valuesReceivedFor (AmpControl3), std::vector<float> { original });
    // Exact equality: the dial must be set through the same normalisation of the parameter's info
    // as the test applies.
    EXPECT_EQ (knob->getValue(), toNormalised (info, { ValueType::Float, (double) original }));
    EXPECT_FALSE (panel->getUndoCommands().canUndo()) << "the drag was more than one step";

    // Ctrl+Shift+Z: the new value, once.
    unit.clearReceivedPackets();
    key ('z', ctrlShift());
    settle();
    EXPECT_EQ (setParamCount(), 1u);
    EXPECT_EQ (valuesReceivedFor (AmpControl3), std::vector<float> { dragged });
    EXPECT_EQ (knob->getValue(), toNormalised (info, { ValueType::Float, (double) dragged }));

    // Ctrl+Z again, then Ctrl+Y redoes as well; nothing left to redo after.
    key ('z');
    settle();
    unit.clearReceivedPackets();
    key ('y');
    settle();
    EXPECT_EQ (valuesReceivedFor (AmpControl3), std::vector<float> { dragged });
    unit.clearReceivedPackets();
    // A second Ctrl+Y finds nothing to redo; the key is still consumed, but no request goes out.
    key ('y');
    settle();
    EXPECT_EQ (setParamCount(), 0u);
}

TEST_F (UndoTest, TheMenuLeadsWithUndoAndRedoNamingTheValueTheyGoTo)
{
    // With no edits yet, both items are present but disabled, and the shortcuts are the ones the
    // key helper presses.
    auto items = menuNow();
    ASSERT_GE (items.size(), 2u);
    EXPECT_EQ (items[0].text, "Undo");
    EXPECT_FALSE (items[0].enabled);
    EXPECT_EQ (items[0].shortcut, "Ctrl+Z");
    EXPECT_EQ (items[1].text, "Redo");
    EXPECT_FALSE (items[1].enabled);
    EXPECT_EQ (items[1].shortcut, "Ctrl+Shift+Z");

    // The unit's gate threshold at -61 dB; the player types -40 in its section.
    ASSERT_TRUE (service->setParameterValue (GateThreshold, { ValueType::Float, -61.0 }).ok);
    settle();
    // The panel's own edit; its undo label names the value it goes back to, formatted with one
    // decimal and the unit.
    ASSERT_TRUE (panel->changeParameter (GateThreshold, { ValueType::Float, -40.0 }));
    settle();
    items = menuNow();
    EXPECT_EQ (items[0].text, "Undo Gate Threshold (-61.0 dB)");
    EXPECT_TRUE (items[0].enabled);
    EXPECT_FALSE (items[1].enabled);

    key ('z');
    settle();
    // After the undo, the label moves to Redo and names the value redo would restore.
    items = menuNow();
    EXPECT_EQ (items[0].text, "Undo");
    EXPECT_FALSE (items[0].enabled);
    EXPECT_EQ (items[1].text, "Redo Gate Threshold (-40.0 dB)");
    EXPECT_TRUE (items[1].enabled);
}

TEST_F (UndoTest, AKnobTurnedOnTheUnitIsOneStepThatUndoSendsBack)
{
    const float original = (float) serviceValue (AmpControl1);
    const float turns[] { original + 0.05f, original + 0.10f, original + 0.15f };
    // Three separate reports from the unit itself, as a player turning the hardware knob would
    // send them.
    for (float v : turns)
        unit.playerChangesParameter ((uint16_t) AmpControl1, v);
    // The floats are compared exactly, so this waits until the last turn has arrived as sent.
    ASSERT_TRUE (waitFor ([&] { return (float) serviceValue (AmpControl1) == turns[2]; }));
    settle();
    // All three reports form a single history step.
    EXPECT_EQ (panel->getUndoCommands().getHistory().size(), 1u);

    unit.clearReceivedPackets();
    key ('z');
    settle();
    EXPECT_EQ (setParamCount(), 1u);
    EXPECT_EQ (valuesReceivedFor (AmpControl1), std::vector<float> { original });
    // The dial is found by its place on the panel.
    auto* gain = at<FilmStripKnob> (89, 333); // AmpControl1, "GAIN"
    ASSERT_NE (gain, nullptr);
    EXPECT_EQ (gain->getValue(), toNormalised (infoOf (AmpControl1), { ValueType::Float, (double) original }));
    // The undo itself is no step: the unit does not report it back.
    EXPECT_FALSE (panel->getUndoCommands().canUndo());
    // The step is still there to redo, even though the undo did not add one.
    EXPECT_TRUE (panel->getUndoCommands().canRedo());
}

TEST_F (UndoTest, AnImportedPresetIsUndoneRecordForRecord)
{
    // Every record an imported preset touches is snapshotted before the import, after it, after
    // undo and after redo.
    const SegmentType types[] { SegmentType::Preset, SegmentType::AmpData, SegmentType::FinishingFilter,
                                SegmentType::AmpNameAndID, SegmentType::CabData, SegmentType::CabName };
    std::map<SegmentType, std::vector<uint8_t>> before;
    for (auto t : types)
        before[t] = editBufferRecord (t);

    // The amp models the seeded preset is built from.
    KarvellMk2::AmpModelTable ampModels { KarvellMk2::EmbeddedAmpModels::sourceFiles() };
    juce::TemporaryFile file (".k2p");
    {
        // The stream lives in its own block so it is flushed and closed before the import reads
        // the file.
        juce::FileOutputStream stream (file.getFile());
        ASSERT_TRUE (stream.openedOk());
        Veltrinox::OutStreamWrapper out (stream);
        ASSERT_TRUE (Veltrinox::VeltrinoxDataFile::savePresetFile (seededPreset (3, &ampModels), out, 0).ok);
    }
    panel->importPresetFromFile (file.getFile(), false);
    // The import finishes later, so the test waits until its step appears in the history.
    ASSERT_TRUE (waitFor ([&] { return panel->getUndoCommands().canUndo(); }));
    settle();
    std::map<SegmentType, std::vector<uint8_t>> imported;
    for (auto t : types)
        imported[t] = editBufferRecord (t);
    // Without a change to the preset record, the undo check below would pass trivially.
    ASSERT_NE (imported[SegmentType::Preset], before[SegmentType::Preset]);
    auto items = menuNow();
    EXPECT_EQ (items[0].text, "Undo Import Preset");

    key ('z');
    settle();
    for (auto t : types)
        EXPECT_EQ (editBufferRecord (t), before[t]) << "segment type " << (int) t;
    EXPECT_TRUE (service->isModified()); // the edit buffer is an edit again

    // Redo puts back the imported records exactly as they were after the import.
    key ('z', ctrlShift());
    settle();
    for (auto t : types)
        EXPECT_EQ (editBufferRecord (t), imported[t]) << "segment type " << (int) t;
}

TEST_F (UndoTest, AnAmpModelChosenForThePresetIsOneStep)
{
    const SegmentType types[] { SegmentType::AmpData, SegmentType::FinishingFilter, SegmentType::AmpNameAndID };
    std::map<SegmentType, std::vector<uint8_t>> before;
    for (auto t : types)
        before[t] = editBufferRecord (t);
    const auto oldName = juce::String (service->getPresetAmpName());

    // The menu hook answers the amp model menu with this item number.
    menuAnswer = 3; // the third model of the menu
    panel->showAmpModelMenu();
    // The choice is applied later, so the test waits for the step to be recorded.
    ASSERT_TRUE (waitFor ([&] { return panel->getUndoCommands().canUndo(); }));
    settle();
    ASSERT_NE (editBufferRecord (SegmentType::AmpNameAndID), before[SegmentType::AmpNameAndID]);
    const auto newName = juce::String (service->getPresetAmpName());
    // Reset so the menu menuNow shows next is not answered with the model's item number.
    menuAnswer = 0;
    auto items = menuNow();
    // The undo label names the model it goes back to, not the one just chosen.
    EXPECT_EQ (items[0].text, "Undo Amp Model (" + oldName + ")");

    key ('z');
    settle();
    for (auto t : types)
        EXPECT_EQ (editBufferRecord (t), before[t]) << "segment type " << (int) t;
    EXPECT_EQ (juce::String (service->getPresetAmpName()), oldName);
    items = menuNow();
    EXPECT_EQ (items[1].text, "Redo Amp Model (" + newName + ")");
}

TEST_F (UndoTest, UndoAfterASaveMarksThePresetModifiedAgain)
{
    ASSERT_TRUE (panel->changeParameter (AmpLevel, { ValueType::Float, 3.0 }));
    settle();
    // Ctrl+S saves; the save completes later, hence the wait for the modified flag to clear.
    key ('s');
    ASSERT_TRUE (waitFor ([&] { return ! service->isModified(); }));
    settle();
    // The window title drops its trailing asterisk once the preset is saved.
    EXPECT_FALSE (panel->getWindowTitle().endsWith ("*"));
    ASSERT_TRUE (panel->getUndoCommands().canUndo()); // a save keeps the steps

    key ('z');
    settle();
    EXPECT_TRUE (service->isModified());
    // Undoing a saved step makes the preset unsaved again, and the asterisk returns to the title.
    EXPECT_TRUE (panel->getWindowTitle().endsWith ("*")) << panel->getWindowTitle();
}

TEST_F (UndoTest, APresetChangeClearsThePresetsStepsButKeepsAGlobalOne)
{
    // MainLevel is a global setting, while the dial dragged next belongs to the preset; both are
    // separate steps.
    ASSERT_TRUE (panel->changeParameter (MainLevel, { ValueType::Float, -6.0 })); // global
    auto* knob = at<FilmStripKnob> (89, 148);
    ASSERT_NE (knob, nullptr);
    dragUp (*knob); // the preset's
    settle();
    ASSERT_EQ (panel->getUndoCommands().getHistory().size(), 2u);

    // Ctrl+2 asks one question about the unsaved edits; the hook's default reply of 1 discards
    // them, and the unit moves to index 1.
    key ('2'); // Preset 2; its unsaved edits are discarded
    ASSERT_EQ (questions.size(), 1);
    ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == 1; }));
    settle();

    const auto& history = panel->getUndoCommands().getHistory();
    ASSERT_EQ (history.size(), 1u);
    // The step that survives the preset change is the global one.
    EXPECT_EQ (history.nextUndo()->id, MainLevel);
    unit.clearReceivedPackets();
    key ('z');
    settle();
    EXPECT_EQ (setParamCount(), 1u);
    // Undoing it sends a single value for MainLevel.
    EXPECT_EQ (valuesReceivedFor (MainLevel).size(), 1u);
}

TEST_F (UndoTest, AReconnectClearsEveryStep)
{
    ASSERT_TRUE (panel->changeParameter (MainLevel, { ValueType::Float, -6.0 }));
    settle();
    ASSERT_TRUE (panel->getUndoCommands().canUndo());
    // The service disconnects and the fixture's connection is dropped before a fresh connect.
    service->disconnect();
    connection.reset();
    connect();
    // A new connection starts with an empty history.
    EXPECT_FALSE (panel->getUndoCommands().canUndo());
}

} // namespace PanelTest
