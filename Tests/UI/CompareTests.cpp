// Compare as the player uses it, on the real panel over the virtual unit:
// the title-bar button, Ctrl+D, Escape and the menu item; the COMPARING mark
// and title; the gate that ends a compare before any edit; the edit kept on
// disk and put back on the next attach; and the button's art, from the pack
// or drawn in code when a pack lacks it.

#include "Support/PanelFixture.h"

#include "Catalogue/ValueText.h"
#include "Files/HeldEdit.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "UI/CompareButtonArt.h"
#include "UI/CompareCommands.h"

namespace PanelTest
{
namespace Code = Veltrinox::PacketCode;
using Veltrinox::SegmentType;
using Phase = CompareSession::Phase;

namespace
{
    constexpr SegmentType presetRecords[] { SegmentType::Preset, SegmentType::AmpData, SegmentType::FinishingFilter,
                                            SegmentType::AmpNameAndID, SegmentType::CabData, SegmentType::CabName };
    const juce::Rectangle<int> compareBounds { 364, 12, 104, 28 };
    const juce::Point<int> compareCentre = compareBounds.getCentre();
    const juce::Point<int> largeDial { 89, 148 }; // AmpControl3

    juce::KeyPress ctrl (int key) { return juce::KeyPress (key, juce::ModifierKeys::ctrlModifier, 0); }
    juce::KeyPress plain (int key) { return juce::KeyPress (key, {}, 0); }

    // Mean colour of an image's opaque-ish pixels, for "drawn in the same style".
    juce::Colour meanColour (const juce::Image& image)
    {
        double r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (c.getAlpha() < 128)
                    continue;
                r += c.getRed();
                g += c.getGreen();
                b += c.getBlue();
                ++n;
            }
        return n > 0 ? juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n)) : juce::Colour();
    }
} // namespace

class CompareTest : public PanelFixture
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("compare-ui");
        ASSERT_TRUE (folder.createDirectory());
        heldFile = folder.getChildFile ("karvell-mk2/held-edit.k2e");
        PanelFixture::SetUp();
        answerPanel();
        connect();
    }

    void TearDown() override
    {
        PanelFixture::TearDown();
        folder.deleteRecursively();
    }

    // The seams a fresh panel needs; the application sets the held-edit file too.
    void answerPanel()
    {
        panel->setHeldEditFile (heldFile);
        panel->askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
        {
            questions.push_back (title + ": " + message + " [" + buttons.joinIntoString ("|") + "]");
            return answer;
        };
        panel->runMenu = [this] (const juce::PopupMenu& menu)
        {
            offered.clear();
            for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
                offered.push_back (it.getItem());
            return menuAnswer;
        };
    }

    std::vector<std::vector<uint8_t>> recordsAt (int place) const
    {
        std::vector<std::vector<uint8_t>> records;
        for (auto type : presetRecords)
            records.push_back (unit.getRecord (type, place));
        return records;
    }

    SimpleImageButton* compareButton() const
    {
        auto found = childrenWithBounds<SimpleImageButton> (*panel, compareBounds);
        return found.size() == 1 ? found[0] : nullptr;
    }

    // A dial drag, as a hand makes it, and the edit settled in the unit.
    void dragDial (int dy = -40)
    {
        auto* knob = at<FilmStripKnob> (largeDial);
        ASSERT_NE (knob, nullptr);
        dragVertically (*knob, local (*knob, largeDial), dy);
        settle();
    }

    void editWithDial()
    {
        dragDial();
        ASSERT_TRUE (waitFor ([&] { return service->isModified(); }));
        settle();
    }

    Phase phase() const { return panel->getCompare().getSession().getPhase(); }

    bool waitForPhase (Phase wanted)
    {
        const bool reached = waitFor ([&] { return phase() == wanted && service->getState() == Service::Idle; }, 10000);
        settle();
        return reached;
    }

    bool compareMarkShown() const
    {
        for (auto* child : panel->getChildren())
            if (child->getName() == "COMPARING")
                return child->isVisible();
        return false;
    }

    const juce::PopupMenu::Item* offeredItem (const juce::String& text) const
    {
        for (const auto& item : offered)
            if (item.text == text)
                return &item;
        return nullptr;
    }

    // What the application does when the unit leaves, and when it comes back.
    void unplugUnit()
    {
        service->disconnect();
        connection.reset();
        ASSERT_TRUE (waitFor ([&] { return service->getState() == Service::NotConnected; }));
        pump (50);
    }

    juce::File folder;
    juce::File heldFile;
    std::vector<juce::String> questions;
    int answer = -1;
    std::vector<juce::PopupMenu::Item> offered;
    int menuAnswer = 0;
};

