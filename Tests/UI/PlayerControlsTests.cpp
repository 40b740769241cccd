// The panel as a player's hands use it, over a real service and a virtual
// unit: every preset in reach (keys, menu, switch) with the question about
// unsaved edits, the window title, typed values, value readouts, the wheel,
// the right-click menu, the keyboard's focus ring, and one error box per
// failure burst.

#include "Support/PanelFixture.h"

#include "Catalogue/ValueText.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "UI/PresetReadout.h"
#include "UI/Widgets/ValueReadout.h"

namespace PanelTest
{
namespace Code = Veltrinox::PacketCode;

// Fixture for driving the panel the way a player would. Its set-up swaps the panel's menu and
// question hooks for recorders, so a test scripts the reply beforehand through menuAnswer and
// answer, then checks what was offered or asked through offered and questions.
class PlayerControlsTest : public PanelFixture
{
protected:
    // The hooks are installed before connect(), so any menu or question raised from the connection
    // onward is recorded instead of shown.
    void SetUp() override
    {
        PanelFixture::SetUp();
        // Each menu replaces the previous record, so offered always holds only the latest menu.
        // The iterator is built without its sub-menu flag and so walks top-level items only. The
        // returned menuAnswer is taken as the chosen item ID.
        panel->runMenu = [this] (const juce::PopupMenu& menu)
        {
            offered.clear();
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                offered.push_back ({ it.getItem().itemID, it.getItem().text, it.getItem().isTicked,
                                     it.getItem().shortcutKeyDescription });
            return menuAnswer;
        };
        // Questions pile up and are never cleared here; tests clear the list themselves. The
        // returned answer is taken as the index of the pressed button.
        panel->askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
        {
            questions.push_back ({ title, message, buttons });
            return answer;
        };
        panel->setValueReadoutTimings (60, 30);
        connect();
    }

    // The snapshot is taken at scale 1 and includes children, so its pixel coordinates match the
    // panel's own coordinates in the ring test.
    juce::Image snapshotOfPanel() const { return panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f); }

    // A Ctrl key press with no text character, for the preset and save shortcuts.
    static juce::KeyPress ctrl (int key) { return juce::KeyPress (key, juce::ModifierKeys::ctrlModifier, 0); }
    static juce::KeyPress plain (int key, juce::ModifierKeys mods = {}) { return juce::KeyPress (key, mods, 0); }

    // Program numbers of the PROGRAM_CHANGE requests the unit received.
    std::vector<int> programChanges() const
    {
        std::vector<int> programs;
        // Scans every packet received since the last clear, in arrival order. The size check keeps
        // index 2 in range, so a result of { n } means exactly one program change went out,
        // carrying program n.
        for (const auto& p : unit.getReceivedPackets())
            if (p.size() > 2 && p[0] == Code::PROGRAM_CHANGE)
                programs.push_back (p[2]);
        return programs;
    }

    // Whether a record write of a preset reached the unit, and before which program change.
    bool presetWritten() const
    {
        // A transfer-end packet whose third byte names the preset segment counts as a completed
        // preset write. Its order relative to a program change is checked separately with
        // firstIndexOf.
        for (const auto& p : unit.getReceivedPackets())
            if (p.size() > 2 && p[0] == Code::TRANSFER_END && p[2] == (uint8_t) Veltrinox::SegmentType::Preset)
                return true;
        return false;
    }

    // Index of the first received packet with this code, or SIZE_MAX if there is none. A missing
    // packet therefore compares greater than any found one.
    size_t firstIndexOf (uint8_t code) const
    {
        const auto packets = unit.getReceivedPackets();
        for (size_t i = 0; i < packets.size(); ++i)
            if (! packets[i].empty() && packets[i][0] == code)
                return i;
        return SIZE_MAX;
    }

    // Sets a value so the current preset counts as modified. It then clears the packet log, so
    // later checks see only what the action under test sent.
    void editSomething()
    {
        ASSERT_TRUE (service->setParameterValue (AmpLevel, { ValueType::Float, 3.0 }).ok);
        settle();
        ASSERT_TRUE (service->isModified());
        unit.clearReceivedPackets();
    }

    // Error boxes appear as top-level desktop windows rather than through the hooks, so they are
    // found by scanning every desktop component for alert windows.
    static std::vector<juce::AlertWindow*> errorBoxes()
    {
        std::vector<juce::AlertWindow*> boxes;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                boxes.push_back (alert);
        return boxes;
    }

