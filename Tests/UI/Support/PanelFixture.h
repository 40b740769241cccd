#pragma once

// The main panel over a real editor service and a seeded virtual unit, as the
// application wires them: packet I/O, protocol, service, panel. Tests pump the
// message loop themselves (the test thread is the message thread) and drive
// controls with mouse events the way a person would.

#include "MainComponentProbe.h"
#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "Support/LogCapture.h"
#include "UI/EditorLookAndFeel.h"
#include "UI/ImagePack.h"
#include "UI/MainComponent.h"
#include "UI/OverlayComponent.h"
#include "UI/Widgets/FilmStripKnob.h"
#include "UI/Widgets/MultiImageButton.h"
#include "UI/Widgets/MultiToggleSwitch.h"
#include "UI/Widgets/SimpleEditLabel.h"
#include "UI/Widgets/SimpleImageButton.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <memory>
#include <vector>


namespace PanelTest
{
using namespace KarvellMk2;
using Service = KarvellMk2EditorService;

inline EditorServiceTimings shortTimings()
{
    EditorServiceTimings t;
    t.refreshPauseMs = 1;
    t.reconnectPollMs = 5;
    t.reconnectTimeoutMs = 150;
    t.readyPauseMs = 1;
    return t;
}

// One attached unit the way the application holds it: packet I/O and protocol.
struct UnitConnection
{
    explicit UnitConnection (VirtualUnit& unit)
    {
        Veltrinox::VeltrinoxProtocol::Options options;
        options.stepTimeoutMs = 500;
        options.connectTimeoutMs = 200;
        io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 20);
        protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io, options);
    }

    ~UnitConnection()
    {
        protocol->close();
        protocol.reset();
        io.reset();
    }

    std::unique_ptr<Veltrinox::VeltrinoxUSBPacketIO> io;
    std::shared_ptr<Veltrinox::VeltrinoxProtocol> protocol;
};

// --- Mouse gestures, delivered to the component under a point ---------------------

inline juce::MouseEvent mouseEvent (juce::Component& c, juce::Point<int> at, juce::Point<int> downAt, int clicks, bool dragged,
                                    juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at.toFloat(), mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY, &c, &c, now, downAt.toFloat(), now, clicks, dragged);
}

inline void press (juce::Component& c, juce::Point<int> local)
{
    c.mouseDown (mouseEvent (c, local, local, 1, false));
    c.mouseUp (mouseEvent (c, local, local, 1, false));
}

inline void doubleClick (juce::Component& c, juce::Point<int> local)
{
    press (c, local);
    c.mouseDown (mouseEvent (c, local, local, 2, false));
    c.mouseUp (mouseEvent (c, local, local, 2, false));
    c.mouseDoubleClick (mouseEvent (c, local, local, 2, false));
}

// Press, move by (0, dy) (negative: up) in one drag step, release.
inline void dragVertically (juce::Component& c, juce::Point<int> local, int dy)
{
    c.mouseDown (mouseEvent (c, local, local, 1, false));
    c.mouseDrag (mouseEvent (c, local.translated (0, dy), local, 1, true));
    c.mouseUp (mouseEvent (c, local.translated (0, dy), local, 1, true));
}

// The children of `parent` of a type with exactly these bounds.
template <typename ComponentType>
std::vector<ComponentType*> childrenWithBounds (juce::Component& parent, juce::Rectangle<int> bounds)
{
    std::vector<ComponentType*> found;
    for (auto* child : parent.getChildren())
        if (auto* c = dynamic_cast<ComponentType*> (child); c != nullptr && child->getBounds() == bounds)
            found.push_back (c);
    return found;
}

class PanelFixture : public ::testing::Test
{
protected:
    PanelFixture() { seedVirtualUnit (unit); }

    void SetUp() override
    {
        installEditorLookAndFeel();
        start (shortTimings());
    }

    void TearDown() override
    {
        stop();
        uninstallEditorLookAndFeel();
    }

