#pragma once

// Shared helpers of the GUI tests: a fixture that brings the framework up,
// solid-colour images and PNG blobs, a top-level stage that puts widgets on
// screen, and a driver that feeds mouse gestures through the window's peer
// (the same path a real pointer takes, in-process).

#include "UI/Support/XServerAtoms.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

namespace KarvellMk2Test
{

class GuiTest : public ::testing::Test
{
protected:
    // Before the framework opens its own connection to the display.
    struct DisplayReady
    {
        DisplayReady() { internWindowManagerAtoms(); }
    } displayReady;
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
};

inline juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

inline std::vector<uint8_t> pngBytes (const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat png;
    const bool written = png.writeImageToStream (image, out);
    EXPECT_TRUE (written);
    const auto* data = static_cast<const uint8_t*> (out.getData());
    return { data, data + out.getDataSize() };
}

// The component as it would appear on screen, at 1:1.
inline juce::Image snapshotOf (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline juce::Colour pixelAt (juce::Component& component, int x, int y)
{
    return snapshotOf (component).getPixelAt (x, y);
}

// Runs the message loop until done() holds or the time-out passes.
template <typename Predicate>
bool pumpMessagesUntil (Predicate done, int timeoutMs = 3000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

// A plain top-level window on the desktop that holds the widgets under test.
class Stage : public juce::Component
{
public:
    explicit Stage (int width = 400, int height = 300)
    {
        setOpaque (true);
        setBounds (50, 50, width, height);
        addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        setVisible (true);
    }

    ~Stage() override
    {
        removeFromDesktop();
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
    }
};

// Sends pointer events to the peer of a top-level component. Positions are
// given in a target component's coordinates and may lie outside it. Every
// press starts a second after the last one, so presses only form a double
// click when asked to.
class PointerDriver
{
public:
    explicit PointerDriver (juce::Component& topLevel,
                            juce::MouseInputSource::InputSourceType type = juce::MouseInputSource::InputSourceType::mouse)
        : top (topLevel), sourceType (type)
    {
    }

    ~PointerDriver()
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); // no key left held for the next test
    }

    PointerDriver (const PointerDriver&) = delete;
    PointerDriver& operator= (const PointerDriver&) = delete;

    // The pointer arrives, then presses, as it does on a real display.
    void down (juce::Component& target, juce::Point<int> local, juce::ModifierKeys::Flags extra = juce::ModifierKeys::noModifiers)
    {
        time += 1000;
        send (target, local, juce::ModifierKeys (extra));
        time += 10;
        send (target, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra));
    }

    void drag (juce::Component& target, juce::Point<int> local, juce::ModifierKeys::Flags extra = juce::ModifierKeys::noModifiers)
    {
        time += 10;
        send (target, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | extra));
    }

    void up (juce::Component& target, juce::Point<int> local, juce::ModifierKeys::Flags extra = juce::ModifierKeys::noModifiers)
    {
        time += 10;
        send (target, local, juce::ModifierKeys (extra));
    }

    void click (juce::Component& target, juce::Point<int> local)
    {
        down (target, local);
        up (target, local);
    }

    void doubleClick (juce::Component& target, juce::Point<int> local)
    {
        down (target, local);
        up (target, local);
        time += 50;
        send (target, local, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
        up (target, local);
    }

private:
    void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
    {
        auto* peer = top.getPeer();
        ASSERT_NE (peer, nullptr) << "the stage is not on the desktop";
        const auto inPeer = top.getLocalPoint (&target, local).toFloat();
        // Keyboard modifiers reach components through the global state, which
        // the window system updates from each event before dispatching it.
        juce::ModifierKeys::currentModifiers = mods;
        peer->handleMouseEvent (sourceType, inPeer, mods, juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, time);
    }

    juce::Component& top;
    juce::MouseInputSource::InputSourceType sourceType;
    juce::int64 time = juce::Time::currentTimeMillis();
};

} // namespace KarvellMk2Test