// The button, then Escape: the unit plays the stored preset and gets the
// edit back, every record byte for byte, with its unsaved-edits mark.
TEST_F (CompareTest, CompareAndBackLeavesTheEditBufferByteForByte)
{
    editWithDial();
    const int program = service->getCurrentPresetIndex() + 1;
    const auto edited = recordsAt (0);
    const auto stored = recordsAt (program);
    const double editedValue = serviceValue (AmpControl3);

    auto* button = compareButton();
    ASSERT_NE (button, nullptr);
    ASSERT_EQ (at<SimpleImageButton> (compareCentre), button) << "nothing covers the button";
    press (*button, local (*button, compareCentre));
    ASSERT_TRUE (waitForPhase (Phase::Comparing));

    EXPECT_EQ (recordsAt (0), stored) << "the unit plays the stored preset";
    EXPECT_TRUE (compareMarkShown());
    EXPECT_TRUE (button->toggled) << "the button is lit while comparing";
    EXPECT_TRUE (panel->getWindowTitle().contains ("COMPARING")) << panel->getWindowTitle();
    EXPECT_FALSE (panel->getWindowTitle().contains ("*"));
    EXPECT_NE (serviceValue (AmpControl3), editedValue) << "the panel shows the stored value";
    EXPECT_TRUE (heldFile.existsAsFile());

    panel->keyPressed (plain (juce::KeyPress::escapeKey));
    ASSERT_TRUE (waitForPhase (Phase::Off));
    EXPECT_EQ (recordsAt (0), edited);
    EXPECT_EQ (recordsAt (program), stored);
    EXPECT_FALSE (compareMarkShown());
    EXPECT_FALSE (button->toggled);
    EXPECT_EQ (serviceValue (AmpControl3), editedValue);
    EXPECT_TRUE (panel->getWindowTitle().endsWith ("*")) << panel->getWindowTitle();
    EXPECT_FALSE (heldFile.existsAsFile());

    // Ctrl+D does the same both ways.
    panel->keyPressed (ctrl ('d'));
    ASSERT_TRUE (waitForPhase (Phase::Comparing));
    EXPECT_EQ (recordsAt (0), stored);
    panel->keyPressed (ctrl ('d'));
    ASSERT_TRUE (waitForPhase (Phase::Off));
    EXPECT_EQ (recordsAt (0), edited);
}

// Any edit while comparing first ends the compare: the stored preset is never
// edited, and what the player then changes lands on the edit.
TEST_F (CompareTest, AnEditWhileComparingEndsTheCompareFirst)
{
    editWithDial();
    const auto edited = recordsAt (0);
    const int program = service->getCurrentPresetIndex() + 1;
    const auto stored = recordsAt (program);

    struct Attempt
    {
        const char* what;
        std::function<void()> make;
    };
    const Attempt attempts[] {
        { "a dial drag", [this] { dragDial (30); } },
        { "Ctrl+S", [this] { panel->keyPressed (ctrl ('s')); } },
        { "another preset", [this] { panel->keyPressed (ctrl ('5')); } },
        { "an effect switched off", [this]
          {
              auto* tile = at<SimpleImageButton> (66, 515);
              ASSERT_NE (tile, nullptr);
              doubleClick (*tile, local (*tile, { 66, 515 }));
          } },
    };
    for (const auto& attempt : attempts)
    {
        SCOPED_TRACE (attempt.what);
        panel->keyPressed (ctrl ('d'));
        ASSERT_TRUE (waitForPhase (Phase::Comparing));
        unit.clearReceivedPackets();

        attempt.make();
        ASSERT_TRUE (waitForPhase (Phase::Off));
        EXPECT_TRUE (unit.getReceivedParameters().empty()) << "nothing was sent to the stored preset";
        EXPECT_EQ (recordsAt (0), edited) << "the edit is back";
        EXPECT_EQ (recordsAt (program), stored) << "nothing was saved over the stored preset";
        EXPECT_EQ (service->getCurrentPresetIndex() + 1, program) << "no preset change behind the compare";
        EXPECT_TRUE (service->isModified());
    }

    // After the compare an edit goes ahead as usual, onto the edit.
    dragDial (30);
    EXPECT_FALSE (unit.getReceivedParameters().empty());
}

