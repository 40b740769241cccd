// The status overlay over the panel for each state of the service, reached
// for real where the virtual unit can lead the service there, and the about
// page's version text.

#include "Support/PanelFixture.h"

#include "UI/OverlayStatus.h"

#include <condition_variable>
#include <mutex>

namespace PanelTest
{

// Fixture over a live panel and service that checks what the status overlay shows: its two lines,
// the spinner and the progress bar.
class OverlayTest : public PanelFixture
{
protected:
    void expectShown (const char* first, const char* second, bool busy, bool bar)
    {
        auto* o = overlay();
        EXPECT_TRUE (o->isVisible());
        EXPECT_EQ (o->getFirstLine(), juce::String (first));
        EXPECT_EQ (o->getSecondLine(), juce::String (second));
        EXPECT_EQ (o->spinner.isVisible(), busy);
        EXPECT_EQ (o->progressBar.isVisible(), bar);
    }

    void expectHidden()
    {
        auto* o = overlay();
        EXPECT_FALSE (o->isVisible());
        EXPECT_FALSE (o->spinner.isVisible());
        EXPECT_FALSE (o->progressBar.isVisible());
    }
};

TEST_F (OverlayTest, SpinnerAndBarSitUnderTheBox)
{
    auto* o = overlay();
    // The overlay covers the whole panel. The spinner (288 + 48/2 = 312) and the bar (162 + 300/2
    // = 312) are both centred on the panel's 624 width.
    EXPECT_EQ (o->getBounds(), juce::Rectangle<int> (0, 0, 624, 890));
    EXPECT_EQ (o->spinner.getBounds(), juce::Rectangle<int> (288, 446, 48, 48));
    EXPECT_EQ (o->progressBar.getBounds(), juce::Rectangle<int> (162, 421, 300, 10));
}

// Drives the status mapping straight onto a standalone overlay, with no service involved. It
// includes the values 12 and -1, which fall outside the states and must leave everything hidden.
TEST_F (OverlayTest, EveryStateValue)
{
    struct Case
    {
        int state;
        const char* first;
        const char* second;
        bool busy;
        bool bar;
    };
    const Case cases[] {
        { Service::NotConnected, "Not Connected", "", false, false },
        { Service::Idle, "", "", false, false },
        { Service::Busy, "Busy", "", true, false },
        { Service::Refreshing, "Refreshing...", "", true, false },
        { Service::Sending, "Sending...", "", true, false },
        { Service::Receiving, "Receiving...", "", true, false },
        { Service::Restoring, "Sending...", "", true, true },
        { Service::BackingUp, "Receiving...", "", true, true },
        { Service::UpdatingFirmware, "Updating FW...", "", true, true },
        { Service::WaitingForReconnect, "Update Complete", "Please disconnect/reconnect power supply", false, false },
        // The default build has no firmware image: only the file command can send one.
        { Service::FirmwareUpdateRequired, "Firmware update required", "Select 'Update Firmware from File' from the file menu", false, false },
        { Service::Failed, "Error:", "Link lost\nUnplug the unit and plug it in again", false, false },
        { 12, "", "", false, false },
        { -1, "", "", false, false },
    };

    OverlayComponent display;
    display.setBounds (0, 0, 624, 890);
    for (const auto& c : cases)
    {
        // "Link lost" is passed as the last error for every case, but only Failed shows it, as the
        // second line above the way out. A progress of 0.25 is kept only where the bar shows;
        // otherwise the overlay holds -1.
        showOverlayStatus (display, overlayStatusFor (c.state, "Link lost"), 0.25);
        // Visibility follows the first line: a state with an empty first line, such as Idle, hides
        // the overlay.
        const bool shown = juce::String (c.first).isNotEmpty();
        EXPECT_EQ (display.isVisible(), shown) << c.state;
        EXPECT_EQ (display.getFirstLine(), juce::String (c.first)) << c.state;
        EXPECT_EQ (display.getSecondLine(), juce::String (c.second)) << c.state;
        EXPECT_EQ (display.spinner.isVisible(), c.busy) << c.state;
        EXPECT_EQ (display.progressBar.isVisible(), c.bar) << c.state;
        EXPECT_EQ (display.progress, c.bar ? 0.25 : -1.0) << c.state;
    }

    // No last error: "Error:" and the way out.
    showOverlayStatus (display, overlayStatusFor (Service::Failed, {}), 0.0);
    EXPECT_EQ (display.getFirstLine(), "Error:");
    EXPECT_EQ (display.getSecondLine(), "Unplug the unit and plug it in again");

    // A build that carries an image names the command that sends it.
    showOverlayStatus (display, overlayStatusFor (Service::FirmwareUpdateRequired, {}, {}, true), 0.0);
    EXPECT_EQ (display.getSecondLine(), "Select 'Update Firmware' from the file menu");
}

TEST_F (OverlayTest, NotConnectedWithAndWithoutHint)
{
    // Status reaches the panel through the message loop, so each check waits for the text before
    // looking at the overlay.
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText() == "Not Connected"; }));
    expectShown ("Not Connected", "", false, false);

    panel->setNotConnectedHint ("The unit is in use by another program");
    ASSERT_TRUE (waitFor ([&] { return overlay()->getSecondLine().isNotEmpty(); }));
    // The panel's status text joins the state and the hint with a newline, while the overlay
    // splits them into its two lines.
    EXPECT_EQ (panel->getStatusText(), "Not Connected\nThe unit is in use by another program");
    expectShown ("Not Connected", "The unit is in use by another program", false, false);

    // Only "Not Connected" carries it.
    connect();
    // Connected, the overlay is hidden even though a hint is set. After the disconnect the same
    // hint shows again, because it is kept across connections.
    expectHidden();
    service->disconnect();
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText().startsWith ("Not Connected"); }));
    EXPECT_EQ (overlay()->getSecondLine(), "The unit is in use by another program");

    // An empty hint removes the second line again.
    panel->setNotConnectedHint ({});
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText() == "Not Connected"; }));
    expectShown ("Not Connected", "", false, false);
}