    // A fresh service and panel (the unit stays as it is).
    void start (const EditorServiceTimings& timings)
    {
        stop();
        service = std::make_unique<Service> (&minimum, timings);
        panel = std::make_unique<MainComponent> (nullptr, service.get());
        panel->setVisible (true);
        pump (20);
    }

    // The application's order: window (panel), service, connection.
    void stop()
    {
        panel.reset();
        if (service != nullptr)
            service->disconnect();
        service.reset();
        connection.reset();
    }

    // Attaches the unit and waits until the refresh and its status report are through.
    void connect()
    {
        connection = std::make_unique<UnitConnection> (unit);
        ASSERT_TRUE (service->setProtocol (connection->protocol).ok);
        ASSERT_TRUE (waitFor ([&] { return service->getState() == Service::Idle && panel->getStatusText().isEmpty(); }));
        settle();
        unit.clearReceivedPackets();
    }

    // Lets queued tasks and the updates they cause run out.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
        {
            service->waitUntilIdle (5000);
            pump (20);
        }
    }

    static void pump (int ms)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    }

    template <typename Predicate>
    static bool waitFor (Predicate condition, int timeoutMs = 5000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            pump (2);
        }
        return true;
    }

    // The topmost component a person would hit at a point of the panel.
    template <typename ComponentType>
    ComponentType* at (juce::Point<int> panelPoint) const
    {
        return dynamic_cast<ComponentType*> (panel->getComponentAt (panelPoint));
    }

    template <typename ComponentType>
    ComponentType* at (int x, int y) const
    {
        return at<ComponentType> ({ x, y });
    }

    // A point of a component in its own coordinates, from a panel point.
    juce::Point<int> local (juce::Component& c, juce::Point<int> panelPoint) const
    {
        return c.getLocalPoint (panel.get(), panelPoint);
    }

    juce::Viewport* viewport() const
    {
        for (auto* child : panel->getChildren())
            if (auto* v = dynamic_cast<juce::Viewport*> (child))
                return v;
        return nullptr;
    }

    juce::Component* sectionPanel() const
    {
        auto* v = viewport();
        return v != nullptr ? v->getViewedComponent() : nullptr;
    }

    OverlayComponent* overlay() const
    {
        for (auto* child : panel->getChildren())
            if (auto* o = dynamic_cast<OverlayComponent*> (child))
                return o;
        return nullptr;
    }

    ParameterInfo infoOf (KarvellMk2ParamID id) const
    {
        ParameterInfo info;
        EXPECT_TRUE (service->getParameterInfo (id, info).ok);
        return info;
    }

    double serviceValue (KarvellMk2ParamID id) const
    {
        ParameterValue v;
        service->getParameterValue (id, v);
        return v.value;
    }

    // Waits until the unit has received this parameter value (the last one sent for the id).
    bool unitReceives (KarvellMk2ParamID id, float value, int timeoutMs = 5000)
    {
        return waitFor ([&]
        {
            for (const auto& [uid, v] : unit.getReceivedParameters())
                if (uid == (uint16_t) id && v == value)
                    return true;
            return false;
        }, timeoutMs);
    }

    std::vector<float> valuesReceivedFor (KarvellMk2ParamID id) const
    {
        std::vector<float> values;
        for (const auto& [uid, v] : unit.getReceivedParameters())
            if (uid == (uint16_t) id)
                values.push_back (v);
        return values;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    LogCapture log;
    VirtualUnit unit;
    Veltrinox::UnitVersionInfo minimum = Service::editorRequiredVersions();
    std::unique_ptr<UnitConnection> connection;
    std::unique_ptr<Service> service;
    std::unique_ptr<MainComponent> panel;
};

// The same with the program's own art loaded, as the editor shows it.
class ArtPanelFixture : public PanelFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (loadEmbeddedImagePack());
        PanelFixture::SetUp();
    }

    void TearDown() override
    {
        PanelFixture::TearDown();
        clearImageTable();
    }
};

} // namespace PanelTest
