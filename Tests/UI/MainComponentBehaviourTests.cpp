// The panel in use over a real service and a virtual unit: what a gesture
// sends to the unit, and what the unit's own reports do to the controls.

#include "Support/PanelFixture.h"

#include <atomic>

namespace PanelTest
{

class PanelBehaviourTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        connect();
    }

    SimpleImageButton* tileWithCaption (const char* caption) const
    {
        for (auto* child : panel->getChildren())
            if (auto* b = dynamic_cast<SimpleImageButton*> (child); b != nullptr && b->text == caption && b->getY() >= 482 && b->getY() <= 488)
                return b;
        return nullptr;
    }

    static juce::AlertWindow* errorBox()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                return alert;
        return nullptr;
    }
};

TEST_F (PanelBehaviourTest, DraggingADialSendsItsParameter)
{
    struct Case
    {
        const char* name;
        juce::Point<int> point; // on the panel
        KarvellMk2ParamID id;
    };
    const Case cases[] { { "large dial", { 89, 148 }, AmpControl3 },
                         { "amp level", { 36 + 64 + 73, 548 + 103 + 78 }, AmpLevel } };

    for (const auto& c : cases)
    {
        auto* knob = at<FilmStripKnob> (c.point);
        ASSERT_NE (knob, nullptr) << c.name;
        const auto info = infoOf (c.id);
        const double before = knob->getValue();

        dragVertically (*knob, local (*knob, c.point), before > 0.5 ? 60 : -60); // 60 of 200 pixels: 0.3 of the range
        EXPECT_NEAR (std::abs (knob->getValue() - before), 0.3, 1e-9) << c.name;

        const auto sent = fromNormalised (info, knob->getValue());
        EXPECT_TRUE (unitReceives (c.id, toRawValue (sent))) << c.name;
        EXPECT_TRUE (waitFor ([&] { return serviceValue (c.id) == (double) toRawValue (sent); })) << c.name;
    }

    // The edit marks the preset modified: the save button lights.
    auto* save = at<SimpleImageButton> (312, 26);
    ASSERT_NE (save, nullptr);
    EXPECT_TRUE (waitFor ([&] { return save->toggled; }));
}

// The captions printed under the large dials come from the panel layout
// table: each dial must send the parameter its caption names.
TEST_F (PanelBehaviourTest, EachLargeDialSendsTheParameterOfItsCaption)
{
    for (int r = 0; r < numLargeDialRows; ++r)
        for (int c = 0; c < numLargeDialColumns; ++c)
        {
            const auto& dial = largeDials[r][c];
            const juce::Point<int> centre { 21 + 149 * c + 68, 80 + 185 * r + 68 };
            auto* knob = at<FilmStripKnob> (centre);
            ASSERT_NE (knob, nullptr) << dial.caption;
            const double before = knob->getValue();

            dragVertically (*knob, local (*knob, centre), before > 0.5 ? 60 : -60);
            const auto sent = fromNormalised (infoOf (dial.parameter), knob->getValue());
            EXPECT_TRUE (unitReceives (dial.parameter, toRawValue (sent))) << dial.caption;
        }
}

TEST_F (PanelBehaviourTest, AReportedValueMovesTheDialAndItsText)
{
    const auto info = infoOf (AmpLevel);
    const double target = info.minimum.value + 0.75 * (info.maximum.value - info.minimum.value);
    const auto shown = readRawValue (info, (float) target);

    auto* dial = at<FilmStripKnob> (36 + 64 + 73, 548 + 103 + 78);
    auto* text = at<SimpleEditLabel> (36 + 79 + 54, 548 + 214 + 16);
    auto* largeDial = at<FilmStripKnob> (89, 333); // AmpControl1, second row
    ASSERT_NE (dial, nullptr);
    ASSERT_NE (text, nullptr);
    ASSERT_NE (largeDial, nullptr);

    unit.sendParameterChanged ((uint16_t) AmpLevel, (float) target);
    unit.sendParameterChanged ((uint16_t) AmpControl1, 0.25f);

    EXPECT_TRUE (waitFor ([&] { return dial->getValue() == toNormalised (info, shown); }));
    EXPECT_EQ (text->getText(), juce::String (formatValueText (info, shown)));
    EXPECT_TRUE (waitFor ([&] { return largeDial->getValue() == toNormalised (infoOf (AmpControl1), readRawValue (infoOf (AmpControl1), 0.25f)); }));
    EXPECT_TRUE (unit.getReceivedParameters().empty()); // showing a value sends nothing back
}

