#include "Shell/UnitAttachment.h"

#include "Model/KarvellMk2EditorService.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitBus.h"
#include "VirtualUnit/VirtualUnitSeed.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

using namespace KarvellMk2;
using Service = KarvellMk2EditorService;
using Clock = std::chrono::steady_clock;

namespace
{
// The application's link to a unit, on a bus that holds one virtual unit:
// every arrival and removal takes the application's own path.
class UnitAttachmentTest : public ::testing::Test
{
protected:
    UnitAttachmentTest()
    {
        seedVirtualUnit (unit);
        char pattern[] = "/tmp/karvell-attach-XXXXXX";
        lockFolder = ::mkdtemp (pattern);
        EditorServiceTimings timings;
        timings.refreshPauseMs = 1;
        timings.readyPauseMs = 1;
        timings.reconnectPollMs = 5;
        const auto required = Service::editorRequiredVersions();
        service = std::make_unique<Service> (&required, timings);
    }

    ~UnitAttachmentTest() override
    {
        attachment.reset();
        service.reset();
        std::string command = "rm -rf '" + lockFolder + "'";
        [[maybe_unused]] int rc = std::system (command.c_str());
    }

    void makeAttachment (int stepTimeoutMs = 2000)
    {
        UnitAttachment::Options options;
        auto bus = std::make_unique<VirtualUnitBus> (unit);
        this->bus = bus.get();
        options.backend = std::move (bus);
        options.lockFolder = lockFolder;
        options.readTimeoutMs = 50;
        options.protocol.stepTimeoutMs = stepTimeoutMs;
        options.protocol.connectTimeoutMs = 200;
        attachment = std::make_unique<UnitAttachment> (*service, std::move (options));
    }

    bool waitForState (Service::State state, int timeoutMs = 10000)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
        while (service->getState() != state)
        {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }

    VirtualUnit unit;
    VirtualUnitBus* bus = nullptr;
    std::string lockFolder;
    std::unique_ptr<Service> service;
    std::unique_ptr<UnitAttachment> attachment;
    LogCapture log;
};

TEST_F (UnitAttachmentTest, UnitIsAttachedOnArrivalAndLetGoOnRemoval)
{
    makeAttachment();
    EXPECT_FALSE (attachment->isAttached()); // nothing before the first poll
    attachment->poll();
    ASSERT_TRUE (attachment->isAttached());
    ASSERT_TRUE (waitForState (Service::Idle));

    unit.unplug();
    attachment->poll();
    EXPECT_FALSE (attachment->isAttached());
    EXPECT_EQ (service->getState(), Service::NotConnected);

    unit.replug();
    attachment->poll();
    ASSERT_TRUE (attachment->isAttached());
    EXPECT_TRUE (waitForState (Service::Idle));
    EXPECT_EQ (bus->getOpenCount(), 2);
}

TEST_F (UnitAttachmentTest, UnitHeldByAnotherProgramIsAttachedOnceReleased)
{
    // The lock file in the demo unit's own folder, as another program takes it.
    Veltrinox::UnitLock otherProgram;
    ASSERT_TRUE (otherProgram.acquireInFolder (lockFolder).ok);

    makeAttachment();
    for (int i = 0; i < 5; ++i)
        attachment->poll();
    EXPECT_FALSE (attachment->isAttached());
    EXPECT_EQ (attachment->getHint(), UnitAttachment::Hint::HeldByAnotherProgram);
    EXPECT_EQ (attachment->getHintText(), "Another program of this user is using the unit");
    EXPECT_EQ (service->getState(), Service::NotConnected);
    EXPECT_TRUE (unit.getReceivedPackets().empty()); // not a single packet while the other program talks
    EXPECT_EQ (log.countContaining ("Another program of this user is using the unit; the editor attaches it once that program ends"), 1u)
        << "said once, not every poll";

    otherProgram.release();
    attachment->poll();
    ASSERT_TRUE (attachment->isAttached());
    EXPECT_EQ (attachment->getHint(), UnitAttachment::Hint::None);
    EXPECT_TRUE (attachment->getHintText().empty());
    EXPECT_TRUE (waitForState (Service::Idle));

    // Now the editor holds it: the other program is refused.
    Veltrinox::UnitLock later;
    EXPECT_FALSE (later.acquireInFolder (lockFolder).ok);
}

// A lock folder others may write to is not a unit in use: the hint says what
// is wrong with the folder, and the unit is attached once it is put right.
TEST_F (UnitAttachmentTest, UnusableLockFolderIsSaidAsSuchNeverAsInUse)
{
    ASSERT_EQ (::chmod (lockFolder.c_str(), 0777), 0);
    makeAttachment();
    for (int i = 0; i < 3; ++i)
        attachment->poll();
    EXPECT_FALSE (attachment->isAttached());
    EXPECT_EQ (attachment->getHint(), UnitAttachment::Hint::CannotLock);
    const std::string text = "Cannot use the lock folder " + lockFolder + ": others may write to it (mode 0777)";
    EXPECT_EQ (attachment->getHintText(), text);
    EXPECT_EQ (log.countContaining ("The unit cannot be attached: " + text), 1u) << "said once, not every poll";
    EXPECT_EQ (log.countContaining ("using the unit"), 0u);
    EXPECT_TRUE (unit.getReceivedPackets().empty());

    ASSERT_EQ (::chmod (lockFolder.c_str(), 0700), 0);
    attachment->poll();
    ASSERT_TRUE (attachment->isAttached());
    EXPECT_EQ (attachment->getHint(), UnitAttachment::Hint::None);
    EXPECT_TRUE (waitForState (Service::Idle));
}

TEST_F (UnitAttachmentTest, QuitWhileTheUnitStoppedAnsweringTakesUnderASecond)
{
    makeAttachment (60000); // the real step time-out
    attachment->poll();
    ASSERT_TRUE (waitForState (Service::Idle));

    unit.setSilent (true);
    TaskOutcomePtr outcome;
    const size_t before = unit.getReceivedPacketCount();
    ASSERT_TRUE (service->backup ({}, {}, &outcome).ok);
    ASSERT_TRUE (unit.waitForReceivedPackets (before + 1));
    std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the worker now waits for a reply that never comes
    EXPECT_FALSE (outcome->isFinished());

    const auto start = Clock::now();
    attachment->beginTeardown();
    service.reset();
    attachment.reset();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - start).count();
    EXPECT_LT (took, 1000);
    EXPECT_TRUE (outcome->isFinished());
    EXPECT_FALSE (outcome->getResult().ok);
}

