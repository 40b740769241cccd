/*
 * Tests each editor widget on its own: the film-strip knob, the multi-position switch, the image,
 * text and multi-image buttons, the labels, the drag bar and the editor look and feel.
 * numberedFilmStrip paints every frame in a colour that encodes its number, so frameShown can tell
 * from one rendered pixel which frame a knob drew, or -1 for a pixel that is blank or blended.
 * Each WidgetTest owns a stage component and a pointer driver bound to it. Widgets that take
 * gestures are put on the stage and fed presses, drags and releases through the driver, and
 * drawing is checked by sampling pixels of rendered images. The last test paints a small panel and
 * can keep it as a PNG.
 */
#include "UI/Support/GuiTestSupport.h"
#include "UI/EditorLookAndFeel.h"
#include "UI/Widgets/DragBar.h"
#include "UI/Widgets/FilmStripKnob.h"
#include "UI/Widgets/MultiImageButton.h"
#include "UI/Widgets/MultiToggleSwitch.h"
#include "UI/Widgets/SimpleEditLabel.h"
#include "UI/Widgets/SimpleImageButton.h"
#include "UI/Widgets/StaticImage.h"

#include <cmath>
#include <vector>

using namespace KarvellMk2;
using namespace KarvellMk2Test;

namespace
{

// A film strip whose frames are filled with colours that name them: red is
// the frame number, green its complement.
juce::Image numberedFilmStrip (int frameWidth, int frameHeight, int columns, int rows)
{
    // The sheet is created cleared, so any area outside the frames stays transparent. Frames are
    // laid row by row: frame k sits in column k % columns and row k / columns, so with 3 columns
    // of 10 x 10 frame 4 starts at (10, 10).
    juce::Image sheet (juce::Image::ARGB, frameWidth * columns, frameHeight * rows, true);
    juce::Graphics g (sheet);
    for (int frame = 0; frame < columns * rows; ++frame)
    {
        // Red holds the frame number and green 255 minus it, so up to 256 frames stay distinct;
        // frame 98 is red 98, green 157.
        g.setColour (juce::Colour ((juce::uint8) frame, (juce::uint8) (255 - frame), 0, (juce::uint8) 255));
        g.fillRect ((frame % columns) * frameWidth, (frame / columns) * frameHeight, frameWidth, frameHeight);
    }
    return sheet;
}

int frameShown (juce::Component& knob, int x, int y)
{
    const auto c = pixelAt (knob, x, y);
    // A pixel that is not fully opaque or whose red and green do not add up to 255 (blank, or
    // blended from two frames) gives -1 instead of a frame number.
    return c.getAlpha() == 255 && c.getRed() + c.getGreen() == 255 ? c.getRed() : -1;
}

class WidgetTest : public GuiTest
{
protected:
    // Declared before pointer, so the stage is built first and the driver can be made from it.
    Stage stage;
    PointerDriver pointer { stage };
};

//==============================================================================
TEST_F (WidgetTest, KnobShowsTheFrameOfItsValueAndKeepsValuesOutsideTheRange)
{
    FilmStripKnob knob;
    // Frames are 10 x 12, so a 20 x 40 knob shows a centred 20 x 24 frame.
    knob.setBounds (0, 0, 20, 40);
    // One column of 99 rows; with -1 as the last argument frameCount comes out as all 99 cells, as
    // the assertion checks.
    knob.setFilmStrip (numberedFilmStrip (10, 12, 1, 99), 1, 99, -1);
    ASSERT_EQ (knob.frameCount, 99);

    struct Case { double value; int frame; };
    // The frame is the value times 98, rounded to the nearest and held between 0 and 98: 0.005
    // gives 0.49, frame 0; 0.006 gives 0.588, frame 1; 0.25 gives 24.5, frame 25; -0.5 and 1.7
    // hold at 0 and 98.
    const Case cases[] = { { 0.0, 0 }, { 1.0, 98 }, { 0.5, 49 }, { 0.005, 0 }, { 0.006, 1 }, { -0.5, 0 }, { 1.7, 98 }, { 0.25, 25 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        knob.setValue (c.value);
        EXPECT_EQ (knob.getValue(), c.value) << "the value itself is not clamped";
        // With one column, the source offset is the frame number times the 12 px frame height.
        EXPECT_EQ (knob.sourceY, 12 * c.frame);
        // (10, 20) is the middle of the 20 x 40 knob, well inside the drawn frame.
        EXPECT_EQ (frameShown (knob, 10, 20), c.frame);
    }

    // Proportions kept: the rows above and below the frame stay empty.
    knob.setValue (1.0);
    // The 24 rows drawn leave 16 of the 40 rows spare, 8 above and 8 below, so rows 8 to 31 carry
    // the frame and rows 7 and 32 stay empty.
    EXPECT_EQ (pixelAt (knob, 10, 7).getAlpha(), 0);
    EXPECT_EQ (frameShown (knob, 10, 8), 98);
    EXPECT_EQ (frameShown (knob, 10, 31), 98);
    EXPECT_EQ (pixelAt (knob, 10, 32).getAlpha(), 0);
}

TEST_F (WidgetTest, KnobFramesRunRowByRowAcrossASheetOfColumns)
{
    FilmStripKnob knob;
    knob.setBounds (0, 0, 30, 30);
    // 3 columns x 2 rows, 5 frames used: the last frame is the middle of the second row.
    knob.setFilmStrip (numberedFilmStrip (10, 10, 3, 2), 3, 2, 5);

    struct Case { double value; int frame; int x; int y; };
    // Five frames spread the value over frames 0 to 4: 0.5 gives frame 2 at (20, 0), 0.75 gives
    // frame 3 at the start of the second row (0, 10), and 1.0 gives frame 4 at (10, 10).
    for (const Case& c : { Case { 0.0, 0, 0, 0 }, Case { 0.5, 2, 20, 0 }, Case { 0.75, 3, 0, 10 }, Case { 1.0, 4, 10, 10 } })
    {
        SCOPED_TRACE (c.value);
        knob.setValue (c.value);
        EXPECT_EQ (knob.sourceX, c.x);
        EXPECT_EQ (knob.sourceY, c.y);
        // (15, 15) is the middle of the 30 x 30 knob.
        EXPECT_EQ (frameShown (knob, 15, 15), c.frame);
    }
}

TEST_F (WidgetTest, KnobDragsUpToRaiseTheValueFinelyWithShiftAndPinsAtTheEnds)
{
    FilmStripKnob knob;
    knob.setBounds (100, 20, 60, 60);
    knob.setFilmStrip (numberedFilmStrip (10, 10, 1, 99), 1, 99, 99);
    stage.addAndMakeVisible (knob);

    std::vector<double> reported;
    knob.onValueChange = [&] (double v) { reported.push_back (v); };

    struct Case
    {
        const char* what;
        double start;
        std::vector<int> dragYs; // relative to the press
        bool shift;
        std::vector<double> values;
    };
    // The value is the start minus the total offset from the press over 200 px (1000 px with
    // Shift), pinned to 0..1. So 0.25 goes to 0.75 for 100 px up, or 0.35 with Shift; from 0.9,
    // 100 px up pins at 1.0, and 40 px down from the press gives 0.9 - 0.2 = 0.7, not a value
    // counted from the pinned 1.0.
    const Case cases[] = {
        { "100 px up", 0.25, { -100 }, false, { 0.75 } },
        { "100 px up with Shift", 0.25, { -100 }, true, { 0.35 } },
        { "100 px down", 0.25, { 100 }, false, { 0.0 } },
        { "past the top, every step reported", 0.25, { -100, -150, -200, -400 }, false, { 0.75, 1.0, 1.0, 1.0 } },
        { "pinned, then back down", 0.9, { -100, 40 }, false, { 1.0, 0.7 } },
    };

    const juce::Point<int> press { 30, 30 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        knob.setValue (c.start);
        reported.clear();
        const auto shift = c.shift ? juce::ModifierKeys::shiftModifier : juce::ModifierKeys::noModifiers;

        pointer.down (knob, press, shift);
        EXPECT_TRUE (reported.empty()) << "a press alone reports nothing";
        for (int dy : c.dragYs)
            pointer.drag (knob, press.translated (0, dy), shift);
        pointer.up (knob, press.translated (0, c.dragYs.back()), shift);

        // One report for each drag event, even when the value stays pinned; the release adds none.
        ASSERT_EQ (reported.size(), c.values.size());
        for (size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR (reported[i], c.values[i], 1e-12) << "step " << i;
        EXPECT_NEAR (knob.getValue(), c.values.back(), 1e-12);
    }

    // Outside the range, a drag starts from the pinned position.
    knob.setValue (3.0);
    reported.clear();
    pointer.down (knob, press);
    pointer.drag (knob, press.translated (0, 20));
    pointer.up (knob, press.translated (0, 20));
    ASSERT_EQ (reported.size(), 1u);
    EXPECT_NEAR (reported[0], 0.9, 1e-12);
}

TEST_F (WidgetTest, KnobAndButtonsReportDoubleClicks)
{
    FilmStripKnob knob;
    SimpleImageButton button (solidImage (4, 4, juce::Colours::grey));
    knob.setBounds (0, 0, 40, 40);
    button.setBounds (50, 0, 40, 40);
    stage.addAndMakeVisible (knob);
    stage.addAndMakeVisible (button);

    int knobDoubles = 0, buttonDoubles = 0, buttonClicks = 0;
    knob.onDoubleClick = [&] { ++knobDoubles; };
    button.onDoubleClick = [&] { ++buttonDoubles; };
    button.onClick = [&] { ++buttonClicks; };

    // Each double click is two presses and releases in quick succession, given to the widget under
    // the pointer.
    pointer.doubleClick (knob, { 20, 20 });
    pointer.doubleClick (button, { 20, 20 });
    EXPECT_EQ (knobDoubles, 1);
    EXPECT_EQ (buttonDoubles, 1);
    EXPECT_EQ (buttonClicks, 2) << "each press of a double click also clicks";

    // Widgets without callbacks take the same gestures quietly.
    knob.onDoubleClick = nullptr;
    button.onDoubleClick = nullptr;
    button.onClick = nullptr;
    // Nothing is asserted here: the gestures only have to run through with empty callbacks.
    pointer.doubleClick (knob, { 20, 20 });
    pointer.doubleClick (button, { 20, 20 });
}

//==============================================================================
TEST_F (WidgetTest, SwitchHitsSegmentsByTruncatedSinglePrecisionEdges)
{
    struct Case
    {
        std::vector<float> weights;
        int height;
        int y;
        int expected; // -1: no report
    };
    // Each case builds a fresh switch of the given weights and height and clicks it once at row y.
    const Case cases[] = {
        // Equal thirds of 104: edges at 34, 68 and 102; 102 and 103 belong to nothing.
        { { 1, 1, 1 }, 104, 0, 0 },   { { 1, 1, 1 }, 104, 33, 0 }, { { 1, 1, 1 }, 104, 34, 1 },
        { { 1, 1, 1 }, 104, 67, 1 },  { { 1, 1, 1 }, 104, 68, 2 }, { { 1, 1, 1 }, 104, 101, 2 },
        { { 1, 1, 1 }, 104, 102, -1 }, { { 1, 1, 1 }, 104, 103, -1 },
        // Weights 1:2:1 of 100: edges at 25 and 75.
        { { 1, 2, 1 }, 100, 24, 0 },  { { 1, 2, 1 }, 100, 25, 1 }, { { 1, 2, 1 }, 100, 74, 1 },
        { { 1, 2, 1 }, 100, 75, 2 },  { { 1, 2, 1 }, 100, 99, 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("height " + std::to_string (c.height) + ", y " + std::to_string (c.y));
        std::vector<MultiToggleSwitch::Segment> segments;
        for (float w : c.weights)
            segments.push_back ({ juce::Image(), w });
        MultiToggleSwitch toggle (segments);
        // The switch starts at index 0; without this, a click on segment 0 would report nothing,
        // as the next test shows.
        toggle.notifyOnSameIndex = true;
        toggle.setBounds (10, 10, 40, c.height);
        stage.addAndMakeVisible (toggle);

        std::vector<int> reports;
        toggle.onChange = [&] (int i) { reports.push_back (i); };
        pointer.click (toggle, { 20, c.y });

        // A click in the rows left over after the last segment must report nothing.
        if (c.expected < 0)
            EXPECT_TRUE (reports.empty());
        else
            EXPECT_EQ (reports, std::vector<int> { c.expected });
        EXPECT_EQ (toggle.index, 0) << "the switch never moves itself";
    }
}

TEST_F (WidgetTest, SwitchReportsItsOwnPositionOnlyWhenAskedAndPicksAgainOnEveryDrag)
{
    MultiToggleSwitch toggle ({ { {}, 1.0f }, { {}, 1.0f }, { {}, 1.0f } });
    toggle.setBounds (10, 10, 40, 104);
    stage.addAndMakeVisible (toggle);
    // Index 1 is the middle third, rows 34 to 67, so presses at 50 to 54 land on the switch's own
    // position.
    toggle.index = 1;

    std::vector<int> reports;
    toggle.onChange = [&] (int i) { reports.push_back (i); };

    // notifyOnSameIndex false: its own position is quiet, others report on
    // press and on every drag step that lands on them.
    pointer.down (toggle, { 20, 50 });
    pointer.drag (toggle, { 20, 52 });
    pointer.up (toggle, { 20, 52 });
    EXPECT_TRUE (reports.empty());

    // Traced against index 1: row 10 gives 0, row 20 gives 0 again, row 50 is its own position and
    // stays quiet, row 80 gives 2, and row 103 belongs to no segment.
    pointer.down (toggle, { 20, 10 });
    pointer.drag (toggle, { 20, 20 });
    pointer.drag (toggle, { 20, 50 });
    pointer.drag (toggle, { 20, 80 });
    pointer.drag (toggle, { 20, 103 });
    pointer.up (toggle, { 20, 103 });
    EXPECT_EQ (reports, (std::vector<int> { 0, 0, 2 }));

    reports.clear();
    // With notifyOnSameIndex on, the press and both drag steps on its own position each report 1.
    toggle.notifyOnSameIndex = true;
    pointer.down (toggle, { 20, 50 });
    pointer.drag (toggle, { 20, 52 });
    pointer.drag (toggle, { 20, 54 });
    pointer.up (toggle, { 20, 54 });
    EXPECT_EQ (reports, (std::vector<int> { 1, 1, 1 }));

    // Without a callback nothing happens.
    toggle.onChange = nullptr;
    // Nothing is asserted: a click with no callback just has to run through.
    pointer.click (toggle, { 20, 10 });
}

TEST_F (WidgetTest, SwitchDrawsItsPositionFittedAndCentred)
{
    const juce::Image up = solidImage (40, 64, juce::Colours::red);
    const juce::Image centre = solidImage (40, 64, juce::Colours::green);
    MultiToggleSwitch toggle ({ { up, 1.0f }, { centre, 1.0f }, { {}, 1.0f } });
    // A 40 x 64 image in an 80 x 64 switch keeps its proportions at 40 x 64, centred over columns
    // 20 to 59.
    toggle.setSize (80, 64);

    toggle.index = 1;
    EXPECT_EQ (pixelAt (toggle, 40, 32), juce::Colour (juce::Colours::green));
    EXPECT_EQ (pixelAt (toggle, 19, 32).getAlpha(), 0) << "kept to its proportions, centred";
    EXPECT_EQ (pixelAt (toggle, 20, 32), juce::Colour (juce::Colours::green));
    EXPECT_EQ (pixelAt (toggle, 60, 32).getAlpha(), 0);

    // Segment 2 has a null image, and 3 and -1 have no segment at all; in each case nothing is
    // drawn.
    for (int index : { 2, 3, -1 }) // a null image, and indices with no segment
    {
        toggle.index = index;
        EXPECT_EQ (pixelAt (toggle, 40, 32).getAlpha(), 0) << index;
    }
}

//==============================================================================
TEST_F (WidgetTest, ButtonClicksOnReleaseWhereverReleased)
{
    SimpleImageButton button (solidImage (4, 4, juce::Colours::grey), solidImage (4, 4, juce::Colours::white));
    button.setBounds (100, 100, 40, 20);
    stage.addAndMakeVisible (button);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    // The press sets pressed but does not click yet.
    pointer.down (button, { 20, 10 });
    EXPECT_TRUE (button.pressed);
    EXPECT_EQ (clicks, 0) << "nothing before the release";
    // The drag and release land well outside the button's 40 x 20 bounds.
    pointer.drag (button, { 150, -80 });
    pointer.up (button, { 150, -80 });
    EXPECT_EQ (clicks, 1) << "released outside, still a click";
    EXPECT_FALSE (button.pressed);

    // A release that was never pressed on the button does nothing.
    button.mouseUp (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
                                      &button, &button, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1, false));
    EXPECT_EQ (clicks, 1);
}

TEST_F (WidgetTest, ButtonLookWhileHeldFollowsShowDownImageAndToggled)
{
    const auto normalColour = juce::Colour (juce::Colours::darkblue);
    const auto downColour = juce::Colour (juce::Colours::yellow);
    SimpleImageButton button (solidImage (4, 4, normalColour), solidImage (4, 4, downColour));
    button.setBounds (10, 10, 40, 20);
    stage.addAndMakeVisible (button);

    struct Case { bool showDownWhilePressed; bool toggled; bool held; juce::Colour expected; };
    // The table shows the down image whenever the button is toggled, and while held only when
    // showDownImageWhilePressed is on; held and untoggled with it off shows the normal image.
    const Case cases[] = {
        { true, false, false, normalColour }, { true, false, true, downColour },
        { false, false, true, normalColour }, { false, true, true, downColour },
        { false, true, false, downColour },   { true, true, false, downColour },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("showDown ") + (c.showDownWhilePressed ? "on" : "off") + (c.toggled ? ", toggled" : "")
                      + (c.held ? ", held" : ""));
        button.showDownImageWhilePressed = c.showDownWhilePressed;
        button.toggled = c.toggled;
        // Held cases press for the pixel check and release right after, so the next case starts
        // unpressed.
        if (c.held)
            pointer.down (button, { 5, 5 });
        EXPECT_EQ (pixelAt (button, 20, 10), c.expected);
        if (c.held)
            pointer.up (button, { 5, 5 });
    }
}

TEST_F (WidgetTest, ButtonImageCoversItsBoundsAndTheCaptionFollowsTheLook)
{
    // A 10 x 20 image, red over green, scaled to cover 40 x 40: it becomes
    // 40 x 80, centred, so the colours meet at the middle row.
    juce::Image image (juce::Image::ARGB, 10, 20, true);
    image.clear ({ 0, 0, 10, 10 }, juce::Colours::red);
    image.clear ({ 0, 10, 10, 10 }, juce::Colours::green);
    SimpleImageButton button (image);
    button.setSize (40, 40);
    // The 40 x 80 image overlaps the 40 px button by 20 px at top and bottom, so rows 0 to 19 show
    // red and rows 20 to 39 green; rows 2 and 37 keep clear of the seam.
    EXPECT_EQ (pixelAt (button, 20, 2), juce::Colour (juce::Colours::red));
    EXPECT_EQ (pixelAt (button, 20, 37), juce::Colour (juce::Colours::green));

    // Caption only: the text-only variants with default (transparent) colours draw nothing.
    SimpleTextButton caption ("WWWW");
    caption.setSize (120, 40);
    // Taken before any colours or font are set on the caption.
    const auto blank = snapshotOf (caption);
    // Counts the pixels exactly equal to the given colour.
    auto countOpaque = [] (const juce::Image& im, juce::Colour colour)
    {
        int n = 0;
        for (int y = 0; y < im.getHeight(); ++y)
            for (int x = 0; x < im.getWidth(); ++x)
                n += im.getPixelAt (x, y) == colour ? 1 : 0;
        return n;
    };
    EXPECT_EQ (countOpaque (blank, juce::Colours::white), 0);

    caption.textColour = juce::Colours::white;
    caption.textColourDown = juce::Colours::red;
    caption.font = juce::Font (20.0f);
    // With a white text colour and a 20 px font, the caption shows more than 20 white pixels.
    EXPECT_GT (countOpaque (snapshotOf (caption), juce::Colours::white), 20);
    // Toggled, the caption is drawn in textColourDown, so the white pixels give way to red.
    caption.toggled = true;
    const auto down = snapshotOf (caption);
    EXPECT_EQ (countOpaque (down, juce::Colours::white), 0);
    EXPECT_GT (countOpaque (down, juce::Colours::red), 20);
}

TEST_F (WidgetTest, TextAlignmentMapsEveryCombination)
{
    struct Case { int horizontal; int vertical; int flags; };
    // Horizontal -1, 0, 1 mean left, centre, right and vertical -1, 0, 1 mean top, centre, bottom;
    // a value outside that range, as in the last case, gives plain centred even though vertical is
    // 1.
    const Case cases[] = {
        { -1, -1, juce::Justification::topLeft },    { 0, -1, juce::Justification::centredTop },
        { 1, -1, juce::Justification::topRight },    { -1, 0, juce::Justification::centredLeft },
        { 0, 0, juce::Justification::centred },      { 1, 0, juce::Justification::centredRight },
        { -1, 1, juce::Justification::bottomLeft },  { 0, 1, juce::Justification::centredBottom },
        { 1, 1, juce::Justification::bottomRight },  { 2, 1, juce::Justification::centred },
    };
    SimpleLabel label ("x");
    for (const auto& c : cases)
    {
        label.setTextAlignment (c.horizontal, c.vertical);
        EXPECT_EQ (label.justification.getFlags(), c.flags) << c.horizontal << ", " << c.vertical;
    }
    // The numbers owners rely on.
    EXPECT_EQ (juce::Justification (juce::Justification::centredRight).getFlags(), 34);
    EXPECT_EQ (juce::Justification (juce::Justification::topLeft).getFlags(), 9);
}

TEST_F (WidgetTest, MultiImageButtonReportsOnPressAndDrawsTheStateTheOwnerChose)
{
    MultiImageButton button ({ solidImage (4, 4, juce::Colours::red), solidImage (4, 4, juce::Colours::blue) });
    button.setBounds (10, 10, 40, 40);
    stage.addAndMakeVisible (button);
    int clicks = 0;
    button.onClick = [&] { ++clicks; };

    // Unlike SimpleImageButton, this one reports on the press.
    pointer.down (button, { 10, 10 });
    EXPECT_EQ (clicks, 1) << "reports on the press";
    pointer.up (button, { 10, 10 });
    EXPECT_EQ (clicks, 1) << "and nothing on the release";
    EXPECT_EQ (button.index, 0) << "the owner chooses the state";

    EXPECT_EQ (pixelAt (button, 20, 20), juce::Colour (juce::Colours::red));
    button.index = 1;
    EXPECT_EQ (pixelAt (button, 20, 20), juce::Colour (juce::Colours::blue));
    // An index with no image draws nothing.
    button.index = 2;
    EXPECT_EQ (pixelAt (button, 20, 20).getAlpha(), 0);
}

TEST_F (WidgetTest, StaticImageIsStretchedOverTheWholeComponent)
{
    // A 2 x 1 image, red on the left and blue on the right.
    juce::Image image (juce::Image::ARGB, 2, 1, true);
    image.setPixelAt (0, 0, juce::Colours::red);
    image.setPixelAt (1, 0, juce::Colours::blue);
    StaticImage picture (image);
    picture.setSize (40, 10);

    // Stretched over 40 x 10, the left half is red and the right half blue; the sample points keep
    // away from the middle, where the two pixels blend.
    EXPECT_EQ (pixelAt (picture, 2, 1), juce::Colour (juce::Colours::red));
    EXPECT_EQ (pixelAt (picture, 37, 8), juce::Colour (juce::Colours::blue));

    // An empty image leaves the component transparent.
    picture.setImage ({});
    EXPECT_EQ (pixelAt (picture, 2, 1).getAlpha(), 0);
}

//==============================================================================
TEST_F (WidgetTest, EditLabelRejectedTextShowsTheLastAcceptedTextAgain)
{
    SimpleEditLabel label;
    label.setBounds (10, 10, 120, 24);
    stage.addAndMakeVisible (label);
    label.setText ("2.50 dB");
    // setText also records the text as the last accepted one.
    EXPECT_EQ (label.lastText, "2.50 dB");

    std::vector<juce::String> offered;
    // Records every text offered, and accepts only digits, dot, minus, space, d and B.
    label.validateText = [&] (const juce::String& t)
    {
        offered.push_back (t);
        return t.containsOnly ("0123456789.- dB");
    };

    auto typeAndReturn = [&] (const juce::String& typed)
    {
        // The single click must leave the editor closed before the double click opens it.
        pointer.click (label, { 60, 12 });
        EXPECT_EQ (label.getCurrentTextEditor(), nullptr) << "a single click does not open the editor";
        pointer.doubleClick (label, { 60, 12 });
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr) << "a double click opens the editor";
        // The typed text is set with a change message, as typing into the editor would send.
        editor->setText (typed, true);
        EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));
        // The editor hands the return key on through a posted message.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return label.getCurrentTextEditor() == nullptr; }));
    };

    // Rejected: the validator saw the text, and both the label and lastText keep the previous
    // value.
    typeAndReturn ("loud");
    EXPECT_EQ (offered, std::vector<juce::String> { "loud" });
    EXPECT_EQ (label.getText(), "2.50 dB");
    EXPECT_EQ (label.lastText, "2.50 dB");

    // Accepted: it becomes the new lastText.
    typeAndReturn ("3.00 dB");
    EXPECT_EQ (label.getText(), "3.00 dB");
    EXPECT_EQ (label.lastText, "3.00 dB");

    typeAndReturn ("x");
    EXPECT_EQ (label.getText(), "3.00 dB") << "the newly accepted text is the one restored";

    // Without a validator every text is accepted.
    label.validateText = nullptr;
    typeAndReturn ("anything");
    EXPECT_EQ (label.getText(), "anything");
    EXPECT_EQ (label.lastText, "anything");
}

