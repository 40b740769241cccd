/*
 * Tests the zoomable editor window: how it computes maximised bounds, how it opens from stored
 * settings, how resizing affects the maximised state, and how its content keeps its design size
 * while being scaled to the window's width. Each fixture test gets a fresh temporary folder. Its
 * settings file is reopened through openSettings, so what one window writes can be read back by a
 * later PropertiesFile or window. Expected bounds in the window tests are derived from the primary
 * display's user area at run time, so they hold whatever the test machine's screen size.
 */
#include "UI/Support/GuiTestSupport.h"
#include "UI/ZoomWindow.h"

#include <memory>

using namespace KarvellMk2;
using namespace KarvellMk2Test;

namespace
{

// Minimums are three quarters of the default size: 416 × 0.75 = 312, and 593 × 0.75 = 444.75,
// rounded to 445. The maximum checked later, 832 × 1186, is twice the default.
constexpr int defaultWidth = 416, defaultHeight = 593, minimumWidth = 312, minimumHeight = 445;
// Width over height of the default size, about 0.7015. Both the constrainer and maximisedBounds
// are expected to keep it.
constexpr double baseAspect = 416.0 / 593.0;

// Stands in for the main panel: laid out at the design size, with a red
// frame so that its edges show in a picture of the window.
struct DesignSizePanel : juce::Component
{
    // Marked opaque because paint fills every pixel.
    DesignSizePanel()
    {
        setOpaque (true);
        // The design size is one and a half times the default window size: 416 × 1.5 = 624, and
        // 593 × 1.5 = 889.5, which is 890.
        setSize (624, 890);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::darkslategrey);
        g.setColour (juce::Colours::red);
        // A 4-pixel frame, so at the half scale of the minimum size it still covers the window's
        // outermost pixel on every side.
        g.drawRect (getLocalBounds(), 4);
    }
};

// The primary display's user area leaves out taskbars and panels. It is the area the window tests
// expect a window to be centred in, clamped to and maximised over.
juce::Rectangle<int> primaryUserArea()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
}

class ZoomWindowTest : public GuiTest
{
protected:
    void SetUp() override
    {
        // A fresh Uuid in the folder name keeps every test's settings file apart from the others
        // and from the user's.
        folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("karvell-zoomwindow-" + juce::Uuid().toString());
        ASSERT_TRUE (folder.createDirectory());
        // Only the path is chosen here. The file exists only once a PropertiesFile saves to it.
        settingsFile = folder.getChildFile ("Karvell Mk2 Editor.settings");
    }

    void TearDown() override { folder.deleteRecursively(); }

    // Each call builds a new PropertiesFile on the same path, so it reads whatever an earlier one
    // saved. XML storage is what lets the restart test parse the VALUE elements directly.
    std::unique_ptr<juce::PropertiesFile> openSettings() const
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Karvell Mk2 Editor";
        options.filenameSuffix = "settings";
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return std::make_unique<juce::PropertiesFile> (settingsFile, options);
    }

    // The settings pointer may be null, which the tests use for a window that stores nothing.
    // panelOut hands back the panel so tests can check its bounds and transform. The window is
    // shown before it is returned, so it has a peer for the close test.
    std::unique_ptr<ZoomWindow> openWindow (juce::PropertiesFile* settings, DesignSizePanel** panelOut = nullptr)
    {
        auto* panel = new DesignSizePanel();
        if (panelOut != nullptr)
            *panelOut = panel;
        auto window = std::make_unique<ZoomWindow> ("Karvell Mk2 Editor", settings, panel, juce::Colour (0xff000000),
                                                    defaultWidth, defaultHeight, minimumWidth, minimumHeight);
        window->setVisible (true);
        return window;
    }

    // Expected maximised bounds come from the same static function and the live primary user area.
    // The window tests check that the window uses this rule, not fixed numbers.
    static juce::Rectangle<int> expectedMaximised (juce::Rectangle<int> from)
    {
        const auto area = primaryUserArea();
        return ZoomWindow::maximisedBounds (area, from, baseAspect, (double) area.getWidth() / area.getHeight());
    }

    juce::File folder, settingsFile;
};