    // One menu item as the hook saw it: the ID returned when it is chosen, its text, its tick and
    // its shortcut description.
    struct Offered
    {
        int id;
        juce::String text;
        bool ticked;
        juce::String shortcut;
    };
    struct Question
    {
        juce::String title, message;
        juce::StringArray buttons;
    };
    std::vector<Offered> offered;
    std::vector<Question> questions;
    // Zero is returned while no item is chosen, as a dismissed popup menu returns.
    int menuAnswer = 0;
    // Minus one stands for a question closed without any button, matching the "closed" case below.
    int answer = -1;
};

// --- Every preset in reach ----------------------------------------------------------------

TEST_F (PlayerControlsTest, CtrlNumberSelectsEachOfTheSevenPresets)
{
    // Right after connecting, the first preset is current, so the readout shows "1".
    auto* readout = panel->getPresetReadout();
    ASSERT_NE (readout, nullptr);
    EXPECT_EQ (readout->getText(), "1");

    // The order is mixed so that each press is a real change from the previous preset. It ends on
    // 3, so the later Ctrl+3 asks for the preset already shown.
    for (const int n : { 4, 7, 2, 6, 1, 5, 3 })
    {
        SCOPED_TRACE (n);
        unit.clearReceivedPackets();
        // Adding n to '0' gives the digit key, for example Ctrl+4 for n = 4. A true result means
        // the panel consumed the key.
        EXPECT_TRUE (panel->keyPressed (ctrl ('0' + n)));
        // The service counts presets from zero but the protocol counts from one: Ctrl+4 waits for
        // index 3, then expects program change 4.
        ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == n - 1; }));
        settle();
        EXPECT_EQ (programChanges(), std::vector<int> { n });
        EXPECT_EQ (unit.getCurrentProgram(), n);
        EXPECT_EQ (readout->getText(), juce::String (n));
        EXPECT_EQ (panel->getWindowTitle(), juce::String (juce::CharPointer_UTF8 ("Karvell Mk2 Editor \xe2\x80\x94 Preset ")) + juce::String (n));
    }

    // The preset shown already: nothing goes out.
    unit.clearReceivedPackets();
    panel->keyPressed (ctrl ('3'));
    settle();
    EXPECT_TRUE (programChanges().empty());
}

// The readout's menu lists all seven presets with their shortcuts. Only the current one is ticked,
// and choosing an item selects that preset.
TEST_F (PlayerControlsTest, TheReadoutsMenuTicksTheCurrentPresetAndSelectsAnother)
{
    auto* readout = panel->getPresetReadout();
    ASSERT_NE (readout, nullptr);
    // It is where a player clicks, beside the switch.
    EXPECT_EQ (at<PresetReadout> (readout->getBounds().getCentre()), readout);

    // Item ID 6 selects Preset 6, which is index 5 in the service.
    menuAnswer = 6;
    press (*readout, { 5, 5 });
    ASSERT_EQ (offered.size(), 7u);
    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (offered[(size_t) i].text, "Preset " + juce::String (i + 1));
        EXPECT_EQ (offered[(size_t) i].ticked, i == 0);
        EXPECT_EQ (offered[(size_t) i].shortcut, "Ctrl+" + juce::String (i + 1));
    }
    ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == 5; }));
    settle();
    EXPECT_EQ (programChanges(), std::vector<int> { 6 });
    EXPECT_EQ (readout->getText(), "6");

    // Preset 6 has no place on the three-position switch; the switch still works.
    auto* presetSwitch = at<MultiToggleSwitch> (462, 245);
    ASSERT_NE (presetSwitch, nullptr);
    EXPECT_EQ (presetSwitch->index, 5);
    snapshotOfPanel(); // paints without a position to draw
    unit.clearReceivedPackets();
    // A press near the switch's top edge picks its first position, so the preset returns to index
    // 0 and program change 1 goes out.
    press (*presetSwitch, { 20, 10 }); // the top position: preset 1
    ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == 0; }));
    EXPECT_EQ (programChanges(), std::vector<int> { 1 });

    press (*readout, { 5, 5 });
    ASSERT_EQ (offered.size(), 7u);
    // After the switch move, the tick has moved from Preset 6 back to Preset 1.
    EXPECT_TRUE (offered[5].ticked == false && offered[0].ticked);
}