TEST_F (WidgetTest, EditLabelDragsItsValueWithoutClamping)
{
    SimpleEditLabel label;
    label.setBounds (10, 10, 120, 24);
    stage.addAndMakeVisible (label);

    double value = 0.95;
    std::vector<double> set;
    label.getDragValue = [&] { return value; };
    label.setDragValue = [&] (double v) { set.push_back (v); };

    pointer.down (label, { 60, 12 });
    // The drag value is read once, at the press.
    EXPECT_EQ (label.valueAtMouseDown, 0.95);
    // Each step is measured from the press and the value at the press: 100 px up over 500 px gives
    // 0.95 + 0.2 = 1.15, and 50 px down from the press gives 0.95 - 0.1 = 0.85.
    pointer.drag (label, { 60, -88 });   // 100 px up over 500 px
    pointer.drag (label, { 60, 62 });    // 50 px down
    pointer.up (label, { 60, 62 });
    ASSERT_EQ (set.size(), 2u);
    EXPECT_NEAR (set[0], 1.15, 1e-12) << "not clamped";
    EXPECT_NEAR (set[1], 0.85, 1e-12);

    set.clear();
    value = 0.0;
    // With Shift held the span is 2000 px, so 100 px up gives 0.0 + 0.05.
    pointer.down (label, { 60, 12 }, juce::ModifierKeys::shiftModifier);
    pointer.drag (label, { 60, -88 }, juce::ModifierKeys::shiftModifier);
    pointer.up (label, { 60, -88 }, juce::ModifierKeys::shiftModifier);
    ASSERT_EQ (set.size(), 1u);
    EXPECT_NEAR (set[0], 0.05, 1e-12) << "2000 px with Shift";
    // The drag does not open the editor.
    EXPECT_EQ (label.getCurrentTextEditor(), nullptr);
}