//==============================================================================
TEST_F (ZoomWindowTest, MaximisedBoundsFillTheUserAreaInTheWindowsAspect)
{
    struct Case
    {
        const char* what;
        juce::Rectangle<int> userArea, current, expected;
    };
    // Worked numbers: 1040 × 416 / 593 ≈ 729.6 gives width 729. Near the right edge, x becomes
    // 1920 - 729 = 1191. A 1010-high area gives 708. On a portrait screen the width is limited
    // instead: 600 × 593 / 416 ≈ 855.3 gives 855. On the left display, -300 + 718 passes its right
    // edge at 0, so x becomes -718.
    const Case cases[] = {
        { "landscape screen, from (100, 100)", { 0, 0, 1920, 1040 }, { 100, 100, 416, 593 }, { 100, 0, 729, 1040 } },
        { "landscape screen, near the right edge", { 0, 0, 1920, 1040 }, { 1500, 50, 416, 593 }, { 1191, 0, 729, 1040 } },
        { "landscape screen, above and left of it", { 0, 0, 1920, 1040 }, { -300, -20, 416, 593 }, { 0, 0, 729, 1040 } },
        { "panel along the top", { 0, 30, 1920, 1010 }, { 100, 100, 416, 593 }, { 100, 30, 708, 1010 } },
        { "portrait screen narrower than the window's aspect", { 0, 0, 600, 1200 }, { 100, 100, 416, 593 }, { 0, 100, 600, 855 } },
        // Displays beside the main one: the window stays on the display it is on.
        { "display right of the main one", { 1920, 0, 1280, 1024 }, { 2000, 100, 416, 593 }, { 2000, 0, 718, 1024 } },
        { "near that display's right edge", { 1920, 0, 1280, 1024 }, { 2900, 100, 416, 593 }, { 2482, 0, 718, 1024 } },
        { "display left of the main one", { -1280, 0, 1280, 1024 }, { -300, 50, 416, 593 }, { -718, 0, 718, 1024 } },
        { "display below the main one", { 0, 1080, 1920, 1040 }, { 100, 1200, 416, 593 }, { 100, 1080, 729, 1040 } },
    };
    for (const auto& c : cases)
    {
        // Each case's own screen aspect is passed, so portrait and landscape areas take different
        // branches.
        const double screenAspect = (double) c.userArea.getWidth() / c.userArea.getHeight();
        EXPECT_EQ (ZoomWindow::maximisedBounds (c.userArea, c.current, baseAspect, screenAspect), c.expected) << c.what;
    }
}

TEST_F (ZoomWindowTest, FirstStartOpensCentredAtTheDefaultSizeWithItsLimits)
{
    const auto area = primaryUserArea();
    auto settings = openSettings(); // no keys yet

    // The same expectations must hold with no settings object and with one that has no keys.
    for (juce::PropertiesFile* source : { (juce::PropertiesFile*) nullptr, settings.get() })
    {
        SCOPED_TRACE (source == nullptr ? "no settings file" : "empty settings file");
        DesignSizePanel* panel = nullptr;
        auto window = openWindow (source, &panel);

        // Half of 593 is 296.5, and the expected top edge uses 296.
        EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (area.getCentreX() - 208, area.getCentreY() - 296, 416, 593));
        EXPECT_FALSE (window->isMaximisedState());
        EXPECT_FALSE (window->isUsingNativeTitleBar());

        auto* constrainer = window->getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_EQ (constrainer->getMinimumWidth(), 312);
        EXPECT_EQ (constrainer->getMinimumHeight(), 445);
        // The maximum is twice the default size, capped to the user area on smaller screens.
        EXPECT_EQ (constrainer->getMaximumWidth(), area.getWidth() >= 832 ? 832 : area.getWidth());
        EXPECT_EQ (constrainer->getMaximumHeight(), area.getHeight() >= 1186 ? 1186 : area.getHeight());
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), baseAspect);

        // The panel keeps its design size and is scaled down to the window.
        EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 624, 890));
        // 416 / 624 ≈ 0.667: the panel is scaled down by width to fit the default window.
        EXPECT_FLOAT_EQ (panel->getTransform().mat00, (float) (416.0 / 624.0));
        EXPECT_EQ (panel->getParentComponent(), window->getContentComponent());
    }
    // Even with a settings object, nothing is saved here, because windows are only opened and
    // destroyed.
    EXPECT_FALSE (settingsFile.existsAsFile()) << "nothing written until a window closes with settings";
}