// The panel names its parent component, which stands for the window. The title gains " *" for
// unsaved edits and a demo-unit note, and drops back to the bare editor name on disconnect.
TEST_F (PlayerControlsTest, WindowTitleFollowsPresetEditsAndTheDemoUnit)
{
    juce::Component window; // stands for the top-level window the panel sits in
    window.addChildComponent (*panel);
    // The demo flag is set explicitly so the first title has no demo note.
    panel->setDemoUnit (false);
    pump (20);
    const juce::String dash (juce::CharPointer_UTF8 (" \xe2\x80\x94 "));
    EXPECT_EQ (window.getName(), "Karvell Mk2 Editor" + dash + "Preset 1");

    editSomething();
    pump (20);
    EXPECT_EQ (window.getName(), "Karvell Mk2 Editor" + dash + "Preset 1 *");
    EXPECT_EQ (panel->getPresetReadout()->getText(), "1 *");

    panel->setDemoUnit (true);
    EXPECT_EQ (window.getName(), "Karvell Mk2 Editor" + dash + "Preset 1 (demo unit) *");

    service->disconnect();
    // The disconnect reaches the title asynchronously, so the test waits. The readout then shows
    // "-" because no preset is current.
    ASSERT_TRUE (waitFor ([&] { return window.getName() == "Karvell Mk2 Editor"; }));
    EXPECT_EQ (panel->getPresetReadout()->getText(), "-");
    // The panel is detached before the local window is destroyed at the end of scope.
    window.removeChildComponent (panel.get());
}

// Each of the four answers is tried with each of the three ways of changing the preset, twelve
// runs in all. Every run starts from preset 1 with an unsaved edit.
TEST_F (PlayerControlsTest, UnsavedEditsAreAskedAboutBeforeThePresetChanges)
{
    struct Case
    {
        const char* name;
        int answer;           // Save, Discard, Cancel, closed
        bool changes;
        bool saves;
    };
    const Case cases[] { { "save", 0, true, true }, { "discard", 1, true, false }, { "cancel", 2, false, false },
                         { "closed", -1, false, false } };

    // The three ways the window changes the preset.
    const std::function<void()> ways[] {
        // All three ways aim at preset 3: the Ctrl+3 shortcut, menu item 3, and the bottom
        // position of the switch.
        [this] { panel->keyPressed (ctrl ('3')); },
        [this] { menuAnswer = 3; press (*panel->getPresetReadout(), { 5, 5 }); },
        [this] { auto* s = at<MultiToggleSwitch> (462, 245); press (*s, { 20, 90 }); }, // bottom: preset 3
    };

    for (const auto& c : cases)
    {
        for (size_t w = 0; w < std::size (ways); ++w)
        {
            SCOPED_TRACE (std::string (c.name) + " way " + std::to_string (w));
            // Runs whose answer let the change through leave preset 3 current. requestChangePreset
            // goes straight to the service, so resetting this way raises no question.
            if (service->getCurrentPresetIndex() != 0)
            {
                ASSERT_TRUE (service->requestChangePreset (0).ok);
                settle();
            }
            // The edit also clears the packet log, so the checks below count only what the chosen
            // way sent.
            editSomething();
            questions.clear();
            answer = c.answer;

            ways[w]();
            // Exactly one question is asked per attempt, whatever the answer, and it names the
            // preset being left.
            ASSERT_EQ (questions.size(), 1u);
            EXPECT_EQ (questions[0].message, "Save changes to Preset 1?");
            EXPECT_EQ (questions[0].buttons, (juce::StringArray { "Save", "Discard", "Cancel" }));
            // Only Save and Discard let the change through, which then lands on index 2 (preset
            // 3).
            if (c.changes)
            {
                ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == 2; }));
            }
            settle();

            EXPECT_EQ (programChanges(), c.changes ? std::vector<int> { 3 } : std::vector<int> {});
            EXPECT_EQ (presetWritten(), c.saves);
            if (c.saves)
            {
                // On Save, the preset is stored before the unit is switched. Because a missing
                // packet's index is SIZE_MAX, a change sent without a store also fails this check.
                EXPECT_LT (firstIndexOf (Code::TRANSFER_END), firstIndexOf (Code::PROGRAM_CHANGE)); // stored first
                EXPECT_EQ (service->getState(), Service::Idle);
            }
            if (! c.changes)
            {
                // Cancel and a closed question send nothing at all and keep the edit pending.
                EXPECT_EQ (unit.getReceivedPacketCount(), 0u); // Cancel sends nothing
                EXPECT_TRUE (service->isModified());
            }
        }
    }
}

// A change made on the unit has already happened, so the panel follows it with no question even
// while an edit is unsaved.
TEST_F (PlayerControlsTest, APresetChangeOnTheUnitItselfIsNotAskedAbout)
{
    editSomething();
    // The unit numbers presets from one, so its preset 5 becomes index 4.
    unit.playerSelectsPreset (5);
    ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == 4; }));
    settle();
    EXPECT_TRUE (questions.empty());
    EXPECT_EQ (panel->getPresetReadout()->getText(), "5");
}

// --- Values typed, dragged, read ------------------------------------------------------------

