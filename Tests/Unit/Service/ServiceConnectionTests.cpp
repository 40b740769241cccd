/*
 * Exercises the editor service's firmware update and how it copes when the virtual unit is
 * unplugged, or its protocol detached, while a task runs. Each test drives a VirtualUnit through
 * the fixture's connect and unitLeft helpers, starts a task on the service, then checks the state,
 * the task's outcome and the log. A firmware update streams the image, enters WaitingForReconnect,
 * and finishes only once a new Connection's protocol is handed to setProtocol. The unplug tests
 * run once per task name, and the last two check that detaching never waits on a task or deadlocks
 * with the unit's own reports.
 */
#include "ServiceFixture.h"

#include <atomic>
#include <functional>

namespace ServiceTest
{

// Connects in SetUp and prepares an archive holding only a 500-byte firmware image; tests that
// expect a reconnect script the unit's restart themselves.
class ServiceFirmwareTest : public ServiceTestBase
{
protected:
    void SetUp() override
    {
        ServiceTestBase::SetUp();
        connect();
        archive.firmwareImage = std::vector<uint8_t> (500, 0x5A);
    }

    // Shared by every startFirmwareUpdate call within one test; its presets stay
    // default-constructed.
    Data::KarvellMk2Archive archive;
};

TEST_F (ServiceFirmwareTest, UpdateWaitsThroughTheRestartAndRefreshesTheNewUnit)
{
    // The unit restarts after receiving 500 firmware bytes, the image's size, and comes back
    // reporting version { 4, 3, 0 }; the version check at the end reads the middle figure, 3.
    unit.restartAfterFirmware (500, { 4, 3, 0 });
    std::vector<double> progress;
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.startFirmwareUpdate (archive, [&] (double p) { progress.push_back (p); }, &outcome).ok);

    ASSERT_TRUE (waitForState (Service::WaitingForReconnect));
    ASSERT_TRUE (unit.waitForReceivedPackets (1)); // the stream went out
    // The unit unplugs itself after the restart, so poll for it for up to 5 seconds instead of
    // sleeping a fixed time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! unit.isUnplugged() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (unit.isUnplugged());

    // The unit left: the application detaches; the update keeps waiting.
    unitLeft();
    // The detach does not drop the state to NotConnected while the update awaits the unit, and by
    // then the whole image and a final progress of 1.0 have been delivered.
    EXPECT_EQ (service.getState(), Service::WaitingForReconnect);
    EXPECT_EQ (unit.getFirmware(), *archive.firmwareImage);
    EXPECT_DOUBLE_EQ (progress.back(), 1.0);

    unit.replug();
    // A fresh Connection stands for the returned unit; passing its protocol to setProtocol is what
    // lets the waiting update go on to refresh the new unit.
    connection = std::make_unique<Connection> (unit, 300);
    ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_TRUE (outcome->getResult().ok);
    ASSERT_TRUE (service.waitUntilIdle (5000));
    EXPECT_EQ (service.getState(), Service::Idle);
    Veltrinox::UnitVersionInfo v;
    // The version info comes from the unit after its restart, hence the 3 scripted above.
    EXPECT_TRUE (service.getVersionInfo (v));
    EXPECT_EQ (v.dspVersion[1], 3);
    EXPECT_TRUE (log.contains ("DEBUG: Waiting for ready"));
    EXPECT_TRUE (log.contains ("DEBUG: Update complete"));
}

TEST_F (ServiceFirmwareTest, NoReconnectTimesOutAndCancellingStopsTheWait)
{
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    // No restart is scripted here, so the unit never leaves or returns and the wait for a
    // reconnect times out, leaving Failed with the timeout as last error.
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_STREQ (outcome->getResult().message, "Timeout waiting for reconnect");
    EXPECT_EQ (service.getState(), Service::Failed);
    EXPECT_EQ (service.getLastError(), "Timeout waiting for reconnect");

    // Failed still lets the update start; this time it is cancelled.
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (waitForState (Service::WaitingForReconnect));
    // Cancelling ends the outcome with "Task cancelled" but leaves the state at
    // WaitingForReconnect and the last error untouched.
    service.cancelAll();
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_STREQ (outcome->getResult().message, "Task cancelled");
    EXPECT_EQ (service.getState(), Service::WaitingForReconnect);
    EXPECT_EQ (service.getLastError(), "Timeout waiting for reconnect"); // no new setError

    // Not awaiting any more: a disconnect is an ordinary one again.
    unitLeft();
    // With no task awaiting the unit any more, the detach produces NotConnected instead of keeping
    // the waiting state.
    EXPECT_EQ (service.getState(), Service::NotConnected);
}