// A notice over the idle panel (a demo unit that runs read-only) stays until
// the player clicks it away, and never hides what another state shows.
TEST_F (OverlayTest, IdleNoticeStaysUntilClickedAway)
{
    panel->setIdleNotice ("Demo Unit Read-Only\nIts saved files cannot be read");
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText() == "Not Connected"; }));
    // This press comes while the service is not connected. The notice still appears once the
    // service reaches Idle, so a click during another state does not remove it.
    press (*overlay(), { 312, 445 }); // not the notice's to take away while not connected
    connection = std::make_unique<UnitConnection> (unit);
    ASSERT_TRUE (service->setProtocol (connection->protocol).ok);
    ASSERT_TRUE (waitFor ([&] { return service->getState() == Service::Idle && overlay()->getFirstLine() == "Demo Unit Read-Only"; }));
    expectShown ("Demo Unit Read-Only", "Its saved files cannot be read", false, false);

    // The hit test at the box's point finds the overlay itself, so the notice takes clicks meant
    // for the panel beneath.
    auto* hit = at<OverlayComponent> (312, 445);
    ASSERT_EQ (hit, overlay()) << "the notice covers the panel until it is clicked";
    press (*hit, { 312, 445 });
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText().isEmpty(); }));
    expectHidden();
}

TEST_F (OverlayTest, RefreshShowsTheSpinnerThenIdleHidesEverything)
{
    auto timings = shortTimings();
    // 400 ms of refresh pause keeps the Refreshing state up long enough for the wait below to see
    // it.
    timings.refreshPauseMs = 400; // long enough to look at
    start (timings);

    connection = std::make_unique<UnitConnection> (unit);
    ASSERT_TRUE (service->setProtocol (connection->protocol).ok);
    ASSERT_TRUE (waitFor ([&] { return panel->getStatusText() == "Refreshing..."; }));
    expectShown ("Refreshing...", "", true, false);

    ASSERT_TRUE (waitFor ([&] { return service->getState() == Service::Idle && panel->getStatusText().isEmpty(); }));
    expectHidden();
}