TEST_F (WidgetTest, EditLabelColoursTheTextAndItsEditor)
{
    SimpleEditLabel label;
    // A new label has a transparent editor background, centred text, editing on double click only,
    // and drops its edits when focus is lost.
    EXPECT_EQ (label.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0x00000000));
    EXPECT_EQ (label.getJustificationType().getFlags(), juce::Justification::centred);
    EXPECT_FALSE (label.isEditableOnSingleClick());
    EXPECT_TRUE (label.isEditableOnDoubleClick());
    EXPECT_TRUE (label.doesLossOfFocusDiscardChanges());

    const juce::Colour c (0x808040c0);
    label.setTextColour (c);
    // setTextColour gives the same colour to the label text and the editor's text, outline,
    // highlight and focused outline.
    for (int id : { (int) juce::Label::textColourId, (int) juce::TextEditor::textColourId, (int) juce::TextEditor::outlineColourId,
                    (int) juce::TextEditor::highlightColourId, (int) juce::TextEditor::focusedOutlineColourId })
        EXPECT_EQ (label.findColour (id), c) << std::hex << id;
    // Each channel x 1/1.4, truncated; alpha kept: 0x80 -> 0x5b, 0x40 -> 0x2d, 0xc0 -> 0x89.
    EXPECT_EQ (label.findColour (juce::CaretComponent::caretColourId), juce::Colour (0x805b2d89));

    label.setTextColour (juce::Colours::white);
    // White: each channel 255 / 1.4 = 182.1, truncated to 0xb6, alpha kept at 0xff.
    EXPECT_EQ (label.findColour (juce::CaretComponent::caretColourId), juce::Colour (0xffb6b6b6));
    EXPECT_EQ (label.findColour (juce::TextEditor::highlightedTextColourId), juce::Colour (0xff000000)) << "white text, black when highlighted";
}