// Arrivals and removals through the application's own path, a third of them
// in the middle of a transfer, others during the refresh or right after it.
TEST_F (UnitAttachmentTest, SoakOfArrivalsAndRemovals)
{
    makeAttachment (500);
    int backupsStarted = 0;
    for (int i = 0; i < 1000; ++i)
    {
        unit.replug();
        attachment->poll();
        ASSERT_TRUE (attachment->isAttached()) << "cycle " << i;

        switch (i % 3)
        {
            case 0: // mid-transfer
                if (waitForState (Service::Idle, 5000))
                {
                    const size_t before = unit.getReceivedPacketCount();
                    if (service->backup ({}, {}).ok)
                    {
                        ++backupsStarted;
                        unit.waitForReceivedPackets (before + 1 + (size_t) (i % 40), std::chrono::milliseconds (2000));
                    }
                }
                break;
            case 1: // settled
                waitForState (Service::Idle, 5000);
                break;
            default: // during the refresh, or before it began
                break;
        }

        unit.unplug();
        attachment->poll();
        ASSERT_FALSE (attachment->isAttached()) << "cycle " << i;
        ASSERT_EQ (service->getState(), Service::NotConnected) << "cycle " << i;
    }
    EXPECT_GT (backupsStarted, 300);
    EXPECT_TRUE (unit.getViolations().empty());

    // Still a working editor afterwards.
    unit.replug();
    attachment->poll();
    ASSERT_TRUE (waitForState (Service::Idle));
    TaskOutcomePtr outcome;
    ASSERT_TRUE (service->setParameterValue (GateThreshold, { ValueType::Float, 0.25 }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_TRUE (outcome->getResult().ok);
}
} // namespace

namespace
{
// A bus that lists a unit whose node cannot be opened (its permissions).
class LockedNodeBus final : public Veltrinox::IHIDBus
{
public:
    std::vector<DeviceEntry> enumerate() override
    {
        if (! present)
            return {};
        DeviceEntry entry;
        entry.path = "/dev/hidraw7";
        entry.vendorId = 0x04D8;
        entry.productId = 0x003C;
        return { entry };
    }
    std::unique_ptr<OpenDevice> open (const std::string&) override { return nullptr; }

    bool present = true;
};

TEST (UnitAttachmentHint, UnitThatCannotBeOpenedIsReportedUntilItLeaves)
{
    const auto required = Service::editorRequiredVersions();
    Service service (&required);
    UnitAttachment::Options options;
    auto bus = std::make_unique<LockedNodeBus>();
    auto* node = bus.get();
    options.backend = std::move (bus);
    UnitAttachment attachment (service, std::move (options));

    EXPECT_EQ (attachment.getHint(), UnitAttachment::Hint::None);
    attachment.poll();
    attachment.poll();
    EXPECT_FALSE (attachment.isAttached());
    EXPECT_EQ (attachment.getHint(), UnitAttachment::Hint::CannotOpen);

    node->present = false;
    attachment.poll();
    EXPECT_EQ (attachment.getHint(), UnitAttachment::Hint::None);
}
} // namespace

namespace
{
// A unit that failed (the Failed state refuses every task) is attached again
// by "Reconnect": a new connection with a fresh refresh, on the same device.
TEST_F (UnitAttachmentTest, ReconnectLeavesAFailedStateWithANewConnection)
{
    makeAttachment (200);
    EXPECT_FALSE (attachment->reconnect()); // nothing attached yet: nothing to do
    attachment->poll();
    ASSERT_TRUE (waitForState (Service::Idle));

    unit.setSilent (true);
    ASSERT_TRUE (service->saveCurrentPreset().ok);
    ASSERT_TRUE (waitForState (Service::Failed));
    EXPECT_STREQ (service->saveCurrentPreset().message, "Cannot start task while busy");
    unit.setSilent (false);

    ASSERT_TRUE (attachment->reconnect());
    EXPECT_TRUE (attachment->isAttached());
    ASSERT_TRUE (waitForState (Service::Idle));
    EXPECT_EQ (bus->getOpenCount(), 1); // the device stayed open; only what is built on it was renewed
    EXPECT_TRUE (log.contains ("Reconnecting the unit"));
    EXPECT_TRUE (service->saveCurrentPreset().ok); // working again
}
} // namespace