TEST_F (ServiceFirmwareTest, StartRulesAndAFailedStream)
{
    Data::KarvellMk2Archive none;
    // An archive without a firmware image is refused at once, with no outcome.
    EXPECT_STREQ (service.startFirmwareUpdate (none, {}).message, "No firmware image");

    // The third packet the unit receives is NACKed, which fails the stream with the DSP message
    // and leaves the service Failed.
    unit.injectFault (VirtualUnit::Fault::Nack, 3); // second data chunk
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_STREQ (outcome->getResult().message, "Failed to update DSP firmware");
    EXPECT_EQ (service.getState(), Service::Failed);

    // The failed link was cleared for the next attempt (clearError).
    unit.restartAfterFirmware (500, { 4, 2, 0 });
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (waitForState (Service::WaitingForReconnect));
    // While awaiting the reconnect the service counts as busy, so any other task start, a second
    // firmware update included, is refused.
    EXPECT_STREQ (service.saveCurrentPreset().message, "Cannot start task while busy");
    EXPECT_STREQ (service.startFirmwareUpdate (archive, {}).message, "Cannot start task while busy");
}

// Unplugging during each kind of task: no crash, hang or race; the service
// ends NotConnected, the task's outcome arrives, and a new connection works.
struct UnplugCase
{
    // Selects which service call the test makes; compared as a string in the test body.
    const char* task;
    // Number of packets passed to the Unplug fault before the unit disappears.
    int packetsUntilUnplug;
};

class ServiceUnplugTest : public ServiceTestBase, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P (ServiceUnplugTest, UnitLeavingMidTaskIsHandledCleanly)
{
    const auto& c = GetParam();
    const std::string task = c.task;
    KarvellMk2::TaskOutcomePtr outcome;

    // For "refresh" the fault is set before connecting, so the unplug falls inside the refresh
    // that connect runs; connect (false) is used there since that refresh is the task being cut
    // short.
    if (task == "refresh")
    {
        unit.injectFault (VirtualUnit::Fault::Unplug, c.packetsUntilUnplug);
        connect (false);
    }
    else
    {
        connect();
        unit.injectFault (VirtualUnit::Fault::Unplug, c.packetsUntilUnplug);
        Data::KarvellMk2Archive archive;
        archive.presets = { { 1, KarvellMk2::seededPreset (1) }, { 2, KarvellMk2::seededPreset (2) } };
        archive.firmwareImage = std::vector<uint8_t> (300, 1);
        // Starts as a failure so a task name that matches none of the branches fails the
        // assertion.
        Veltrinox::Result r { false, "no task" };
        if (task == "backup") r = service.backup ({}, [] (const Data::KarvellMk2Archive&) {}, &outcome);
        if (task == "restore") r = service.restore (archive, {}, &outcome);
        if (task == "sendCab") r = service.sendCab (Data::defaultCabSamples(), "Cab", &outcome);
        if (task == "saveCurrentPreset") r = service.saveCurrentPreset (&outcome);
        if (task == "presetChange") r = service.requestChangePreset (3, &outcome);
        if (task == "parameter") r = service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.1 }, &outcome);
        if (task == "firmware") r = service.startFirmwareUpdate (archive, {}, &outcome);
        ASSERT_TRUE (r.ok) << task;
    }

    // The application notices the removal at its next poll, some time later.
    std::this_thread::sleep_for (std::chrono::milliseconds (5));
    unitLeft();

    // The firmware task stays WaitingForReconnect after the detach, so waitUntilIdle is not used;
    // its outcome fails once the reconnect wait times out.
    if (task == "firmware")
    {
        // Awaiting the unit's return: the state stays, the wait times out.
        ASSERT_TRUE (outcome->wait (5000));
        EXPECT_TRUE (outcome->getResult().failed());
    }
    else
    {
        ASSERT_TRUE (service.waitUntilIdle (5000)) << task;
        EXPECT_EQ (service.getState(), Service::NotConnected) << task;
    }
    // Stays null for "refresh", where no task was started with an outcome.
    if (outcome != nullptr)
    {
        EXPECT_TRUE (outcome->isFinished());
    }

    // Plugged in again: a fresh refresh ends Idle.
    unit.clearFaults();
    unit.replug();
    connect();
    EXPECT_EQ (service.getState(), Service::Idle) << task;
}