TEST_F (CompareTest, TheButtonAndTheMenuItemAreOffWithoutUnsavedEdits)
{
    auto* button = compareButton();
    ASSERT_NE (button, nullptr);
    EXPECT_FALSE (button->isEnabled());
    EXPECT_LT (button->getAlpha(), 1.0f) << "greyed";

    panel->showMenu();
    ASSERT_NE (offeredItem ("Compare"), nullptr);
    EXPECT_EQ (offeredItem ("Compare")->shortcutKeyDescription, "Ctrl+D");
    EXPECT_FALSE (offeredItem ("Compare")->isEnabled);

    // Neither a click nor the key does anything.
    press (*button, local (*button, compareCentre));
    panel->keyPressed (ctrl ('d'));
    settle();
    EXPECT_EQ (phase(), Phase::Off);
    EXPECT_TRUE (unit.getReceivedPackets().empty());

    editWithDial();
    EXPECT_TRUE (button->isEnabled());
    EXPECT_EQ (button->getAlpha(), 1.0f);
    menuAnswer = offeredItem ("Compare")->itemID;
    panel->showMenu();
    ASSERT_NE (offeredItem ("Compare"), nullptr);
    EXPECT_TRUE (offeredItem ("Compare")->isEnabled);
    ASSERT_TRUE (waitForPhase (Phase::Comparing)) << "the menu item starts it";
    panel->showMenu();
    EXPECT_TRUE (offeredItem ("Compare")->isTicked);
    ASSERT_TRUE (waitForPhase (Phase::Off)) << "and ends it";
}

// Unplugged while comparing: the edit stays on disk; the next attach finds
// the unit still on that stored preset and puts the edit back by itself.
TEST_F (CompareTest, TheEditKeptOnDiskIsPutBackOnTheNextAttach)
{
    editWithDial();
    const auto edited = recordsAt (0);
    panel->keyPressed (ctrl ('d'));
    ASSERT_TRUE (waitForPhase (Phase::Comparing));

    unplugUnit();
    EXPECT_EQ (phase(), Phase::Off);
    ASSERT_TRUE (heldFile.existsAsFile()) << "the edit waits on disk";
    EXPECT_FALSE (compareMarkShown());

    // A new editor run over the same state folder, as after a quit.
    panel.reset();
    panel = std::make_unique<MainComponent> (nullptr, service.get());
    panel->setVisible (true);
    answerPanel();
    connect();
    ASSERT_TRUE (waitFor ([&] { return ! heldFile.existsAsFile(); }, 10000));
    settle();
    EXPECT_EQ (recordsAt (0), edited);
    EXPECT_TRUE (service->isModified());
    EXPECT_TRUE (questions.empty()) << "nothing to ask: the unit had not changed";
    EXPECT_EQ (phase(), Phase::Off);
}