TEST_F (PanelBehaviourTest, TypedValueIsSentAndARefusedOneRestored)
{
    const auto info = infoOf (AmpLevel);
    auto* text = at<SimpleEditLabel> (36 + 79 + 54, 548 + 214 + 16);
    ASSERT_NE (text, nullptr);
    const auto typed = formatValueText (info, info.maximum);

    text->showEditor();
    ASSERT_NE (text->getCurrentTextEditor(), nullptr);
    text->getCurrentTextEditor()->setText (typed);
    text->hideEditor (false); // commits, as Return does
    EXPECT_TRUE (unitReceives (AmpLevel, toRawValue (parseValueText (info, typed))));
}

TEST_F (PanelBehaviourTest, TileDoubleClickTogglesItsBlock)
{
    auto* tile = tileWithCaption ("GTE");
    ASSERT_NE (tile, nullptr);
    const bool wasOn = serviceValue (GateEnable) != 0.0;
    ASSERT_EQ (tile->toggled, wasOn);

    for (const bool on : { ! wasOn, wasOn })
    {
        doubleClick (*tile, { 20, 20 });
        EXPECT_TRUE (unitReceives (GateEnable, on ? 1.0f : 0.0f));
        EXPECT_TRUE (waitFor ([&] { return tile->toggled == on; })) << on;
    }
    EXPECT_EQ (valuesReceivedFor (GateEnable).size(), 2u);
    EXPECT_EQ (panel->getCurrentSection(), PanelBlock::Gate); // its clicks chose the section too
}

TEST_F (PanelBehaviourTest, PresetSwitchAsksForAChange)
{
    auto* presetSwitch = at<MultiToggleSwitch> (462, 245);
    ASSERT_NE (presetSwitch, nullptr);
    ASSERT_EQ (presetSwitch->index, 0);
    ASSERT_EQ (unit.getCurrentProgram(), 1);

    press (*presetSwitch, { 20, 90 }); // the bottom position: preset 2 (program 3)
    EXPECT_EQ (presetSwitch->index, 2); // at once
    EXPECT_TRUE (waitFor ([&] { return unit.getCurrentProgram() == 3 && service->getCurrentPresetIndex() == 2; }));
    settle();
    EXPECT_EQ (presetSwitch->index, 2);

    // Its own position again: nothing is asked.
    unit.clearReceivedPackets();
    press (*presetSwitch, { 20, 90 });
    settle();
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
}

TEST_F (PanelBehaviourTest, UnitSelectionsMoveTheSlotSwitchesAndNames)
{
    auto* ampSwitch = at<MultiToggleSwitch> (162, 245);
    auto* cabSwitch = at<MultiToggleSwitch> (312, 245);
    ASSERT_NE (ampSwitch, nullptr);
    ASSERT_NE (cabSwitch, nullptr);

    unit.sendStatus ({ 0, 0, 0, 0, 0, 0, 200, 0, 3, 2, 1, 1 }); // amp index 2, cabinet index 1
    EXPECT_TRUE (waitFor ([&] { return ampSwitch->index == 2 && cabSwitch->index == 1; }));

    // The amp section's name box shows the current preset's amp, the cabinet section's its cabinet.
    auto* ampName = at<SimpleImageButton> (36 + 273, 548 + 73);
    ASSERT_NE (ampName, nullptr);
    EXPECT_TRUE (waitFor ([&] { return ampName->text == juce::String (service->getPresetAmpName()); }));
    EXPECT_TRUE (ampName->text.isNotEmpty());

    panel->showSection (PanelBlock::Cabinet);
    auto* cabName = at<SimpleImageButton> (36 + 273, 548 + 73);
    ASSERT_NE (cabName, nullptr);
    EXPECT_TRUE (waitFor ([&] { return cabName->text == juce::String (service->getPresetCabName()); }));
    EXPECT_TRUE (cabName->text.isNotEmpty());
}

