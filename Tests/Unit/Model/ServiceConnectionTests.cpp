#include "ServiceFixture.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <string>
#include <thread>

namespace ServiceTest
{

class ServiceFirmwareTest : public ServiceTestBase
{
protected:
    void SetUp() override
    {
        ServiceTestBase::SetUp();
        connect();
        archive.firmwareImage = std::vector<uint8_t> (500, 0x5A);
    }

    Data::KarvellMk2Archive archive;
};

TEST_F (ServiceFirmwareTest, UpdateWaitsThroughTheRestartAndRefreshesTheNewUnit)
{
    unit.restartAfterFirmware (500, { 4, 3, 0 });
    std::vector<double> progress;
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.startFirmwareUpdate (archive, [&] (double p) { progress.push_back (p); }, &outcome).ok);

    ASSERT_TRUE (waitForState (Service::WaitingForReconnect));
    ASSERT_TRUE (unit.waitForReceivedPackets (1)); // the stream went out
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    while (! unit.isUnplugged() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    ASSERT_TRUE (unit.isUnplugged());

    // The unit left: the application detaches; the update keeps waiting.
    unitLeft();
    EXPECT_EQ (service.getState(), Service::WaitingForReconnect);
    EXPECT_EQ (unit.getFirmware(), *archive.firmwareImage);
    EXPECT_DOUBLE_EQ (progress.back(), 1.0);

    unit.replug();
    connection = std::make_unique<Connection> (unit, 300);
    ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_TRUE (outcome->getResult().ok);
    ASSERT_TRUE (service.waitUntilIdle (5000));
    EXPECT_EQ (service.getState(), Service::Idle);
    Veltrinox::UnitVersionInfo v;
    EXPECT_TRUE (service.getVersionInfo (v));
    EXPECT_EQ (v.dspVersion[1], 3);
    EXPECT_TRUE (log.contains ("DEBUG: Waiting for ready"));
    EXPECT_TRUE (log.contains ("DEBUG: Update complete"));
}

TEST_F (ServiceFirmwareTest, NoReconnectTimesOutAndCancellingStopsTheWait)
{
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_STREQ (outcome->getResult().message, "Timeout waiting for reconnect");
    EXPECT_EQ (service.getState(), Service::Failed);
    EXPECT_EQ (service.getLastError(), "Timeout waiting for reconnect");

    // Failed still lets the update start; this time it is cancelled.
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (waitForState (Service::WaitingForReconnect));
    service.cancelAll();
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_STREQ (outcome->getResult().message, "Task cancelled");
    EXPECT_EQ (service.getState(), Service::WaitingForReconnect);
    EXPECT_EQ (service.getLastError(), "Timeout waiting for reconnect"); // no new setError

    // Not awaiting any more: a disconnect is an ordinary one again.
    unitLeft();
    EXPECT_EQ (service.getState(), Service::NotConnected);
}

TEST_F (ServiceFirmwareTest, StartRulesAndAFailedStream)
{
    Data::KarvellMk2Archive none;
    EXPECT_STREQ (service.startFirmwareUpdate (none, {}).message, "No firmware image");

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
    EXPECT_STREQ (service.saveCurrentPreset().message, "Cannot start task while busy");
    EXPECT_STREQ (service.startFirmwareUpdate (archive, {}).message, "Cannot start task while busy");
}

// Unplugging during each kind of task: no crash, hang or race; the service
// ends NotConnected, the task's outcome arrives, and a new connection works.
struct UnplugCase
{
    const char* task;
    int packetsUntilUnplug;
};

// Readable test names (the default prints the case's bytes).
void PrintTo (const UnplugCase& c, std::ostream* os)
{
    *os << c.task << " unplugged after " << c.packetsUntilUnplug << " packets";
}

class ServiceUnplugTest : public ServiceTestBase, public ::testing::WithParamInterface<UnplugCase> {};

TEST_P (ServiceUnplugTest, UnitLeavingMidTaskIsHandledCleanly)
{
    const auto& c = GetParam();
    const std::string task = c.task;
    KarvellMk2::TaskOutcomePtr outcome;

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

INSTANTIATE_TEST_SUITE_P (Tasks, ServiceUnplugTest, ::testing::Values (
    UnplugCase { "refresh", 4 }, UnplugCase { "backup", 40 }, UnplugCase { "restore", 30 }, UnplugCase { "sendCab", 20 },
    UnplugCase { "saveCurrentPreset", 10 }, UnplugCase { "presetChange", 2 }, UnplugCase { "parameter", 1 },
    UnplugCase { "firmware", 3 }),
    [] (const auto& info) { return std::string (info.param.task); });

TEST_F (ServiceTestBase, DisconnectDuringATaskDoesNotWaitAndTheTaskFailsCleanly)
{
    connect();
    unit.setReplyLatency (std::chrono::milliseconds (1));
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.backup ({}, [] (const Data::KarvellMk2Archive&) { FAIL() << "completed"; }, &outcome).ok);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // The unit is still on the bus (a replaced cable, say): nothing fails by
    // itself; the detach alone must end the task.
    const auto before = std::chrono::steady_clock::now();
    unitLeft(); // disconnect, close, destroy the packet I/O: no sleep, no wait for the task
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::milliseconds (500));
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_TRUE (outcome->getResult().failed());
    EXPECT_EQ (service.getState(), Service::NotConnected); // a stale task does not set Failed
}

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
                unit.sendStatus ({ 0, 0, 0, 0, 0, 0, (uint8_t) i, 0, (uint8_t) (1 + i % 3), 1, 1, 1 });
                unit.sendParameterChanged (KarvellMk2::BoostDrive, (float) (i % 10) / 10.0f);
                if (i % 5 == 0)
                    unit.sendPacket (Code::STATUS, {}); // odd length: ignored
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }
        });
        ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
        std::this_thread::sleep_for (std::chrono::milliseconds (round % 4));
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