//==============================================================================
TEST_F (WidgetTest, DragBarMovesTheOutermostWindow)
{
    juce::Component panel;
    DragBar bar;
    panel.setBounds (0, 0, 300, 200);
    bar.setBounds (20, 0, 200, 30);
    panel.addAndMakeVisible (bar);
    stage.addAndMakeVisible (panel);

    // The dragger follows the display's pointer for a window (queued events
    // go stale once the window moves), so the pointer is put where each event
    // says it is before the event goes in.
    auto pointerTo = [&] (juce::Point<int> inBar)
    {
        // Moves the system pointer to the point given in the bar's current screen position.
        juce::Desktop::setMousePosition (bar.localPointToGlobal (inBar));
    };
    const auto start = stage.getScreenPosition();
    // The pointer is moved before each event, so both agree on where the pointer is.
    pointerTo ({ 50, 10 });
    pointer.down (bar, { 50, 10 });
    pointerTo ({ 80, 50 });
    pointer.drag (bar, { 80, 50 });
    // The first drag moves 30 right and 40 down from the press at (50, 10), so the window moves by
    // the same amount.
    EXPECT_EQ (stage.getScreenPosition(), start + juce::Point<int> (30, 40));
    // Relative to the moved bar, (70, 20) is 20 right and 10 down from the press point, so the
    // window ends up 50, 50 from where it started.
    pointerTo ({ 70, 20 }); // relative to the moved bar
    pointer.drag (bar, { 70, 20 });
    pointer.up (bar, { 70, 20 });
    EXPECT_EQ (stage.getScreenPosition(), start + juce::Point<int> (50, 50));
    EXPECT_EQ (panel.getPosition(), juce::Point<int> (0, 0)) << "the window moves, not the panel inside it";
}