TEST_F (PlayerControlsTest, TypedTextsThatAreNoValueAreRefusedAndValuesAccepted)
{
    const auto info = infoOf (AmpLevel);
    auto* text = at<SimpleEditLabel> (36 + 79 + 54, 548 + 214 + 16);
    ASSERT_NE (text, nullptr);

    struct Case
    {
        const char* typed;
        bool accepted;
        double value;
    };
    // Refused cases are a word, letters, a value with the wrong unit, and empty text. Accepted
    // numbers may come with or without "dB" and with or without a space. -50 dB lies below the
    // range and comes out as -24, its lower end.
    const Case cases[] { { "off", false, 0 },     { "abc", false, 0 },   { "5 ms", false, 0 },  { "", false, 0 },
                         { "-5", true, -5.0 },    { "-6.5 dB", true, -6.5 }, { "7dB", true, 7.0 },
                         { "-50 dB", true, -24.0 } }; // beyond the range: the nearest end, as the dial would

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        settle();
        unit.clearReceivedPackets();
        const auto shownBefore = text->getText();

        text->showEditor();
        ASSERT_NE (text->getCurrentTextEditor(), nullptr);
        text->getCurrentTextEditor()->setText (c.typed);
        // Passing false keeps the typed text. Passing true, as in the next test, throws it away.
        text->hideEditor (false); // commits, as Return does
        settle();

        if (c.accepted)
        {
            EXPECT_TRUE (unitReceives (AmpLevel, toRawValue ({ ValueType::Float, c.value })));
        }
        else
        {
            // A refused text sends nothing. After a pump, the label shows again what it showed
            // before typing.
            EXPECT_TRUE (unit.getReceivedParameters().empty());
            pump (20);
            EXPECT_EQ (text->getText(), shownBefore);
        }
    }
    // Refusals are silent: none of them opened an error box.
    EXPECT_TRUE (errorBoxes().empty());
    juce::ignoreUnused (info);
}

TEST_F (PlayerControlsTest, ARefreshDoesNotCloseAValueBeingTyped)
{
    // On screen, so that the text being typed has the keyboard as it would.
    panel->addToDesktop (0);
    panel->setVisible (true);
    // The coordinates match the label picked in the previous test.
    auto* text = at<SimpleEditLabel> (36 + 79 + 54, 548 + 214 + 16);
    ASSERT_NE (text, nullptr);
    text->showEditor();
    auto* editor = text->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("-1");

    // The unit reports a new value meanwhile.
    unit.playerChangesParameter ((uint16_t) AmpLevel, 9.0f);
    ASSERT_TRUE (waitFor ([&] { return serviceValue (AmpLevel) == 9.0; }));
    pump (50);
    // The same editor object is still open with the typed text intact, so the refresh neither
    // closed nor reopened it.
    ASSERT_EQ (text->getCurrentTextEditor(), editor);
    EXPECT_EQ (editor->getText(), "-1");

    // Escape ends it: nothing sent, and the unit's latest value shows.
    unit.clearReceivedPackets();
    text->hideEditor (true);
    // Once the editor is discarded, the label catches up with the unit's value from during the
    // edit, 9.0 dB.
    ASSERT_TRUE (waitFor ([&] { return text->getText() == "9.0 dB"; }));
    EXPECT_TRUE (unit.getReceivedParameters().empty());
    panel->removeFromDesktop();
}

// A coarse drag moves the full range over 200 pixels, and with Shift over 1000. Changing Shift
// mid-drag re-anchors the drag at the current pointer, so only later movement uses the new scale.
TEST_F (PlayerControlsTest, ShiftPressedDuringADragChangesTheStepWithoutAJump)
{
    auto* knob = at<FilmStripKnob> (89, 148);
    ASSERT_NE (knob, nullptr);
    const juce::Point<int> start { 68, 100 };
    const juce::ModifierKeys shift (juce::ModifierKeys::shiftModifier);
    const double before = knob->getValue();
    // Dragging down lowers the value, so the drag goes down from a high value and up from a low
    // one. This leaves room for the 0.2 + 0.01 + 0.05 of travel below.
    const double direction = before > 0.5 ? 1.0 : -1.0; // room to move
    const int dy = (int) direction;

    knob->mouseDown (mouseEvent (*knob, start, start, 1, false));
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, 40 * dy), start, 1, true));
    const double coarse = knob->getValue();
    // Forty coarse pixels: 40 / 200 = 0.2 of the range.
    EXPECT_NEAR (coarse, before - direction * 40.0 / 200.0, 1e-9);

    // Shift from here on: ten more pixels move by ten fine pixels, not the whole drag re-scaled.
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, 40 * dy), start, 1, true, shift));
    // Pressing Shift without moving changes nothing, so there is no jump.
    EXPECT_NEAR (knob->getValue(), coarse, 1e-9);
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, 50 * dy), start, 1, true, shift));
    const double fine = knob->getValue();
    // Ten fine pixels: 10 / 1000 = 0.01.
    EXPECT_NEAR (fine, coarse - direction * 10.0 / 1000.0, 1e-9);

    // And let go of Shift: coarse again from there.
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, 60 * dy), start, 1, true));
    // Ten coarse pixels again, counted from the point where Shift was let go: 10 / 200 = 0.05.
    EXPECT_NEAR (knob->getValue(), fine - direction * 10.0 / 200.0, 1e-9);
    knob->mouseUp (mouseEvent (*knob, start.translated (0, 60 * dy), start, 1, true));
}