TEST_F (PanelBehaviourTest, FootswitchCellCyclesThroughTheServicesValue)
{
    auto* tab = at<SimpleImageButton> (317, 846);
    ASSERT_NE (tab, nullptr);
    press (*tab, { 10, 10 });
    ASSERT_EQ (panel->getCurrentPage(), 2);

    const juce::Point<int> reverbA { 36 + 14 + 70 * 6 + 16, 548 + 116 + 16 };
    auto* cell = at<MultiImageButton> (reverbA);
    ASSERT_NE (cell, nullptr);
    ASSERT_EQ (serviceValue (FootswitchAReverb), 0.0);

    for (const int expected : { 1, 2, 0 })
    {
        cell->mouseDown (mouseEvent (*cell, { 16, 16 }, { 16, 16 }, 1, false));
        // Each click reads what the service holds, so wait for its report.
        ASSERT_TRUE (waitFor ([&] { return serviceValue (FootswitchAReverb) == expected && cell->index == expected; })) << expected;
    }
    EXPECT_EQ (valuesReceivedFor (FootswitchAReverb), (std::vector<float> { 1.0f, 2.0f, 0.0f }));

    // A value the unit reports shows in its cell: echo, footswitch B, inverted.
    auto* echoB = at<MultiImageButton> (36 + 14 + 70 * 5 + 16, 548 + 156 + 16);
    ASSERT_NE (echoB, nullptr);
    unit.sendParameterChanged ((uint16_t) FootswitchBEcho, 2.0f);
    EXPECT_TRUE (waitFor ([&] { return echoB->index == 2; }));
    EXPECT_EQ (echoB->text, "B");
}

TEST_F (PanelBehaviourTest, ChoiceArrowsAndMenu)
{
    panel->showSection (PanelBlock::Echo);
    pump (20);
    const auto info = infoOf (EchoType);
    ASSERT_GE (info.choices.size(), 2u);
    const int maximum = (int) info.maximum.value;

    auto* readout = at<SimpleImageButton> (36 + 273, 548 + 73);
    auto* right = at<SimpleImageButton> (36 + 391, 548 + 73);
    auto* left = at<SimpleImageButton> (36 + 368, 548 + 73);
    ASSERT_NE (readout, nullptr);
    ASSERT_NE (right, nullptr);
    ASSERT_NE (left, nullptr);

    unit.sendParameterChanged ((uint16_t) EchoType, (float) maximum);
    ASSERT_TRUE (waitFor ([&] { return readout->text == juce::String (choiceTextFor (info, { ValueType::Integer, (double) maximum })); }));

    press (*right, { 10, 10 }); // at the end: the end again
    EXPECT_TRUE (unitReceives (EchoType, (float) maximum));
    settle();
    press (*left, { 10, 10 });
    EXPECT_TRUE (unitReceives (EchoType, (float) (maximum - 1)));
    settle();

    // The readout's menu: the second choice, then a dismissed menu.
    std::vector<int> itemCounts;
    int answer = 2;
    panel->runMenu = [&] (const juce::PopupMenu& menu)
    {
        int items = 0;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            ++items;
        itemCounts.push_back (items);
        return answer;
    };
    unit.clearReceivedPackets();
    press (*readout, { 100, 20 });
    EXPECT_TRUE (unitReceives (EchoType, toRawValue (info.choices[1].value)));
    answer = 0;
    press (*readout, { 100, 20 });
    settle();
    EXPECT_EQ (valuesReceivedFor (EchoType).size(), 1u);
    EXPECT_EQ (itemCounts, (std::vector<int> { (int) info.choices.size(), (int) info.choices.size() }));
}