TEST_F (ZoomWindowTest, StoredPositionOfMinusOneHundredCentresAtTheStoredSize)
{
    const auto area = primaryUserArea();
    struct Case { int x, y; juce::Rectangle<int> expected; };
    // -100 in either coordinate means "centre at the stored size", while -99 is kept as a
    // position. 500 × 713 centres with offsets 250 and 356 (half of 713 is 356.5). Bounds far
    // off-screen are expected flush with the area's bottom-right corner.
    const Case cases[] = {
        { -100, 300, { area.getCentreX() - 250, area.getCentreY() - 356, 500, 713 } },
        { 300, -100, { area.getCentreX() - 250, area.getCentreY() - 356, 500, 713 } },
        { -99, 300, { -99, 300, 500, 713 } },
        { 3000, 2000, { area.getRight() - 500, area.getBottom() - 713, 500, 713 } }, // off-screen: brought onto the display
    };
    for (const auto& c : cases)
    {
        auto settings = openSettings();
        settings->setValue ("windowX", c.x);
        settings->setValue ("windowY", c.y);
        settings->setValue ("windowWidth", 500);
        settings->setValue ("windowHeight", 713);
        auto window = openWindow (settings.get());
        EXPECT_EQ (window->getBounds(), c.expected) << c.x << ", " << c.y;
    }
}

TEST_F (ZoomWindowTest, BoundsAndMaximisedStateSurviveARestart)
{
    const juce::Rectangle<int> normal (200, 150, 500, 713);
    // Computed from the normal bounds before the window opens, since maximising keeps the window's
    // place where it fits.
    const auto maximised = expectedMaximised (normal);

    {
        auto settings = openSettings();
        auto window = openWindow (settings.get());
        window->setBounds (normal); // as the user left it
        // The window must first hold the normal bounds, because toggleMaximise records them as the
        // bounds before maximising.
        window->toggleMaximise();
        EXPECT_TRUE (window->isMaximisedState());
        EXPECT_EQ (window->getBounds(), maximised);
        window.reset();
        // settings go out of scope here and write the file
    }

    ASSERT_TRUE (settingsFile.existsAsFile());
    {
        const auto xml = juce::XmlDocument::parse (settingsFile);
        ASSERT_NE (xml, nullptr);
        juce::StringArray keys;
        for (auto* value : xml->getChildWithTagNameIterator ("VALUE"))
            keys.add (value->getStringAttribute ("name"));
        // A case-sensitive sort, so the joined list has one fixed order to compare with.
        keys.sort (false);
        EXPECT_EQ (keys.joinIntoString (","),
                   "boundsBeforeMaximize_h,boundsBeforeMaximize_w,boundsBeforeMaximize_x,boundsBeforeMaximize_y,"
                   "isMaximized,windowHeight,windowWidth,windowX,windowY");
    }

    auto settings = openSettings();
    // While maximised, the window* keys hold the maximised bounds. The boundsBeforeMaximize_* keys
    // hold the bounds to return to.
    EXPECT_EQ (settings->getIntValue ("windowX"), maximised.getX());
    EXPECT_EQ (settings->getIntValue ("windowY"), maximised.getY());
    EXPECT_EQ (settings->getIntValue ("windowWidth"), maximised.getWidth());
    EXPECT_EQ (settings->getIntValue ("windowHeight"), maximised.getHeight());
    EXPECT_EQ (settings->getIntValue ("isMaximized"), 1);
    EXPECT_EQ (settings->getIntValue ("boundsBeforeMaximize_x"), 200);
    EXPECT_EQ (settings->getIntValue ("boundsBeforeMaximize_y"), 150);
    EXPECT_EQ (settings->getIntValue ("boundsBeforeMaximize_w"), 500);
    EXPECT_EQ (settings->getIntValue ("boundsBeforeMaximize_h"), 713);

    auto window = openWindow (settings.get());
    EXPECT_EQ (window->getBounds(), maximised) << "reopens maximised";
    EXPECT_TRUE (window->isMaximisedState());
    // The first toggle after reopening must restore boundsBeforeMaximize, not re-maximise.
    window->toggleMaximise();
    EXPECT_EQ (window->getBounds(), normal) << "the first toggle returns to the bounds from before";
    EXPECT_FALSE (window->isMaximisedState());

    // Destroying the window stores its bounds once more, now the normal ones with isMaximized 0.
    window.reset();
    EXPECT_EQ (settings->getIntValue ("windowX"), 200);
    EXPECT_EQ (settings->getIntValue ("windowHeight"), 713);
    EXPECT_EQ (settings->getIntValue ("isMaximized"), 0);
}