TEST_F (WidgetTest, DragBarDragsTheTopOfItsHierarchyOrItself)
{
    // Builds an event at the given point with the press position downAt, one click, marked as
    // dragged once the two points differ.
    auto event = [] (juce::Component& c, juce::Point<float> at, juce::Point<float> downAt)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, {}, juce::MouseInputSource::defaultPressure,
                                 juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                                 juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt, now,
                                 1, at != downAt);
    };

    // Three levels, none on the desktop: the outermost one moves.
    juce::Component root, panel;
    DragBar bar;
    root.setBounds (5, 5, 500, 500);
    panel.setBounds (40, 40, 300, 200);
    bar.setBounds (20, 0, 200, 30);
    root.addAndMakeVisible (panel);
    panel.addAndMakeVisible (bar);

    bar.mouseDown (event (bar, { 10, 10 }, { 10, 10 }));
    bar.mouseDrag (event (bar, { 25, 3 }, { 10, 10 }));
    // The drag is 15 right and 7 up from the press, so the root moves from (5, 5) to (20, -2)
    // while the panel and bar keep their places in their parents.
    EXPECT_EQ (root.getPosition(), juce::Point<int> (20, -2));
    EXPECT_EQ (panel.getPosition(), juce::Point<int> (40, 40));
    EXPECT_EQ (bar.getPosition(), juce::Point<int> (20, 0));

    // A bar on its own drags itself.
    DragBar loose;
    loose.setBounds (100, 100, 50, 10);
    loose.mouseDown (event (loose, { 5, 5 }, { 5, 5 }));
    // With no parent, the bar moves itself by the drag: (100, 100) plus (10, 20) gives (110, 120).
    loose.mouseDrag (event (loose, { 15, 25 }, { 5, 5 }));
    EXPECT_EQ (loose.getPosition(), juce::Point<int> (110, 120));
}

