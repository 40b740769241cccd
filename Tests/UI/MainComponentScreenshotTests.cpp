// Paints the panel in each page and state. With KARVELL_PANEL_SHOTS naming a
// folder, the pictures are written there as PNG files to be looked at.

#include "Support/PanelFixture.h"

#include <condition_variable>
#include <mutex>

namespace PanelTest
{

// Fixture for painting the whole panel into images that can be compared pixel by pixel and, if
// asked for, saved to disk.
class PanelScreenshotTest : public ArtPanelFixture
{
protected:
    // Runs the message loop briefly so pending layout and repaints land, snapshots the panel at
    // scale 1, and checks the 624 by 890 size. Only when KARVELL_PANEL_SHOTS holds a folder is the
    // image also written there as name.png. The image is returned either way, so callers can
    // compare pixels.
    juce::Image shoot (const juce::String& name)
    {
        pump (30);
        auto image = panel->createComponentSnapshot (panel->getLocalBounds(), true, 1.0f);
        EXPECT_EQ (image.getWidth(), 624) << name;
        EXPECT_EQ (image.getHeight(), 890) << name;

        const auto folder = juce::SystemStats::getEnvironmentVariable ("KARVELL_PANEL_SHOTS", {});
        if (folder.isNotEmpty())
        {
            const juce::File dir (folder);
            dir.createDirectory();
            const auto file = dir.getChildFile (name + ".png");
            // The old file is removed first because juce::FileOutputStream writes onto the end of
            // an existing file, which would leave the new PNG behind the old bytes.
            file.deleteFile();
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            EXPECT_TRUE (out.openedOk() && png.writeImageToStream (image, out)) << file.getFullPathName();
        }
        return image;
    }

    // The middle of the overlay's box: veiled while the overlay shows.
    static juce::Colour boxCentre (const juce::Image& image) { return image.getPixelAt (312, 400); }
};

TEST_F (PanelScreenshotTest, EveryPageAndState)
{
    const auto notConnected = shoot ("overlay-not-connected");

    connect();
    const auto amp = shoot ("section-amp");
    // While not connected the overlay veils the middle of the box, so that pixel must differ once
    // the unit is connected and the overlay is gone.
    EXPECT_NE (boxCentre (notConnected), boxCentre (amp));

    const std::pair<PanelBlock, const char*> sections[] {
        { PanelBlock::Cabinet, "section-cabinet" }, { PanelBlock::Boost, "section-boost" },
        { PanelBlock::Reverb, "section-reverb" },   { PanelBlock::Echo, "section-echo" },
        { PanelBlock::Gate, "section-gate" },       { PanelBlock::Compressor, "section-compressor" },
        { PanelBlock::Eq, "section-eq" },           { PanelBlock::GlobalSettings, "page-global" },
    };
    for (const auto& [block, name] : sections)
    {
        panel->showSection (block);
        shoot (name);
    }
    panel->showSection (PanelBlock::Eq);
    // A position far past the end of the long page, so the shot shows its bottom part.
    viewport()->setViewPosition (0, 10000);
    shoot ("section-eq-scrolled");
    panel->showSection (PanelBlock::GlobalSettings);
    viewport()->setViewPosition (0, 10000);
    shoot ("page-global-scrolled");

    panel->showFootswitchPage();
    shoot ("page-footswitch");
    panel->toggleAboutPage();
    shoot ("page-about");
    // The second toggle closes the about page again, so the later shots show the panel and its
    // overlay, not that page.
    panel->toggleAboutPage();

    // A backup held at its fourth preset: busy, with the progress bar.
    struct
    {
        // The progress receiver blocks on this gate once progress passes 0.4, which holds the
        // backup part-way so the busy overlay stays up for the shot. The 10 s limit keeps a
        // failing test from hanging.
        std::mutex lock; // guards open
        std::condition_variable opened;
        bool open = false;
    } gate;
    ASSERT_TRUE (service->backup ([&] (double p)
    {
        panel->reportProgress (p);
        if (p > 0.4)
        {
            std::unique_lock<std::mutex> hold (gate.lock);
            gate.opened.wait_for (hold, std::chrono::seconds (10), [&] { return gate.open; });
        }
    }, nullptr).ok);
    // Waiting until the overlay holds the progress makes sure the report has reached the panel
    // before the snapshot is taken.
    ASSERT_TRUE (waitFor ([&] { return overlay()->progress > 0.4; }));
    const auto busy = shoot ("overlay-backup-progress");
    EXPECT_NE (boxCentre (busy), boxCentre (amp));
    {
        // The flag is set under the lock and then notified, so the blocked receiver cannot miss it
        // and is released.
        const std::lock_guard<std::mutex> hold (gate.lock);
        gate.open = true;
    }
    gate.opened.notify_all();
    ASSERT_TRUE (service->waitUntilIdle (10000));

    // Units the service cannot use.
    start (shortTimings());
    // With system 4.1.0 and DSP 4.1.9, the service ends in FirmwareUpdateRequired, as the wait
    // below checks.
    unit.setVersions ({ 4, 1, 0 }, { 4, 1, 9 });
    connection = std::make_unique<UnitConnection> (unit);
    ASSERT_TRUE (service->setProtocol (connection->protocol).ok);
    ASSERT_TRUE (waitFor ([&] { return service->getState() == Service::FirmwareUpdateRequired; }));
    shoot ("overlay-firmware-update-required");

    // Each case calls start again before making a new connection, so a state left over from the
    // previous case does not carry into this shot.
    start (shortTimings());
    unit.setVersions ({ 3, 0, 0 }, { 4, 2, 0 });
    connection = std::make_unique<UnitConnection> (unit);
    ASSERT_TRUE (service->setProtocol (connection->protocol).ok);
    ASSERT_TRUE (waitFor ([&] { return service->getState() == Service::Failed; }));
    shoot ("overlay-error");

    start (shortTimings());
    // After the restart there is no connection, so this shot shows the not-connected overlay with
    // the hint as its second line.
    panel->setNotConnectedHint ("The unit is in use by another program");
    shoot ("overlay-not-connected-hint");
}

} // namespace PanelTest