// The unit changed in between: the player is asked, and the answer is kept to.
TEST_F (CompareTest, AChangedUnitMakesThePlayerChooseBetweenPutBackAndThrowAway)
{
    editWithDial();
    const auto edited = recordsAt (0);
    const int program = service->getCurrentPresetIndex() + 1;
    panel->keyPressed (ctrl ('d'));
    ASSERT_TRUE (waitForPhase (Phase::Comparing));
    unplugUnit();

    // On the unit itself, the player moves to another preset.
    unit.playerSelectsPreset (program == 4 ? 5 : 4);
    const auto otherBefore = recordsAt (0);

    // First attach: the question is closed without an answer, so it comes back.
    answer = -1;
    connect();
    ASSERT_TRUE (waitFor ([&] { return questions.size() == 1; }));
    EXPECT_TRUE (questions[0].contains ("Preset " + juce::String (program))) << questions[0];
    EXPECT_TRUE (questions[0].contains ("[Put Back|Throw Away]")) << questions[0];
    settle();
    EXPECT_TRUE (heldFile.existsAsFile());
    EXPECT_EQ (recordsAt (0), otherBefore);

    // Second attach: put back, onto its own preset.
    unplugUnit();
    answer = 0;
    connect();
    ASSERT_TRUE (waitFor ([&] { return questions.size() == 2 && ! heldFile.existsAsFile(); }, 10000));
    settle();
    EXPECT_EQ (service->getCurrentPresetIndex() + 1, program);
    EXPECT_EQ (recordsAt (0), edited);
    EXPECT_TRUE (service->isModified());

    // Once more, thrown away: the file goes and the unit is left as it is.
    panel->keyPressed (ctrl ('d'));
    ASSERT_TRUE (waitForPhase (Phase::Comparing));
    unplugUnit();
    unit.playerChangesParameter ((uint16_t) AmpControl3, 0.125f);
    const auto changed = recordsAt (0);
    answer = 1;
    connect();
    ASSERT_TRUE (waitFor ([&] { return questions.size() == 3 && ! heldFile.existsAsFile(); }, 10000));
    settle();
    EXPECT_EQ (recordsAt (0), changed);
}

// With the program's pack the button is the art renderer's picture.
class CompareArtTest : public ArtPanelFixture
{
};

TEST_F (CompareArtTest, TheButtonComesFromThePackOrIsDrawnInTheSameStyle)
{
    const auto packOff = getImage (CompareOffImage);
    const auto packOn = getImage (CompareOnImage);
    ASSERT_TRUE (packOff.isValid());
    ASSERT_TRUE (packOn.isValid());
    EXPECT_EQ (packOff.getBounds(), compareBounds.withZeroOrigin());

    auto found = childrenWithBounds<SimpleImageButton> (*panel, compareBounds);
    ASSERT_EQ (found.size(), 1u);
    EXPECT_EQ (found[0]->normalImage, packOff);
    EXPECT_EQ (found[0]->downImage, packOn);

    // A pack without the button: drawn in code, at the same size, in the
    // same colours (the dark key face off, the amber lamp lit).
    const auto drawnOff = drawCompareButton (false);
    const auto drawnOn = drawCompareButton (true);
    EXPECT_EQ (drawnOff.getBounds(), packOff.getBounds());
    for (const auto& [drawn, fromPack] : { std::pair (drawnOff, packOff), std::pair (drawnOn, packOn) })
    {
        const auto a = meanColour (drawn), b = meanColour (fromPack);
        EXPECT_NEAR (a.getRed(), b.getRed(), 14);
        EXPECT_NEAR (a.getGreen(), b.getGreen(), 14);
        EXPECT_NEAR (a.getBlue(), b.getBlue(), 14);
    }
    EXPECT_GT (meanColour (drawnOn).getRed(), meanColour (drawnOff).getRed() + 8) << "lit looks lit";
}

TEST_F (CompareTest, APackWithoutTheButtonGetsItDrawnInCode)
{
    // This fixture loads no pack at all: every picture is missing.
    ASSERT_FALSE (getImage (CompareOffImage).isValid());
    auto* button = compareButton();
    ASSERT_NE (button, nullptr);
    ASSERT_TRUE (button->normalImage.isValid());
    const auto expected = drawCompareButton (false);
    bool same = true;
    for (int y = 0; y < expected.getHeight() && same; ++y)
        for (int x = 0; x < expected.getWidth() && same; ++x)
            same = button->normalImage.getPixelAt (x, y) == expected.getPixelAt (x, y);
    EXPECT_TRUE (same);
}

} // namespace PanelTest