//==============================================================================
TEST_F (WidgetTest, EditorLookAndFeelGivesCaptionsTheSansSerifFace)
{
    installEditorLookAndFeel();
    // Installing twice must leave the same state as once.
    installEditorLookAndFeel(); // a second install changes nothing
    {
        // The widgets live in their own block so they are gone before the look and feel is taken
        // away.
        SimpleLabel label ("Gain");
        EXPECT_EQ (label.font.getTypefacePtr()->getName(), "DejaVu Sans");
        SimpleEditLabel edit;
        EXPECT_EQ (edit.getLookAndFeel().getTypefaceForFont (edit.getFont())->getName(), "DejaVu Sans");
    }
    uninstallEditorLookAndFeel();
    // Two uninstalls after two installs still leave the default look and feel as something other
    // than EditorLookAndFeel.
    uninstallEditorLookAndFeel();
    EXPECT_EQ (dynamic_cast<EditorLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

// A few widgets as a panel uses them, painted the way the window paints them.
// Set KARVELL_GUI_SNAPSHOT_DIR to keep the picture for a look.
TEST_F (WidgetTest, PanelOfWidgetsPaints)
{
    installEditorLookAndFeel();
    {
        juce::Component panel;
        panel.setSize (320, 160);
        panel.setOpaque (true);

        // An 8 x 8 image stretched over the whole panel as its background.
        StaticImage background (solidImage (8, 8, juce::Colour (0xff202428)));
        background.setBounds (panel.getLocalBounds());
        FilmStripKnob knob;
        knob.setBounds (10, 10, 80, 80);
        // Frames of 20 x 20 in an 80 x 80 knob; the value 0.5 chooses frame 49.
        knob.setFilmStrip (numberedFilmStrip (20, 20, 1, 99), 1, 99, -1);
        knob.setValue (0.5);
        MultiToggleSwitch toggle ({ { solidImage (40, 64, juce::Colours::red), 1 }, { solidImage (40, 64, juce::Colours::green), 1 },
                                    { solidImage (40, 64, juce::Colours::blue), 1 } });
        toggle.setBounds (110, 10, 40, 64);
        // Index 2 shows the blue image.
        toggle.index = 2;
        SimpleImageButton save (solidImage (80, 28, juce::Colour (0xff404040)), solidImage (80, 28, juce::Colour (0xffc03030)));
        save.setBounds (170, 10, 120, 40);
        save.setText ("SAVE");
        save.textColour = juce::Colours::white;
        save.font = juce::Font (18.0f, juce::Font::bold);
        SimpleEditLabel value;
        value.setBounds (170, 60, 120, 30);
        value.setText ("-12.5 dB");
        value.setTextColour (juce::Colours::orange);
        value.setFont (juce::Font (18.0f));

        // Added in this order so the background is under every other widget.
        for (juce::Component* c : std::initializer_list<juce::Component*> { &background, &knob, &toggle, &save, &value })
            panel.addAndMakeVisible (c);

        const juce::Image shot = snapshotOf (panel);
        if (const char* dir = std::getenv ("KARVELL_GUI_SNAPSHOT_DIR"))
        {
            juce::File file = juce::File (dir).getChildFile ("widgets.png");
            // Deleted first, because a FileOutputStream on an existing file writes after its old
            // contents.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat().writeImageToStream (shot, out);
        }

        // (50, 50) lies inside the knob's drawn frame, so its red channel reads 49.
        EXPECT_EQ (shot.getPixelAt (50, 50).getRed(), 49) << "the knob shows its middle frame";
        // (130, 40) lies inside the switch, which shows its blue position.
        EXPECT_EQ (shot.getPixelAt (130, 40), juce::Colour (juce::Colours::blue));
        int white = 0, orange = 0;
        for (int y = 0; y < shot.getHeight(); ++y)
            for (int x = 0; x < shot.getWidth(); ++x)
            {
                const auto p = shot.getPixelAt (x, y);
                white += p == juce::Colour (juce::Colours::white) ? 1 : 0;
                orange += p == juce::Colour (juce::Colours::orange) ? 1 : 0;
            }
        // White pixels come only from the SAVE caption, and orange ones only from the value text.
        EXPECT_GT (white, 30) << "the caption is drawn";
        EXPECT_GT (orange, 30) << "the value text is drawn";
    }
    // After the block, so every widget made under the look and feel is already gone.
    uninstallEditorLookAndFeel();
}

} // namespace