//==============================================================================
// Shutdown and error paths, with a service of the test's own so that the test
// can destroy it at a moment it chooses.

class ServiceShutdownTest : public ServiceTestBase
{
protected:
    void attach (Service& own, int stepTimeoutMs)
    {
        connection = std::make_unique<Connection> (unit, stepTimeoutMs);
        ASSERT_TRUE (own.setProtocol (connection->protocol).ok);
        ASSERT_TRUE (own.waitUntilIdle (10000));
        unit.clearReceivedPackets();
    }
};

TEST_F (ServiceShutdownTest, DestroyedWhileWaitingForTheUnitAfterAnUpdateEndsCancelled)
{
    auto timings = shortTimings();
    timings.reconnectTimeoutMs = 60000; // the wait cannot end by itself during the test
    auto own = std::make_unique<Service> (&minimum, timings);
    RecordingListener heard;
    own->addListener (&heard);
    attach (*own, 300);

    Data::KarvellMk2Archive archive;
    archive.firmwareImage = std::vector<uint8_t> (500, 0x5A);
    unit.restartAfterFirmware (500, { 4, 3, 0 });
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (own->startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (waitUntil ([&] { return own->getState() == Service::WaitingForReconnect && unit.isUnplugged(); }));
    own->disconnect(); // the unit left for its restart
    connection.reset();
    ASSERT_EQ (own->getState(), Service::WaitingForReconnect);

    {
        std::lock_guard<std::mutex> hold (heard.lock);
        heard.states.clear();
        heard.dataChanges = 0;
    }
    const auto before = std::chrono::steady_clock::now();
    own.reset(); // the application quits before the unit is back
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (2));

    ASSERT_TRUE (outcome->isFinished());
    EXPECT_STREQ (outcome->getResult().message, "Task cancelled");
    {
        std::lock_guard<std::mutex> hold (heard.lock);
        EXPECT_TRUE (heard.states.empty()) << "told " << heard.states.size() << " state changes";
        EXPECT_EQ (heard.dataChanges, 0);
    }
    EXPECT_FALSE (log.contains ("Update complete"));
    EXPECT_FALSE (log.contains ("Cannot start task")); // no refresh tried
}

// Quitting while a unit has stopped answering, in the application's order:
// nothing waits for the step time-out (here the real 60 s).
TEST_F (ServiceShutdownTest, QuittingWhileTheUnitIsSilentDoesNotWaitForTheStepTimeout)
{
    auto own = std::make_unique<Service> (&minimum, shortTimings());
    attach (*own, 60000);
    unit.setSilent (true);
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (own->backup ({}, [] (const Data::KarvellMk2Archive&) { FAIL() << "completed"; }, &outcome).ok);
    ASSERT_TRUE (unit.waitForReceivedPackets (1)); // the globals read waits for its reply

    const auto before = std::chrono::steady_clock::now();
    own->disconnect();
    connection->protocol->close();
    own.reset();
    connection.reset(); // protocol, then packet I/O
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (2));
    ASSERT_TRUE (outcome->isFinished());
    EXPECT_TRUE (outcome->getResult().failed());
}

