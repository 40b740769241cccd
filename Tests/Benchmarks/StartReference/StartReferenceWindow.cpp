// The yardstick of the start benchmark: the least a program of this framework
// does to show the editor's body art. One document window at the editor's
// default size that decodes the body PNG (embedded, like the editor's pack)
// and paints it scaled to the window, as the editor's panel does. With
// KARVELL_MK2_TRACE_STARTUP set it notes when its first frame was drawn,
// through the same hook as the editor (after the window and all its children
// have painted), so the two are timed alike.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

extern "C" const unsigned char karvellReferenceBodyBegin[];
extern "C" const unsigned char karvellReferenceBodyEnd[];

namespace
{

class BodyView final : public juce::Component
{
public:
    BodyView()
    {
        juce::MemoryInputStream stream (karvellReferenceBodyBegin,
                                        (size_t) (karvellReferenceBodyEnd - karvellReferenceBodyBegin), false);
        body = juce::ImageFileFormat::loadFrom (stream);
        setOpaque (true);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        g.drawImageWithin (body, 0, 0, getWidth(), getHeight(), juce::RectanglePlacement::stretchToFit);
    }

private:
    juce::Image body;
};

class ReferenceWindow final : public juce::DocumentWindow
{
public:
    ReferenceWindow() : juce::DocumentWindow ("Start reference", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentOwned (new BodyView(), false);
        centreWithSize (416, 593);
        setVisible (true);
    }

    void closeButtonPressed() override { juce::JUCEApplication::quit(); }

    void paintOverChildren (juce::Graphics&) override
    {
        if (! firstFrameNoted && std::getenv ("KARVELL_MK2_TRACE_STARTUP") != nullptr)
        {
            firstFrameNoted = true;
            std::printf ("First frame painted at %lld ms (processor %lld ms)\n", (long long) juce::Time::currentTimeMillis(),
                         (long long) (std::clock() * 1000 / CLOCKS_PER_SEC));
            std::fflush (stdout);
        }
    }

private:
    bool firstFrameNoted = false;
};

class ReferenceApplication final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "Start reference"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String&) override { window = std::make_unique<ReferenceWindow>(); }
    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<ReferenceWindow> window;
};

} // namespace

START_JUCE_APPLICATION (ReferenceApplication)