TEST_F (ZoomWindowTest, ResizingWhileMaximisedLeavesTheMaximisedState)
{
    auto window = openWindow (nullptr);
    const auto normal = window->getBounds();
    window->toggleMaximise();
    const auto maximised = window->getBounds();
    ASSERT_TRUE (window->isMaximisedState());
    ASSERT_EQ (maximised, expectedMaximised (normal));

    // Drag the corner resizer up and left, as the user would.
    juce::ResizableCornerComponent* corner = nullptr;
    // Every child is scanned, and the last ResizableCornerComponent found is the one used.
    for (auto* child : window->getChildren())
        if (auto* c = dynamic_cast<juce::ResizableCornerComponent*> (child))
            corner = c;
    ASSERT_NE (corner, nullptr);
    ASSERT_TRUE (corner->isVisible());

    PointerDriver pointer (*window);
    // The grip point is 4 pixels inside the corner's bottom-right, so the press lands on the
    // resizer.
    const juce::Point<int> grip (corner->getWidth() - 4, corner->getHeight() - 4);
    pointer.down (*corner, grip);
    pointer.drag (*corner, grip.translated (-100, -100));
    pointer.up (*corner, grip.translated (-100, -100));

    const auto resized = window->getBounds();
    EXPECT_LT (resized.getHeight(), maximised.getHeight());
    // The constrainer keeps the aspect, so within rounding the dragged size stays at baseAspect.
    EXPECT_NEAR ((double) resized.getWidth() / resized.getHeight(), baseAspect, 0.01) << "the aspect ratio holds";
    EXPECT_FALSE (window->isMaximisedState());

    window->toggleMaximise();
    EXPECT_TRUE (window->isMaximisedState()) << "the next toggle maximises again";
    EXPECT_EQ (window->getBounds(), expectedMaximised (resized));
    // After the drag the window is no longer maximised, so the next toggle records the dragged
    // size as the one to return to.
    EXPECT_EQ (window->getBoundsBeforeMaximize().height, resized.getHeight());

    // A size set from outside counts the same as the corner.
    window->setBounds (10, 10, 416, 593);
    EXPECT_FALSE (window->isMaximisedState());
}