// After a read error the packet I/O reads nothing any more. The firmware
// update (the one task Failed allows) must fail at once on such a link, not
// send its start packet and wait out the step time-out for a reply.
TEST_F (ServiceShutdownTest, UpdateAfterAReadErrorFailsAtOnce)
{
    connect (true, 5000);
    unit.failNextRead(); // the unit stays on the bus and would answer
    ASSERT_TRUE (waitForState (Service::Failed));
    EXPECT_EQ (service.getLastError(), "A communication error occurred");
    EXPECT_EQ (log.countContaining ("HID read error: -1"), 1u);

    Data::KarvellMk2Archive archive;
    archive.firmwareImage = std::vector<uint8_t> (500, 0x5A);
    KarvellMk2::TaskOutcomePtr outcome;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE (service.startFirmwareUpdate (archive, {}, &outcome).ok);
    ASSERT_TRUE (outcome->wait (10000));
    EXPECT_LT (std::chrono::steady_clock::now() - before, std::chrono::seconds (1));
    EXPECT_STREQ (outcome->getResult().message, "Failed to update DSP firmware");
    EXPECT_EQ (service.getLastError(), "Failed to update DSP firmware");
    EXPECT_EQ (service.getState(), Service::Failed);
    EXPECT_FALSE (unit.firmwareStarted()); // nothing was sent
    EXPECT_TRUE (connection->protocol->hasTransportError());
    EXPECT_EQ (connection->protocol->getState(), Veltrinox::Error);
}

// Runs an action on a thread of its own when a log line containing a
// fragment is written, and holds the logging thread until the action is done
// or `holdMs` passed: a way to act inside the window between a log line and
// whatever its writer does next.
class LogTrigger
{
public:
    LogTrigger (std::string fragment, std::function<void()> action, int holdMs)
        : _state (std::make_unique<State>()), _sink (&LogTrigger::receive, _state.get())
    {
        _state->fragment = std::move (fragment);
        _state->action = std::move (action);
        _state->holdMs = holdMs;
    }

    ~LogTrigger()
    {
        if (_state->thread.joinable())
            _state->thread.join();
    }

    // Waits for the action to finish; false if it never started.
    bool join()
    {
        {
            std::lock_guard<std::mutex> hold (_state->lock);
            if (! _state->fired)
                return false;
        }
        _state->thread.join();
        return true;
    }

private:
    struct State
    {
        std::string fragment;
        std::function<void()> action;
        int holdMs = 0;
        std::mutex lock; // guards fired, done and thread
        std::condition_variable finished;
        bool fired = false;
        bool done = false;
        std::thread thread;
    };

    static void receive (void* context, const char* line)
    {
        auto* state = static_cast<State*> (context);
        std::unique_lock<std::mutex> lock (state->lock);
        if (state->fired || std::string (line).find (state->fragment) == std::string::npos)
            return;
        state->fired = true;
        state->thread = std::thread ([state]
        {
            state->action();
            std::lock_guard<std::mutex> hold (state->lock);
            state->done = true;
            state->finished.notify_all();
        });
        state->finished.wait_for (lock, std::chrono::milliseconds (state->holdMs), [state] { return state->done; });
    }

    std::unique_ptr<State> _state;
    Veltrinox::ScopedLogSink _sink; // last: removed first
};

// A task's failure and the unit leaving at the same moment: the detach wins,
// never a Failed state with no unit attached.
TEST (ServiceErrorRace, DisconnectWhileATaskReportsItsFailureLeavesNotConnected)
{
    VirtualUnit unit;
    KarvellMk2::seedVirtualUnit (unit);
    auto minimum = applicationMinimum();
    auto connection = std::make_unique<Connection> (unit, 300);
    Service service (&minimum, shortTimings());
    ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
    ASSERT_TRUE (service.waitUntilIdle (10000));

    LogTrigger trigger ("EdSvc error: Failed to send cab name", [&] { service.disconnect(); }, 300);
    unit.failRecord (SegmentType::CabName, 0);
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.sendCab (Data::defaultCabSamples(), "Cab", &outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    ASSERT_TRUE (trigger.join());
    ASSERT_TRUE (service.waitUntilIdle (5000));

    EXPECT_EQ (service.getState(), Service::NotConnected);
    Veltrinox::UnitVersionInfo v;
    EXPECT_FALSE (service.getVersionInfo (v));
    connection.reset();
}

} // namespace ServiceTest