TEST_F (OverlayTest, BulkTasksShowTheirProgress)
{
    connect();

    struct Gate
    {
        std::mutex lock; // guards open
        std::condition_variable opened;
        bool open = false;
    };

    enum class Task { Backup, Restore };
    for (const auto task : { Task::Backup, Task::Restore })
    {
        // The gate is held by a shared pointer captured by value, so each copy of the receiver
        // that a command keeps also keeps its gate alive.
        auto gate = std::make_shared<Gate>();
        // The progress receiver the commands hand over, held at the fourth preset
        // so that the state and the bar can be looked at.
        auto progress = [panelPointer = panel.get(), gate] (double p)
        {
            panelPointer->reportProgress (p);
            if (p > 0.3) // the fourth step: 3/8 of a backup's places 0-7, 3/7 of a restore's 7 entries
            {
                std::unique_lock<std::mutex> hold (gate->lock);
                gate->opened.wait_for (hold, std::chrono::seconds (10), [&] { return gate->open; });
            }
        };

        if (task == Task::Backup)
        {
            ASSERT_TRUE (service->backup (progress, nullptr).ok);
        }
        else
        {
            Veltrinox::VeltrinoxData::KarvellMk2Archive archive;
            // Seven presets, slots 0 to 6 with seeds 1 to 7, so a restore has seven steps.
            for (int n = 0; n < 7; ++n)
                archive.presets.emplace_back (n, seededPreset (n + 1));
            ASSERT_TRUE (service->restore (archive, progress).ok);
        }

        const char* text = task == Task::Backup ? "Receiving..." : "Sending...";
        // The first report above 0.3 is where the receiver blocks: 3/8 = 0.375 for a backup (2/8 =
        // 0.25 passes), and 3/7 ≈ 0.4286 for a restore (2/7 ≈ 0.2857 passes). The exact comparison
        // works because the overlay holds the reported value unchanged.
        const double held = task == Task::Backup ? 3.0 / 8.0 : 3.0 / 7.0;
        const bool reached = waitFor ([&] { return panel->getStatusText() == text && overlay()->progress == held; });
        EXPECT_TRUE (reached) << text;
        // The detailed check runs only when the held state was reached, so one timeout does not
        // add a row of follow-on failures.
        if (reached)
            expectShown (text, "", true, true);

        {
            const std::lock_guard<std::mutex> hold (gate->lock);
            gate->open = true;
        }
        gate->opened.notify_all();
        // After release the command runs to the end, the service returns to idle, and the status
        // text empties, which hides the overlay.
        ASSERT_TRUE (service->waitUntilIdle (10000));
        ASSERT_TRUE (waitFor ([&] { return panel->getStatusText().isEmpty(); }));
        expectHidden();
    }
}

TEST_F (OverlayTest, UnitsTheServiceCannotUse)
{
    struct Case
    {
        // System and DSP version triples given to the virtual unit, and the state and overlay
        // lines each pair must lead to.
        std::array<uint8_t, 3> system;
        std::array<uint8_t, 3> dsp;
        Service::State state;
        const char* first;
        const char* second;
    };
    const Case cases[] {
        { { 4, 1, 0 }, { 4, 1, 9 }, Service::FirmwareUpdateRequired, "Firmware update required", "Select 'Update Firmware from File' from the file menu" },
        { { 3, 0, 0 }, { 4, 2, 0 }, Service::Failed, "Error:", "Connected device is not supported\nUnplug the unit and plug it in again" },
    };

    for (const auto& c : cases)
    {
        // A fresh start per case, so the previous unit's end state cannot satisfy the wait.
        start (shortTimings());
        unit.setVersions (c.system, c.dsp);
        connection = std::make_unique<UnitConnection> (unit);
        ASSERT_TRUE (service->setProtocol (connection->protocol).ok);
        // The wait covers both the service state and the overlay's first line, since the overlay
        // is updated after the state changes.
        ASSERT_TRUE (waitFor ([&] { return service->getState() == c.state && overlay()->getFirstLine() == c.first; })) << c.first;
        expectShown (c.first, c.second, false, false);
    }
}

TEST_F (OverlayTest, AboutTextNamesTheFirmware)
{
    // Before any unit has connected, the firmware line reads "(unknown)".
    const juce::String unknown = "Editor Version: 4.2.0.0\nFirmware Version: (unknown)\n";
    EXPECT_TRUE (waitFor ([&] { return panel->getAboutText() == unknown; }));

    connect();
    EXPECT_TRUE (waitFor ([&] { return panel->getAboutText() == "Editor Version: 4.2.0.0\nFirmware Version: 4.2.0\n"; }))
        << panel->getAboutText();

    // A patch level is shown; a zero build byte is left out.
    start (shortTimings());
    // The firmware version shown comes from the second triple: DSP 4.2.1 appears as "4.2.1", while
    // the system 4.1.0 is not shown.
    unit.setVersions ({ 4, 1, 0 }, { 4, 2, 1 });
    connect();
    EXPECT_TRUE (waitFor ([&] { return panel->getAboutText() == "Editor Version: 4.2.0.0\nFirmware Version: 4.2.1\n"; }))
        << panel->getAboutText();

    // Disconnecting returns the about text to the unknown firmware line.
    service->disconnect();
    EXPECT_TRUE (waitFor ([&] { return panel->getAboutText() == unknown; }));
}

} // namespace PanelTest