TEST_F (PlayerControlsTest, LargeDialValueReadoutShowsWhileDraggedHoveredOrChangedByTheUnit)
{
    auto* knob = at<FilmStripKnob> (89, 148); // AmpControl3
    ASSERT_NE (knob, nullptr);
    auto* readout = panel->getValueReadout (AmpControl3);
    ASSERT_NE (readout, nullptr);
    const auto info = infoOf (AmpControl3);
    EXPECT_FALSE (readout->isShown());

    // Dragged: the text as the command-line tool prints it, kept while held.
    const juce::Point<int> start { 68, 100 };
    knob->mouseDown (mouseEvent (*knob, start, start, 1, false));
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, -20), start, 1, true));
    EXPECT_TRUE (readout->isShown());
    // The readout shows the dial's normalised position converted back to the parameter's own value
    // and formatted as text.
    EXPECT_EQ (readout->getText(), juce::String (displayText (info, fromNormalised (info, knob->getValue()))));
    pump (150);
    EXPECT_TRUE (readout->isShown()) << "held while the button is down";
    knob->mouseUp (mouseEvent (*knob, start.translated (0, -20), start, 1, true));
    // Once the button is released, the readout hides on its own.
    EXPECT_TRUE (waitFor ([&] { return ! readout->isShown(); }, 2000)) << "fades shortly after";

    // Hovered.
    knob->mouseEnter (mouseEvent (*knob, start, start, 0, false));
    EXPECT_TRUE (readout->isShown());
    knob->mouseExit (mouseEvent (*knob, start, start, 0, false));
    EXPECT_TRUE (waitFor ([&] { return ! readout->isShown(); }, 2000));

    // Turned on the unit.
    unit.playerChangesParameter ((uint16_t) AmpControl3, 0.9f);
    // A value change from the unit shows the readout too, with the value read from the unit's raw
    // number.
    ASSERT_TRUE (waitFor ([&] { return readout->isShown(); }));
    EXPECT_EQ (readout->getText(), juce::String (displayText (info, readRawValue (info, 0.9f))));
    EXPECT_TRUE (waitFor ([&] { return ! readout->isShown(); }, 2000));

    // A refresh of every value does not flash every readout.
    ASSERT_TRUE (service->requestChangePreset (3).ok);
    settle();
    EXPECT_FALSE (readout->isShown());
}

// After a disconnect, each further drag step fails to set the value. Only one error box appears
// for the whole burst, and a new box can appear once it is closed.
TEST_F (PlayerControlsTest, UnpluggingDuringADragShowsOneErrorBox)
{
    auto* knob = at<FilmStripKnob> (89, 148);
    ASSERT_NE (knob, nullptr);
    const juce::Point<int> start { 68, 100 };
    knob->mouseDown (mouseEvent (*knob, start, start, 1, false));
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, -5), start, 1, true));
    service->disconnect(); // unplugged mid-drag
    // Twenty-four drag steps after the unplug, each followed by a pump so its failure is reported
    // before the next step.
    for (int y = 6; y < 30; ++y)
    {
        knob->mouseDrag (mouseEvent (*knob, start.translated (0, -y), start, 1, true));
        pump (2);
    }
    knob->mouseUp (mouseEvent (*knob, start.translated (0, -30), start, 1, true));
    pump (50);

    auto boxes = errorBoxes();
    ASSERT_EQ (boxes.size(), 1u);
    EXPECT_EQ (boxes[0]->getDescription(), "Error. Failed to set parameter");

    // Once closed, a later failure opens a box again.
    boxes[0]->triggerButtonClick ("OK");
    ASSERT_TRUE (waitFor ([&] { return errorBoxes().empty(); }));
    knob->mouseDown (mouseEvent (*knob, start, start, 1, false));
    knob->mouseDrag (mouseEvent (*knob, start.translated (0, -40), start, 1, true));
    knob->mouseUp (mouseEvent (*knob, start.translated (0, -40), start, 1, true));
    ASSERT_TRUE (waitFor ([&] { return errorBoxes().size() == 1; }));
    errorBoxes()[0]->triggerButtonClick ("OK");
    EXPECT_TRUE (waitFor ([&] { return errorBoxes().empty(); }));
}