TEST_F (ZoomWindowTest, MinimumSizeShowsTheWholePanelAtHalfScale)
{
    DesignSizePanel* panel = nullptr;
    auto window = openWindow (nullptr, &panel);
    window->setSize (minimumWidth, minimumHeight);

    // 312 / 624 and 445 / 890 are both exactly 0.5, so width and height scale alike.
    EXPECT_FLOAT_EQ (panel->getTransform().mat00, 0.5f);
    EXPECT_FLOAT_EQ (panel->getTransform().mat11, 0.5f);
    EXPECT_EQ (window->getLocalArea (panel, panel->getLocalBounds()), juce::Rectangle<int> (0, 0, 312, 445));

    // Seen as a picture: the panel's frame runs along all four window edges
    // (the bottom-right corner holds the resize grip).
    const auto shot = snapshotOf (*window);
    // Four corners and the two edges beside the grip. (311, 400) and (270, 444) stay clear of the
    // resize grip in the bottom-right corner.
    for (auto edge : { juce::Point<int> (0, 0), juce::Point<int> (311, 0), juce::Point<int> (0, 444), juce::Point<int> (311, 400),
                       juce::Point<int> (270, 444) })
        EXPECT_EQ (shot.getPixelAt (edge.x, edge.y), juce::Colour (juce::Colours::red)) << edge.toString();
    // The window centre, (156, 222), must show the panel's fill, not its frame.
    EXPECT_EQ (shot.getPixelAt (156, 222), juce::Colour (juce::Colours::darkslategrey));
    // The picture is written out only when the environment variable names a folder. Any old file
    // is deleted first.
    if (const char* dir = std::getenv ("KARVELL_GUI_SNAPSHOT_DIR"))
    {
        const auto file = juce::File (dir).getChildFile ("zoomwindow-minimum.png");
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat().writeImageToStream (shot, out);
    }

    // And at the maximum the panel grows with the window.
    window->setSize (832, 1186);
    // 832 / 624 ≈ 1.333: the panel is scaled up past its design size at the maximum.
    EXPECT_FLOAT_EQ (panel->getTransform().mat00, (float) (832.0 / 624.0));
}

TEST_F (ZoomWindowTest, ContentZoomScalesByWidthAndSurvivesAZeroWidth)
{
    juce::Component scaled;
    scaled.setSize (624, 890);
    {
        ContentZoom zoom (&scaled);
        EXPECT_EQ (zoom.getBounds(), juce::Rectangle<int> (0, 0, 624, 890));
        EXPECT_EQ (scaled.getParentComponent(), &zoom);
        EXPECT_TRUE (scaled.isVisible());

        // 936 / 624 = 1.5. Only the width sets the scale.
        zoom.setSize (936, 100); // the height does not matter
        EXPECT_FLOAT_EQ (scaled.getTransform().mat00, 1.5f);
        zoom.setSize (0, 0);
        // A zero width must still leave an invertible transform, since a scale of 0 would make the
        // transform singular.
        EXPECT_FALSE (scaled.getTransform().isSingularity());
    }
}

} // namespace

TEST_F (ZoomWindowTest, BoundsAreStoredAsSoonAsTheWindowMovesOrResizes)
{
    auto settings = openSettings();
    auto window = openWindow (settings.get());
    // The key is absent, not merely 0, after just opening and showing the window.
    EXPECT_FALSE (settings->containsKey ("windowX")) << "opening alone stores nothing";

    // Moved and resized by the player: kept at once, with the window still open.
    window->setBounds (321, 123, 500, 713);
    EXPECT_EQ (settings->getIntValue ("windowX"), 321);
    EXPECT_EQ (settings->getIntValue ("windowY"), 123);
    EXPECT_EQ (settings->getIntValue ("windowWidth"), 500);
    EXPECT_EQ (settings->getIntValue ("windowHeight"), 713);
    // The default of -1 shows whether the key was written at all. It must read 0.
    EXPECT_EQ (settings->getIntValue ("isMaximized", -1), 0);

    window->toggleMaximise();
    EXPECT_EQ (settings->getIntValue ("isMaximized"), 1);
    EXPECT_EQ (settings->getIntValue ("boundsBeforeMaximize_x"), 321);
    // Once maximised, windowHeight already holds the maximised height while the window is still
    // open.
    EXPECT_EQ (settings->getIntValue ("windowHeight"), window->getHeight());
}