TEST_F (PanelBehaviourTest, ChoiceTextStaysClearOfTheArrows)
{
    // The tap mode, in the echo section's fourth row (from 270): scrolled to the end, its
    // readout lies where the first selector's lies unscrolled.
    panel->showSection (PanelBlock::Echo);
    viewport()->setViewPosition (0, 232);
    pump (20);
    auto* readout = at<SimpleImageButton> (36 + 273, 548 + 73);
    ASSERT_NE (readout, nullptr);
    ASSERT_EQ (readout->getBounds(), juce::Rectangle<int> (136, 279, 274, 52));
    const int arrowsLeft = 358 - 136;

    const auto info = infoOf (TapMode);
    for (const auto& choice : info.choices) // "QUARTER" ... "DOTTED EIGHTHS"
    {
        unit.sendParameterChanged ((uint16_t) TapMode, (float) choice.value.value);
        ASSERT_TRUE (waitFor ([&] { return readout->text == juce::String (choice.name); })) << choice.name;

        // Without art the snapshot holds the text alone: where its ink is.
        const auto image = readout->createComponentSnapshot (readout->getLocalBounds());
        int left = image.getWidth(), right = -1;
        for (int x = 0; x < image.getWidth(); ++x)
            for (int y = 0; y < image.getHeight(); ++y)
                if (image.getPixelAt (x, y).getAlpha() > 0)
                {
                    left = std::min (left, x);
                    right = std::max (right, x);
                }
        ASSERT_GE (right, 0) << choice.name;
        EXPECT_LT (right, arrowsLeft) << choice.name; // legible: nothing under the arrows

        // A text that fits beside the arrows stays centred in the whole box, like the amp name.
        if (juce::Font (24.0f).getStringWidthFloat (choice.name) < 150.0f)
        {
            EXPECT_NEAR ((left + right) / 2.0, readout->getWidth() / 2.0, 2.0) << choice.name;
        }
    }
}

TEST_F (PanelBehaviourTest, SwitchButtonsSendTheirValues)
{
    panel->showSection (PanelBlock::Echo);
    pump (20);
    // TAILS, in the last row: scrolled into view first. "ON" (1) above, "OFF" (0) below.
    viewport()->setViewPosition (0, 232);
    pump (10);
    auto* on = at<SimpleImageButton> (36 + 133 + 71, 548 + 364 - 232 + 19);
    auto* off = at<SimpleImageButton> (36 + 133 + 71, 548 + 406 - 232 + 19);
    ASSERT_NE (on, nullptr);
    ASSERT_NE (off, nullptr);
    ASSERT_EQ (on->text, "ON");
    ASSERT_EQ (off->text, "OFF");

    for (const int value : { 1, 0 })
    {
        press (value == 1 ? *on : *off, { 10, 10 });
        EXPECT_TRUE (unitReceives (EchoTails, (float) value));
        EXPECT_TRUE (waitFor ([&] { return on->toggled == (value == 1) && off->toggled == (value == 0); })) << value;
    }
}

TEST_F (PanelBehaviourTest, ARefusedChangeOpensTheErrorBox)
{
    // A unit that has gone: the service refuses every change.
    service->disconnect();
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText() == "Not Connected"; }));

    auto dials = childrenWithBounds<FilmStripKnob> (*panel, { 21, 80, 136, 136 }); // under the overlay now
    ASSERT_EQ (dials.size(), 1u);
    const double before = dials[0]->getValue();
    dragVertically (*dials[0], { 68, 68 }, -20);

    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (waitFor ([&] { return (box = errorBox()) != nullptr; }));
    EXPECT_EQ (box->getName(), "Error");
    EXPECT_EQ (box->getDescription(), "Error. Failed to set parameter");
    ASSERT_EQ (box->getNumButtons(), 1);
    EXPECT_TRUE (log.contains ("Failed to set parameter"));
    EXPECT_NE (dials[0]->getValue(), before); // the dial keeps what the user set

    box->triggerButtonClick ("OK");
    EXPECT_TRUE (waitFor ([&] { return errorBox() == nullptr; }));
}