// --- Wheel and right-click -----------------------------------------------------------------

TEST_F (PlayerControlsTest, WheelStepsADialAndScrollsTheSectionElsewhere)
{
    // A wheel delta of 0.2 steps the dial by 0.02 (0.5 to 0.52). With Shift, a delta of -0.2 steps
    // it by 0.002 (0.52 to 0.518).
    auto* knob = at<FilmStripKnob> (89, 148); // AmpControl3, 0-1
    ASSERT_NE (knob, nullptr);
    ASSERT_TRUE (service->setParameterValue (AmpControl3, { ValueType::Float, 0.5 }).ok);
    settle();
    unit.clearReceivedPackets();

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.2f;
    knob->mouseWheelMove (mouseEvent (*knob, { 68, 68 }, { 68, 68 }, 0, false), wheel);
    EXPECT_TRUE (unitReceives (AmpControl3, toRawValue ({ ValueType::Float, 0.52 })));
    settle();
    wheel.deltaY = -0.2f;
    knob->mouseWheelMove (mouseEvent (*knob, { 68, 68 }, { 68, 68 }, 0, false, juce::ModifierKeys::shiftModifier), wheel);
    EXPECT_TRUE (unitReceives (AmpControl3, toRawValue ({ ValueType::Float, 0.518 })));

    // Over the section panel but not on a dial: the panel scrolls.
    auto* v = viewport();
    ASSERT_NE (v, nullptr);
    // Sections are shown in turn until one is taller than the viewport, since only such a section
    // has room to scroll.
    for (const auto block : { PanelBlock::GlobalSettings, PanelBlock::Echo, PanelBlock::Reverb, PanelBlock::Amp })
    {
        panel->showSection (block);
        if (sectionPanel()->getHeight() > v->getHeight())
            break;
    }
    ASSERT_GT (sectionPanel()->getHeight(), v->getHeight());
    // This point in the section is expected to hold a caption, and the next check makes sure it is
    // not a dial.
    auto* caption = sectionPanel()->getComponentAt (5, 30);
    ASSERT_NE (caption, nullptr);
    ASSERT_EQ (dynamic_cast<FilmStripKnob*> (caption), nullptr);
    wheel.deltaY = -0.5f;
    // A negative delta scrolls down, moving the view position above zero.
    caption->mouseWheelMove (mouseEvent (*caption, { 2, 2 }, { 2, 2 }, 0, false), wheel);
    EXPECT_GT (v->getViewPositionY(), 0);
}

TEST_F (PlayerControlsTest, RightClickOnADialOffersResetAndTyping)
{
    auto* knob = at<FilmStripKnob> (89, 148);
    ASSERT_NE (knob, nullptr);
    const auto info = infoOf (AmpControl3);
    ASSERT_TRUE (service->setParameterValue (AmpControl3, { ValueType::Float, 0.9 }).ok);
    settle();
    unit.clearReceivedPackets();
    const juce::ModifierKeys right (juce::ModifierKeys::rightButtonModifier);

    // Item 1 is "Reset to default" and item 2 is "Type a value".
    menuAnswer = 1;
    knob->mouseDown (mouseEvent (*knob, { 68, 68 }, { 68, 68 }, 1, false, right));
    knob->mouseUp (mouseEvent (*knob, { 68, 68 }, { 68, 68 }, 1, false, right));
    ASSERT_EQ (offered.size(), 2u);
    EXPECT_EQ (offered[0].text, "Reset to default");
    EXPECT_EQ (offered[1].text, juce::String (juce::CharPointer_UTF8 ("Type a value\xe2\x80\xa6")));
    EXPECT_TRUE (unitReceives (AmpControl3, toRawValue (info.defaultValue)));
    // The right press sent one value, the reset, and no drag value of its own.
    EXPECT_EQ (valuesReceivedFor (AmpControl3).size(), 1u); // the press itself dragged nothing

    menuAnswer = 2;
    // The menu runs on the press itself, so the dial's readout is already open for typing before
    // any release.
    knob->mouseDown (mouseEvent (*knob, { 68, 68 }, { 68, 68 }, 1, false, right));
    auto* readout = panel->getValueReadout (AmpControl3);
    ASSERT_TRUE (readout->isBeingEdited());
    // On this dial a percentage maps onto its 0 to 1 range: 25 % is sent as 0.25.
    readout->getCurrentTextEditor()->setText ("25 %");
    readout->hideEditor (false);
    EXPECT_TRUE (unitReceives (AmpControl3, 0.25f));
}