TEST_F (ZoomWindowTest, WindowStoredOnAnUnpluggedMonitorReopensOnTheDisplay)
{
    const auto area = primaryUserArea();
    struct Case
    {
        const char* what;
        juce::Rectangle<int> stored;
        juce::Rectangle<int> expected;
    };
    // Only stored bounds off the display move: the right one is pulled in to area.getRight() -
    // 500, and the high ones down to the area's top. Bounds partly off the left with the title bar
    // still visible stay as stored.
    const Case cases[] = {
        { "a monitor right of this one", { area.getRight() + 400, 200, 500, 713 }, { area.getRight() - 500, 200, 500, 713 } },
        { "a monitor above this one", { 300, area.getY() - 900, 500, 713 }, { 300, area.getY(), 500, 713 } },
        { "title bar just above the top", { 300, area.getY() - 40, 500, 713 }, { 300, area.getY(), 500, 713 } },
        { "partly off the left, title bar showing", { area.getX() - 200, 100, 500, 713 }, { area.getX() - 200, 100, 500, 713 } },
    };
    for (const auto& c : cases)
    {
        auto settings = openSettings();
        settings->setValue ("windowX", c.stored.getX());
        settings->setValue ("windowY", c.stored.getY());
        settings->setValue ("windowWidth", c.stored.getWidth());
        settings->setValue ("windowHeight", c.stored.getHeight());
        auto window = openWindow (settings.get());
        EXPECT_EQ (window->getBounds(), c.expected) << c.what;
    }
}

TEST_F (ZoomWindowTest, WindowStoredMaximisedOnAnUnpluggedMonitorReopensMaximisedHere)
{
    const auto area = primaryUserArea();
    auto settings = openSettings();
    // Maximised on a monitor right of this one, normal bounds there too.
    settings->setValue ("windowX", area.getRight() + 100);
    settings->setValue ("windowY", 0);
    settings->setValue ("windowWidth", 900);
    settings->setValue ("windowHeight", 1283);
    settings->setValue ("isMaximized", 1);
    settings->setValue ("boundsBeforeMaximize_x", area.getRight() + 300);
    settings->setValue ("boundsBeforeMaximize_y", 100);
    settings->setValue ("boundsBeforeMaximize_w", 500);
    settings->setValue ("boundsBeforeMaximize_h", 713);

    auto window = openWindow (settings.get());
    EXPECT_TRUE (window->isMaximisedState());
    const auto bounds = window->getBounds();
    // The maximised bounds are worked out on this display, not on the one the stored bounds came
    // from.
    EXPECT_TRUE (area.contains (bounds)) << bounds.toString();
    EXPECT_EQ (bounds, expectedMaximised ({ area.getRight() + 100, 0, 900, 1283 }));

    // Leaving the maximised state lands on this display too, at the stored size.
    window->toggleMaximise();
    // The stored normal bounds, 300 past the right edge, are pulled in to area.getRight() - 500
    // and keep y 100 and their size.
    EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (area.getRight() - 500, 100, 500, 713));
}

TEST_F (ZoomWindowTest, WindowManagersCloseIsTheCloseRequest)
{
    auto window = openWindow (nullptr);
    int requests = 0;
    // The lambda counts calls, so exactly one request per close is checked.
    window->onCloseRequest = [&] { ++requests; };
    ASSERT_NE (window->getPeer(), nullptr);
    window->getPeer()->handleUserClosingWindow(); // what the peer does with WM_DELETE_WINDOW
    EXPECT_EQ (requests, 1);
    // The window stays on the desktop: whoever handles onCloseRequest decides what closing means.
    EXPECT_TRUE (window->isOnDesktop()) << "the window itself decides nothing";
}
