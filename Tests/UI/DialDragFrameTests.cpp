// What one frame costs while a large dial is dragged, in the window as the
// editor shows it (the panel scaled to the window): at the default size and
// maximised on a 1920 x 1080 screen. Each drag step must ask for the dial's
// own area to be drawn again and nothing else; the work of drawing that area
// is reported (the goal is 2 ms) and loosely bounded.

#include "Support/PanelFixture.h"
#include "UI/PackImageDecoder.h"
#include "UI/Widgets/ValueReadout.h"
#include "UI/ZoomWindow.h"

#include <algorithm>
#include <cstdio>
#include <time.h>

namespace PanelTest
{
namespace
{
    // Records the areas a top-level component is asked to draw again, where a
    // window would hand them to its peer; draws nothing itself.
    struct RepaintRecorder final : juce::CachedComponentImage
    {
        juce::RectangleList<int> areas;
        bool everything = false;

        void paint (juce::Graphics&) override {}
        bool invalidateAll() override { everything = true; return false; }
        bool invalidate (const juce::Rectangle<int>& area) override { areas.add (area); return false; }
        void releaseResources() override {}
    };

    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    double median (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    }
} // namespace

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool instrumentedBuild = true;
#else
constexpr bool instrumentedBuild = false;
#endif

class DialDragFrame : public ArtPanelFixture, public ::testing::WithParamInterface<int>
{
};

TEST_P (DialDragFrame, RepaintsOnlyTheDialAndDrawsItQuickly)
{
    connect();

    // The window's content at this width, as the editor's window scales it.
    const int width = GetParam();
    const int height = (int) std::lround (width * 890.0 / 624.0);
    ContentZoom zoom (panel.get());
    zoom.setSize (width, height);
    zoom.setVisible (true);
    auto* recorder = new RepaintRecorder();
    zoom.setCachedComponentImage (recorder); // owned by the zoom from here

    auto* dial = at<FilmStripKnob> (89, 333);
    ASSERT_NE (dial, nullptr);
    const auto dialInWindow = zoom.getLocalArea (dial, dial->getLocalBounds());
    // The dial's value readout (on its lower edge) is part of what a drag
    // shows, and may be repainted with it.
    auto dialArea = dialInWindow;
    for (auto* child : panel->getChildren())
        if (dynamic_cast<ValueReadout*> (child) != nullptr && child->getBounds().intersects (dial->getBounds()))
            dialArea = dialArea.getUnion (zoom.getLocalArea (panel.get(), child->getBounds()));
    const auto centre = dial->getLocalBounds().getCentre();

    // In the editor the dial's film strip is whole by now (decoded when the
    // window was idle after its first frame).
    finishPackImage (getImage (LargeDialFilmImage));

    juce::Image frame (juce::Image::RGB, width, height, true);
    std::vector<double> paintMs, stepMs;
    dial->mouseDown (mouseEvent (*dial, centre, centre, 1, false));
    // The first change marks the preset edited: the save button lights up
    // too, once. The frames of the drag that follow are measured.
    dial->mouseDrag (mouseEvent (*dial, centre.translated (0, -1), centre, 1, true));
    settle();
    for (int step = 2; step <= 121; ++step)
    {
        recorder->areas.clear();
        recorder->everything = false;
        // Up and down over most of the range, one pixel a step.
        const int dy = step <= 61 ? -step : step - 122;
        const double cpu0 = threadCpuMs();
        dial->mouseDrag (mouseEvent (*dial, centre.translated (0, dy), centre, 1, true));
        MainComponentProbe::update (*panel); // what the service reports back is applied at once
        const double cpu1 = threadCpuMs();

        ASSERT_FALSE (recorder->everything) << "step " << step;
        ASSERT_FALSE (recorder->areas.isEmpty()) << "step " << step;
        const auto asked = recorder->areas.getBounds();
        // A pixel of rounding around the scaled dial and its readout, no more.
        EXPECT_TRUE (dialArea.expanded (1).contains (asked))
            << "step " << step << ": " << asked.toString() << " outside the dial " << dialArea.toString();

        // The frame as the peer draws it: the asked-for areas only.
        juce::Graphics g (frame);
        g.reduceClipRegion (recorder->areas);
        const double cpu2 = threadCpuMs();
        zoom.paintEntireComponent (g, true);
        const double cpu3 = threadCpuMs();
        paintMs.push_back (cpu3 - cpu2);
        stepMs.push_back (cpu1 - cpu0);
    }
    dial->mouseUp (mouseEvent (*dial, centre, centre, 1, true));
    zoom.setCachedComponentImage (nullptr);
    zoom.removeChildComponent (panel.get());

    std::printf ("[ figures  ] dial drag at %d x %d: repaint of %d x %d px, drawing median %.3f ms (worst %.3f ms), "
                 "drag step with its update median %.3f ms\n",
                 width, height, dialArea.getWidth(), dialArea.getHeight(), median (paintMs),
                 *std::max_element (paintMs.begin(), paintMs.end()), median (stepMs));
    if (! instrumentedBuild)
    {
        EXPECT_LT (median (paintMs), 10.0); // the goal is 2 ms; this only catches a frame gone wrong
    }
}

// The default size, and maximised on 1920 x 1080 (the window keeps the panel's proportions).
INSTANTIATE_TEST_SUITE_P (WindowSizes, DialDragFrame, ::testing::Values (416, 757));

} // namespace PanelTest