// --- Keyboard -------------------------------------------------------------------------------

TEST_F (PlayerControlsTest, TabMovesAVisibleRingAndArrowsAndReturnWorkOnTheFocusedDial)
{
    EXPECT_EQ (panel->getFocusedControl(), nullptr);
    // A baseline without the ring, for comparing the dial's corner pixels later.
    const auto unringed = snapshotOfPanel();
    EXPECT_TRUE (panel->keyPressed (plain (juce::KeyPress::tabKey)));
    auto* first = at<FilmStripKnob> (89, 148); // the first large dial
    EXPECT_EQ (panel->getFocusedControl(), first);

    // The ring is drawn around it, above the art: a circle round its face,
    // which leaves the corners of its square (where captions sit) as they were.
    const auto ringed = snapshotOfPanel();
    // One pixel left of the dial at its vertical centre lies on the ring. The ring is reddish: red
    // above 180 and at least 60 above blue.
    const auto ringPixel = ringed.getPixelAt (first->getX() - 2, first->getBounds().getCentreY());
    EXPECT_GT (ringPixel.getRed(), 180);
    EXPECT_GT (ringPixel.getRed(), ringPixel.getBlue() + 60);
    // The bottom-right point is exclusive, so one pixel is taken off to stay inside the dial's
    // square.
    for (const auto corner : { first->getBounds().getTopLeft(), first->getBounds().getBottomRight() - juce::Point<int> (1, 1) })
        EXPECT_EQ (ringed.getPixelAt (corner.x, corner.y), unringed.getPixelAt (corner.x, corner.y)) << corner.toString();

    // Through dials, switches and tiles, and back with Shift+Tab.
    std::vector<juce::Component*> visited { first };
    // Nineteen more presses give twenty stops: eight dials, three switches, eight image buttons,
    // then the first dial of the section page.
    for (int i = 0; i < 19; ++i)
    {
        panel->keyPressed (plain (juce::KeyPress::tabKey));
        visited.push_back (panel->getFocusedControl());
    }
    for (size_t i = 0; i < 8; ++i)
        EXPECT_NE (dynamic_cast<FilmStripKnob*> (visited[i]), nullptr) << i;
    for (size_t i = 8; i < 11; ++i)
        EXPECT_NE (dynamic_cast<MultiToggleSwitch*> (visited[i]), nullptr) << i;
    for (size_t i = 11; i < 19; ++i)
        EXPECT_NE (dynamic_cast<SimpleImageButton*> (visited[i]), nullptr) << i;
    ASSERT_NE (dynamic_cast<FilmStripKnob*> (visited[19]), nullptr); // into the section page
    EXPECT_EQ (visited[19]->getParentComponent(), sectionPanel());
    // Shift+Tab steps back exactly one stop.
    panel->keyPressed (plain (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (panel->getFocusedControl(), visited[18]);

    // Arrows step the focused dial; Shift finely.
    while (panel->getFocusedControl() != first)
        panel->keyPressed (plain (juce::KeyPress::tabKey));
    // Tab keeps going round until the focus is back on the first dial. The value is then set to a
    // known 0.5 so the arrow steps can be predicted.
    ASSERT_TRUE (service->setParameterValue (AmpControl3, { ValueType::Float, 0.5 }).ok);
    settle();
    unit.clearReceivedPackets();
    // Arrow keys step by the same amounts as the wheel: up by 0.02, and down with Shift by 0.002.
    panel->keyPressed (plain (juce::KeyPress::upKey));
    EXPECT_TRUE (unitReceives (AmpControl3, toRawValue ({ ValueType::Float, 0.52 })));
    settle();
    panel->keyPressed (plain (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier));
    EXPECT_TRUE (unitReceives (AmpControl3, toRawValue ({ ValueType::Float, 0.518 })));

    // Return opens its value for typing.
    panel->keyPressed (plain (juce::KeyPress::returnKey));
    // Return opens the focused dial's readout editor. It is then discarded so nothing is sent.
    EXPECT_TRUE (panel->getValueReadout (AmpControl3)->isBeingEdited());
    panel->getValueReadout (AmpControl3)->hideEditor (true);

    // A click takes over from the keyboard: the ring goes (the panel hears its children's presses).
    panel->mouseDown (mouseEvent (*first, { 68, 68 }, { 68, 68 }, 1, false));
    EXPECT_EQ (panel->getFocusedControl(), nullptr);
}

TEST_F (PlayerControlsTest, CtrlSStoresTheEditedPreset)
{
    editSomething();
    // Ctrl+S stores the edited preset, which then counts as unmodified.
    EXPECT_TRUE (panel->keyPressed (ctrl ('s')));
    ASSERT_TRUE (waitFor ([&] { return presetWritten(); }));
    settle();
    EXPECT_FALSE (service->isModified());
}

TEST_F (PlayerControlsTest, WhileTheOverlayIsShownTheKeysDoNothingAndSayNothing)
{
    // A dial is focused first, so that Up and Return would act on it if the overlay did not block
    // them.
    panel->keyPressed (plain (juce::KeyPress::tabKey));
    service->disconnect();
    ASSERT_TRUE (waitFor ([&] { return overlay()->isVisible(); }));
    unit.clearReceivedPackets();

    for (const auto& key : { ctrl ('s'), ctrl ('4'), plain (juce::KeyPress::tabKey), plain (juce::KeyPress::upKey),
                             plain (juce::KeyPress::returnKey) })
    {
        SCOPED_TRACE (key.getTextDescription());
        // While the overlay is shown, every key is consumed so no other component acts on it, yet
        // none sends, asks, offers or opens anything.
        EXPECT_TRUE (panel->keyPressed (key)); // taken, so nothing else acts on it
    }
    pump (50);
    EXPECT_TRUE (errorBoxes().empty());
    EXPECT_TRUE (questions.empty());
    EXPECT_TRUE (offered.empty());
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    EXPECT_FALSE (panel->getValueReadout (AmpControl3)->isBeingEdited());
}

// --- The menu --------------------------------------------------------------------------------

TEST_F (PlayerControlsTest, TheMenuShowsEachShortcutAndOffersReconnect)
{
    // The hook is replaced with one that also walks sub-menus recursively and skips separators, so
    // every command's shortcut can be checked.
    int reconnects = 0;
    panel->onReconnect = [&] { ++reconnects; };

    std::vector<Offered> all; // with the sub-menus' items
    panel->runMenu = [&] (const juce::PopupMenu& menu)
    {
        // A std::function is used because the lambda has to call itself for nested sub-menus.
        std::function<void (const juce::PopupMenu&)> collect = [&] (const juce::PopupMenu& m)
        {
            for (juce::PopupMenu::MenuItemIterator it (m); it.next();)
            {
                const auto& item = it.getItem();
                if (item.subMenu != nullptr)
                    collect (*item.subMenu);
                else if (! item.isSeparator)
                    all.push_back ({ item.itemID, item.text, item.isTicked, item.shortcutKeyDescription });
            }
        };
        collect (menu);
        return menuAnswer;
    };
    // all keeps growing across showMenu calls. find returns the earliest match, which comes from
    // the first showing.
    const auto find = [&] (const juce::String& text) -> const Offered*
    {
        for (const auto& item : all)
            if (item.text == text)
                return &item;
        return nullptr;
    };

    // The first showing returns 0 and chooses nothing; it only collects the items.
    menuAnswer = 0;
    panel->showMenu();
    ASSERT_NE (find ("Save Preset"), nullptr);
    EXPECT_EQ (find ("Save Preset")->shortcut, "Ctrl+S");
    ASSERT_NE (find ("Quit"), nullptr);
    EXPECT_EQ (find ("Quit")->shortcut, "Ctrl+Q");
    for (int n = 1; n <= 7; ++n)
    {
        const auto* item = find ("Preset " + juce::String (n));
        ASSERT_NE (item, nullptr) << n;
        EXPECT_EQ (item->shortcut, "Ctrl+" + juce::String (n));
        EXPECT_EQ (item->ticked, n == 1);
    }
    EXPECT_EQ (find ("Update Firmware"), nullptr); // no image built in: only the file command
    EXPECT_NE (find ("Update Firmware from File"), nullptr);
    ASSERT_NE (find ("Reconnect"), nullptr);
    const int reconnectId = find ("Reconnect")->id;
    const int presetFourId = find ("Preset 4")->id;

    // Its items do what their keys do.
    menuAnswer = presetFourId;
    panel->showMenu();
    ASSERT_TRUE (waitFor ([&] { return service->getCurrentPresetIndex() == 3; }));
    EXPECT_EQ (programChanges(), std::vector<int> { 4 });

    // Choosing Reconnect calls onReconnect exactly once.
    menuAnswer = reconnectId;
    panel->showMenu();
    EXPECT_EQ (reconnects, 1);
}

} // namespace PanelTest