// Each case unplugs after its own packet count; the name generator turns the task string into the
// test's name.
INSTANTIATE_TEST_SUITE_P (Tasks, ServiceUnplugTest, ::testing::Values (
    UnplugCase { "refresh", 4 }, UnplugCase { "backup", 40 }, UnplugCase { "restore", 30 }, UnplugCase { "sendCab", 20 },
    UnplugCase { "saveCurrentPreset", 10 }, UnplugCase { "presetChange", 2 }, UnplugCase { "parameter", 1 },
    UnplugCase { "firmware", 3 }),
    [] (const auto& info) { return std::string (info.param.task); });

TEST_F (ServiceTestBase, DisconnectDuringATaskDoesNotWaitAndTheTaskFailsCleanly)
{
    connect();
    // A 1 ms reply latency stretches the backup so it is still running after the 20 ms sleep.
    unit.setReplyLatency (std::chrono::milliseconds (1));
    KarvellMk2::TaskOutcomePtr outcome;
    // The completion callback fails the test if the backup ever completes.
    ASSERT_TRUE (service.backup ({}, [] (const Data::KarvellMk2Archive&) { FAIL() << "completed"; }, &outcome).ok);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // The unit is still on the bus (a replaced cable, say): nothing fails by
    // itself; the detach alone must end the task.
    const auto before = std::chrono::steady_clock::now();
    unitLeft(); // disconnect, close, destroy the packet I/O: no sleep, no wait for the task
    // The detach returns within 500 ms, without waiting for the running backup.
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (500));
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_TRUE (outcome->getResult().failed());
    EXPECT_EQ (service.getState(), Service::NotConnected); // a stale task does not set Failed
}

// Repeats attach and detach 15 times while a player thread sends status and parameter reports,
// looking for a deadlock between the two.
TEST_F (ServiceTestBase, AttachAndDetachNeverDeadlockWithTheUnitsReports)
{
    for (int round = 0; round < 15; ++round)
    {
        connection = std::make_unique<Connection> (unit, 300);
        std::atomic<bool> stop { false };
        std::thread player ([&]
        {
            for (int i = 0; ! stop; ++i)
            {
                // A 12-byte status whose seventh byte counts up and ninth byte cycles 1, 2, 3.
                unit.sendStatus ({ 0, 0, 0, 0, 0, 0, (uint8_t) i, 0, (uint8_t) (1 + i % 3), 1, 1, 1 });
                unit.sendParameterChanged (KarvellMk2::BoostDrive, (float) (i % 10) / 10.0f);
                if (i % 5 == 0)
                    unit.sendPacket (Code::STATUS, {}); // odd length: ignored
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
        ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
        // Sleeps 0 to 3 ms depending on the round, so the detach lands at different points of the
        // reports' handling.
        std::this_thread::sleep_for (std::chrono::milliseconds (round % 4));
        // Even rounds detach through disconnect, odd rounds through setProtocol (nullptr), so both
        // paths are exercised.
        if (round % 2 == 0)
            service.disconnect();
        else
            service.setProtocol (nullptr);
        stop = true;
        player.join();
        connection.reset();
        EXPECT_EQ (service.getState(), Service::NotConnected);
    }
    EXPECT_TRUE (service.waitUntilIdle (5000));
}

} // namespace ServiceTest