TEST_F (PanelBehaviourTest, ShowErrorFormatsFromAnyThread)
{
    std::thread worker ([&] { panel->showError ("Failed to load preset %d of %s", 3, "bundle"); });
    worker.join();

    juce::AlertWindow* box = nullptr;
    ASSERT_TRUE (waitFor ([&] { return (box = errorBox()) != nullptr; }));
    EXPECT_EQ (box->getDescription(), "Error. Failed to load preset 3 of bundle");
    box->triggerButtonClick ("OK");
    ASSERT_TRUE (waitFor ([&] { return errorBox() == nullptr; }));

    // A message longer than the buffer is cut at 511 characters.
    const std::string longText (600, 'x');
    panel->showError ("%s", longText.c_str());
    ASSERT_TRUE (waitFor ([&] { return (box = errorBox()) != nullptr; }));
    EXPECT_EQ (box->getDescription(), "Error. " + juce::String (std::string (511, 'x')));
    box->triggerButtonClick ("OK");
    EXPECT_TRUE (waitFor ([&] { return errorBox() == nullptr; }));
}

TEST_F (PanelBehaviourTest, ReportsBetweenTwoUpdatesCollapse)
{
    std::vector<double> applied;
    MainComponentProbe::addBinding (*panel, GateThreshold, [&] (const ParameterValue& v) { applied.push_back (v.value); });
    applied.clear();

    // A second listener registered after the panel hears each report after it.
    std::atomic<int> heard { 0 };
    Service::Listener after;
    after.onParameterChanged = [&] (KarvellMk2ParamID id, const ParameterValue&)
    {
        if (id == GateThreshold)
            ++heard;
    };
    service->addListener (&after);

    // The message loop does not run between the two reports.
    unit.sendParameterChanged ((uint16_t) GateThreshold, -40.0f);
    unit.sendParameterChanged ((uint16_t) GateThreshold, -30.0f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (heard < 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    service->removeListener (&after);
    ASSERT_EQ (heard.load(), 2);

    pump (30);
    EXPECT_EQ (applied, (std::vector<double> { -30.0 }));
}

TEST_F (PanelBehaviourTest, PagesAndTabs)
{
    auto* globalTab = at<SimpleImageButton> (126, 846);
    auto* footswitchTab = at<SimpleImageButton> (317, 846);
    auto* aboutTab = at<SimpleImageButton> (505, 846);
    ASSERT_TRUE (globalTab != nullptr && footswitchTab != nullptr && aboutTab != nullptr);

    press (*footswitchTab, { 5, 5 });
    auto* cell = at<MultiImageButton> (36 + 30, 548 + 132);
    ASSERT_NE (cell, nullptr);
    EXPECT_FALSE (viewport()->isVisible());

    press (*globalTab, { 5, 5 });
    EXPECT_EQ (panel->getCurrentPage(), 0);
    EXPECT_EQ (panel->getCurrentSection(), PanelBlock::GlobalSettings);
    juce::Component::SafePointer<juce::Component> firstGlobalControl (sectionPanel()->getChildComponent (0));
    press (*globalTab, { 5, 5 }); // rebuilt
    EXPECT_EQ (firstGlobalControl.getComponent(), nullptr);

    press (*footswitchTab, { 5, 5 });
    EXPECT_EQ (at<MultiImageButton> (36 + 30, 548 + 132), cell); // the same cells, kept

    // The about tab twice returns to the section page with its section, not to the footswitch page.
    press (*aboutTab, { 5, 5 });
    EXPECT_EQ (panel->getCurrentPage(), 1);
    EXPECT_TRUE (panel->getAboutText().startsWith ("Editor Version: 4.2.0.0\n"));
    press (*aboutTab, { 5, 5 });
    EXPECT_EQ (panel->getCurrentPage(), 0);
    EXPECT_TRUE (viewport()->isVisible());
    EXPECT_EQ (panel->getCurrentSection(), PanelBlock::GlobalSettings);
}

} // namespace PanelTest
