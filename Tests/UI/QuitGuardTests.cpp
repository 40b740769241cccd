// Quitting while the unit is busy: the application's quit guard over the
// real stack (a seeded virtual unit on a virtual bus, the unit attachment
// with its reply counter, the editor service), answered with the
// framework's own mouse events on the notices it shows.

#include "UI/Support/GuiTestSupport.h"
#include "Support/ExternalTools.h"

#include "App/QuitGuard.h"
#include "Catalogue/EmbeddedAmpModels.h"
#include "Model/CompareSession.h"
#include "Model/KarvellMk2EditorService.h"
#include "Shell/UnitAttachment.h"
#include "Shell/UnitReplyCounter.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitBus.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <chrono>
#include <random>
#include <sys/stat.h>

using namespace KarvellMk2;
using namespace KarvellMk2Test;
using Service = KarvellMk2EditorService;
namespace Data = Veltrinox::VeltrinoxData;

namespace
{

class QuitGuardTest : public GuiTest
{
protected:
    // The unit is seeded before the bus and the attachment are built on it, so the first refresh
    // in SetUp reads seeded records; the lock folder is made owner-only before its path goes to
    // the attachment.
    QuitGuardTest()
    {
        seedVirtualUnit (unit, &ampModels);
        ::chmod (lockFolder.path().c_str(), 0700);
        EditorServiceTimings timings;
        // Millisecond pauses and a 5 ms reconnect poll keep the service's own waits far shorter
        // than the pumps below, so state changes show up within a few loop slices.
        timings.refreshPauseMs = 1;
        timings.readyPauseMs = 1;
        timings.reconnectPollMs = 5;
        service = std::make_unique<Service> (&required, timings);

        UnitAttachment::Options options;
        // The bus is wrapped by the reply counter, so every reply the unit sends raises the count
        // that the guard's second callback reads to tell a working unit from a silent one.
        options.backend = replies.watch (std::make_unique<VirtualUnitBus> (unit));
        options.lockFolder = lockFolder.path().string();
        options.readTimeoutMs = 20;
        // A protocol step may wait 5 s, far longer than the 300 ms no-answer delay of the
        // silent-unit test, so that test still finds the service UpdatingFirmware when it quits.
        options.protocol.stepTimeoutMs = 5000;
        options.protocol.connectTimeoutMs = 500;
        attachment = std::make_unique<UnitAttachment> (*service, std::move (options));
    }

    // The guard goes first because its callbacks reach into service and replies; the attachment
    // begins teardown before the service it was built on is destroyed, and is itself destroyed
    // last.
    ~QuitGuardTest() override
    {
        guard.reset();
        attachment->beginTeardown();
        service.reset();
        attachment.reset();
    }

    void SetUp() override
    {
        // One poll attaches to the virtual bus; the test then waits for the initial refresh to
        // settle in Idle, so every test starts from an idle, attached editor.
        attachment->poll();
        ASSERT_TRUE (attachment->isAttached());
        ASSERT_TRUE (pumpUntil ([this] { return service->getState() == Service::Idle; }));
    }

    // noAnswerMs is how long the reply count may stay still before "Quit anyway" is offered;
    // endCompare fills the callbacks' last slot and is left empty except in the comparing test.
    void makeGuard (int noAnswerMs, std::function<bool()> endCompare = {})
    {
        QuitGuard::Timings timings;
        timings.noAnswerMs = noAnswerMs;
        timings.pollMs = 5;
        guard = std::make_unique<QuitGuard> (
            QuitGuard::Callbacks { [this] { return service->getState(); }, [this] { return replies.getCount(); },
                                   [this]
                                   {
                                       // The count lets tests prove the guard quits exactly once;
                                       // place 6 serves the restore test and place 0 (the edit
                                       // buffer) the compare test.
                                       ++quits;
                                       // What the unit had when the editor was let go.
                                       firmwareAtQuit = unit.getFirmware();
                                       stateAtQuit = service->getState();
                                       lastPlaceAtQuit = placeRecords (unit, 6);
                                       editBufferAtQuit = placeRecords (unit, 0);
                                   },
                                   std::move (endCompare) },
            nullptr, timings);
    }

    // The condition is checked before any pumping, so one that already holds returns true at once;
    // on time-out it returns false, which callers wrap in ASSERT_TRUE.
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            // The guard's polling and the notices' answers arrive through the message loop, so the
            // wait pumps it in 2 ms slices rather than sleeping.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return true;
    }

    static void pumpFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

    // With no notice this gives an empty title, so a title check fails instead of dereferencing
    // null.
    juce::String noticeTitle() const { return guard->getNotice() != nullptr ? guard->getNotice()->getName() : juce::String(); }

    // The notice's buttons, in the order it shows them.
    std::vector<juce::Button*> buttons() const
    {
        std::vector<juce::Button*> found;
        // Only visible buttons are kept, in child order, so a notice with no buttons, or none at
        // all, yields an empty list.
        if (auto* notice = guard->getNotice())
            for (auto* child : notice->getChildren())
                if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->isVisible())
                    found.push_back (button);
        return found;
    }

    juce::StringArray noticeButtons() const
    {
        juce::StringArray names;
        for (auto* button : buttons())
            names.add (button->getButtonText());
        return names;
    }

    // Clicks a button of the notice on screen as the player's pointer does.
    void clickNoticeButton (const juce::String& text)
    {
        auto* notice = guard->getNotice();
        // ASSERT_NE returns from this void helper on failure, so a missing notice or button stops
        // the click without touching null.
        ASSERT_NE (notice, nullptr);
        juce::Button* button = nullptr;
        for (auto* b : buttons())
            if (b->getButtonText() == text)
                button = b;
        ASSERT_NE (button, nullptr) << text;
        // A button that exists but is not on screen would not take a real pointer's click, so it
        // fails here.
        ASSERT_TRUE (button->isShowing()) << text;
        PointerDriver pointer (*notice);
        pointer.click (*button, button->getLocalBounds().getCentre());
        pumpFor (20); // the notice's answer arrives through the message loop
    }

    std::vector<uint8_t> randomImage (size_t size)
    {
        // The fixed seed gives the same image on every run; each 32-bit draw is cut to its low
        // byte.
        std::mt19937 random (7);
        std::vector<uint8_t> image (size);
        for (auto& b : image)
            b = (uint8_t) random();
        return image;
    }

    void startFirmware (const std::vector<uint8_t>& image)
    {
        Data::KarvellMk2Archive archive;
        archive.firmwareImage = image;
        ASSERT_TRUE (service->startFirmwareUpdate (archive, {}).ok);
        // The guard is asked only after the unit has begun a stream and holds at least one byte,
        // so the service is surely in UpdatingFirmware.
        ASSERT_TRUE (pumpUntil ([this] { return unit.firmwareStarted() && ! unit.getFirmware().empty(); }));
    }

    Data::KarvellMk2Archive seededBundle()
    {
        Data::KarvellMk2Archive archive;
        // Places 0 to 6 get presets seeded 6 down to 0: n = 6 writes seed 0 into place 6, the last
        // place written.
        for (int n = 0; n < 7; ++n)
            archive.presets.emplace_back (n, seededPreset (6 - n, &ampModels));
        return archive;
    }

    // Every record of a place, in the order a restore writes them.
    static std::vector<std::vector<uint8_t>> placeRecords (const VirtualUnit& from, int place)
    {
        using Veltrinox::SegmentType;
        // Six records per place, so two snapshots compare equal only when every segment matches.
        std::vector<std::vector<uint8_t>> records;
        for (auto type : { SegmentType::Preset, SegmentType::AmpData, SegmentType::FinishingFilter, SegmentType::AmpNameAndID,
                           SegmentType::CabData, SegmentType::CabName })
            records.push_back (from.getRecord (type, place));
        return records;
    }

    TempFolder lockFolder;
    AmpModelTable ampModels { EmbeddedAmpModels::sourceFiles() };
    VirtualUnit unit;
    UnitReplyCounter replies;
    // The service keeps a pointer to this; it is declared before the service, so it is destroyed
    // after it.
    Veltrinox::UnitVersionInfo required = Service::editorRequiredVersions();
    std::unique_ptr<Service> service;
    std::unique_ptr<UnitAttachment> attachment;
    std::unique_ptr<QuitGuard> guard;

    int quits = 0;
    std::vector<uint8_t> firmwareAtQuit;
    // NotConnected until a quit records the real state.
    Service::State stateAtQuit = Service::NotConnected;
    std::vector<std::vector<uint8_t>> lastPlaceAtQuit;
    std::vector<std::vector<uint8_t>> editBufferAtQuit;
};

} // namespace

TEST (QuitGuardPlan, OnlyFirmwareAndRestoreAreWaitedForAndOnlyTransfersAreAskedAbout)
{
    using Plan = QuitGuard::Plan;
    const std::pair<Service::State, Plan> cases[] = {
        { Service::NotConnected, Plan::QuitNow },          { Service::Idle, Plan::QuitNow },
        { Service::Refreshing, Plan::QuitNow },            { Service::Sending, Plan::AskFirst },
        { Service::Receiving, Plan::AskFirst },            { Service::Restoring, Plan::WaitForRestore },
        { Service::BackingUp, Plan::AskFirst },            { Service::UpdatingFirmware, Plan::WaitForFirmware },
        { Service::WaitingForReconnect, Plan::QuitNow },   { Service::FirmwareUpdateRequired, Plan::QuitNow },
        { Service::Failed, Plan::QuitNow },
    };
    // The state's number in the message names the failing case.
    for (const auto& [state, plan] : cases)
        EXPECT_EQ (QuitGuard::planFor (state), plan) << "state " << (int) state;
}

TEST_F (QuitGuardTest, IdleEditorQuitsAtOnceWithoutANotice)
{
    makeGuard (10000);
    // Idle maps to QuitNow, so the quit runs inside requestQuit with no pumping and no notice.
    guard->requestQuit();
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (guard->getNotice(), nullptr);
}

TEST_F (QuitGuardTest, QuitDuringAFirmwareStreamWaitsForTheLastByteButNotForTheRestart)
{
    // A stream of a few hundred packets, each answered late; the unit keeps
    // answering, so no "Quit anyway" is offered however long the stream runs.
    unit.setReplyLatency (std::chrono::microseconds (1500));
    const auto image = randomImage (64 * 1024);
    // With replies 1.5 ms apart, the 500 ms no-answer delay is never reached while the unit works.
    makeGuard (500);
    startFirmware (image);
    ASSERT_EQ (service->getState(), Service::UpdatingFirmware);

    guard->requestQuit();
    EXPECT_EQ (quits, 0) << "a quit never cuts a firmware stream";
    EXPECT_EQ (noticeTitle(), "Updating Firmware");
    EXPECT_TRUE (guard->getNotice()->isShowing());
    EXPECT_TRUE (guard->getNotice()->isCurrentlyModal());

    // The close button again, the window manager's close, a signal: still waiting.
    pumpFor (200);
    // A second request while the notice is up neither quits nor replaces the notice.
    guard->requestQuit();
    EXPECT_EQ (quits, 0);

    bool quitAnywayOffered = false;
    ASSERT_TRUE (pumpUntil ([&]
    {
        // Checked on every slice, since the button could appear and go again before the quit.
        quitAnywayOffered = quitAnywayOffered || noticeButtons().contains ("Quit anyway");
        return quits > 0;
    }, 30000));
    EXPECT_FALSE (quitAnywayOffered) << "the unit answered all along";
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (firmwareAtQuit, image) << "every byte reached the unit before the editor let go";
    // The guard lets go once the image is sent, while the service is already waiting for the unit
    // to come back.
    EXPECT_EQ (stateAtQuit, Service::WaitingForReconnect) << "quits without waiting for the unit's restart";
    EXPECT_EQ (guard->getNotice(), nullptr);
}

TEST_F (QuitGuardTest, UnitThatStopsAnsweringGetsQuitAnywayAfterTheDelay)
{
    unit.setReplyLatency (std::chrono::microseconds (1500));
    makeGuard (300);
    startFirmware (randomImage (64 * 1024));
    guard->requestQuit();
    ASSERT_EQ (noticeTitle(), "Updating Firmware");
    EXPECT_EQ (noticeButtons(), juce::StringArray ({ "Don't Quit" }));

    unit.setSilent (true);
    const auto silentSince = std::chrono::steady_clock::now();
    ASSERT_TRUE (pumpUntil ([this] { return noticeButtons().contains ("Quit anyway"); }, 5000));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - silentSince).count();
    // The delay is 300 ms; 250 leaves 50 ms of tolerance for when the silence starts against the
    // reply count's last change.
    EXPECT_GE (waited, 250) << "offered only once the unit has been silent for the delay";
    EXPECT_TRUE (guard->getNoticeText().contains ("stopped answering"));
    EXPECT_EQ (quits, 0);

    clickNoticeButton ("Quit anyway");
    EXPECT_EQ (quits, 1);
    // Quit anyway ends the editor with the stream unfinished.
    EXPECT_EQ (stateAtQuit, Service::UpdatingFirmware) << "the player chose to leave a dead stream";
}

TEST_F (QuitGuardTest, DontQuitKeepsTheEditorAndTheStreamGoesOn)
{
    unit.setReplyLatency (std::chrono::microseconds (1500));
    const auto image = randomImage (16 * 1024);
    // A 10 s delay keeps "Quit anyway" out of this test, so only "Don't Quit" is shown.
    makeGuard (10000);
    startFirmware (image);
    guard->requestQuit();
    clickNoticeButton ("Don't Quit");
    EXPECT_EQ (guard->getNotice(), nullptr);
    ASSERT_TRUE (pumpUntil ([this] { return service->getState() != Service::UpdatingFirmware; }, 20000));
    // A short extra pump gives any late quit the chance to run before the count is checked.
    pumpFor (50);
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (unit.getFirmware(), image);
}

TEST_F (QuitGuardTest, QuitDuringARestoreWaitsForItsLastRecordOrStopsItWhenConfirmed)
{
    makeGuard (10000);
    unit.setReplyLatency (std::chrono::microseconds (1500));
    // The bundle puts another preset into place 6, the last it writes.
    const auto before = placeRecords (unit, 6);

    // Waited for: the editor goes only once the last record is written.
    const auto bundle = seededBundle();
    ASSERT_TRUE (service->restore (bundle, {}).ok);
    ASSERT_TRUE (pumpUntil ([this] { return service->getState() == Service::Restoring; }));
    guard->requestQuit();
    EXPECT_EQ (noticeTitle(), "Restoring Backup");
    // A restore offers a way to stop it besides waiting.
    EXPECT_EQ (noticeButtons(), juce::StringArray ({ "Stop Restore", "Don't Quit" }));

    // Asking to stop, then thinking better of it, keeps waiting.
    clickNoticeButton ("Stop Restore");
    EXPECT_EQ (noticeTitle(), "Stop Restore");
    EXPECT_EQ (noticeButtons(), juce::StringArray ({ "Stop and Quit", "Cancel" }));
    clickNoticeButton ("Cancel");
    // The restore may end while the confirmation is up, so the title is checked only if it still
    // runs.
    if (service->getState() == Service::Restoring)
    {
        EXPECT_EQ (noticeTitle(), "Restoring Backup");
    }

    ASSERT_TRUE (pumpUntil ([this] { return quits > 0; }, 20000));
    EXPECT_NE (stateAtQuit, Service::Restoring);
    // The restore's task is let finish before place 6 is read again.
    ASSERT_TRUE (pumpUntil ([this] { return service->waitUntilIdle (0); }));
    const auto restored = placeRecords (unit, 6);
    // The bundle must really change place 6, or matching the snapshot would prove nothing.
    ASSERT_NE (restored, before);
    EXPECT_EQ (lastPlaceAtQuit, restored) << "the last preset was written whole before the editor let go";

    // Stopped: confirmed, the editor goes at once, mid-restore.
    quits = 0;
    // Slower replies keep the second restore running through both clicks, each of which pumps 20
    // ms.
    unit.setReplyLatency (std::chrono::microseconds (3000));
    ASSERT_TRUE (service->restore (bundle, {}).ok);
    ASSERT_TRUE (pumpUntil ([this] { return service->getState() == Service::Restoring; }));
    guard->requestQuit();
    clickNoticeButton ("Stop Restore");
    clickNoticeButton ("Stop and Quit");
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (stateAtQuit, Service::Restoring);
}

TEST_F (QuitGuardTest, QuitDuringABackupAsksAndQuitEndsAtOnce)
{
    makeGuard (10000);
    unit.setReplyLatency (std::chrono::microseconds (2000));
    auto written = std::make_shared<std::atomic<bool>> (false); // the task may outlive the test's body
    ASSERT_TRUE (service->backup ({}, [written] (const Data::KarvellMk2Archive&) { *written = true; }).ok);
    ASSERT_TRUE (pumpUntil ([this] { return service->getState() == Service::BackingUp; }));

    guard->requestQuit();
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (noticeTitle(), "Quit");
    EXPECT_TRUE (guard->getNoticeText().contains ("backup"));
    EXPECT_EQ (noticeButtons(), juce::StringArray ({ "Quit", "Cancel" }));

    // Cancel: the backup goes on.
    clickNoticeButton ("Cancel");
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (guard->getNotice(), nullptr);
    EXPECT_EQ (service->getState(), Service::BackingUp);

    // Quit: at once, the backup still running.
    guard->requestQuit();
    clickNoticeButton ("Quit");
    EXPECT_EQ (quits, 1);
    EXPECT_EQ (stateAtQuit, Service::BackingUp);
    // Quit came before the backup finished, so its archive callback never ran.
    EXPECT_FALSE (written->load());
}

TEST_F (QuitGuardTest, QuestionLeftOpenUntilTheTaskEndsQuitsThen)
{
    makeGuard (10000);
    // Short latency lets the backup end within the wait while the question stays unanswered; the
    // guard then quits by itself and drops the notice.
    unit.setReplyLatency (std::chrono::microseconds (300));
    ASSERT_TRUE (service->backup ({}, {}).ok);
    ASSERT_TRUE (pumpUntil ([this] { return service->getState() == Service::BackingUp; }));
    guard->requestQuit();
    ASSERT_EQ (noticeTitle(), "Quit");
    ASSERT_TRUE (pumpUntil ([this] { return quits > 0; }, 20000));
    EXPECT_EQ (guard->getNotice(), nullptr);
    EXPECT_NE (stateAtQuit, Service::BackingUp);
}

// A quit while comparing waits for the edit to be back in the unit, then
// quits by itself; "Quit Now" is safe too (the edit is on disk).
TEST_F (QuitGuardTest, QuitWhileComparingPutsTheEditBackFirst)
{
    TempFolder state;
    CompareSession session (*service, juce::File (state.path().string()).getChildFile ("held-edit.k2e"));
    auto follow = [this] (TaskOutcomePtr outcome)
    {
        return pumpUntil ([&] { return outcome->isFinished() && service->getState() == Service::Idle; });
    };

    TaskOutcomePtr outcome;
    // Setting BoostDrive makes the edit buffer differ from the seed, so its return can be told
    // from the compared sound.
    ASSERT_TRUE (service->setParameterValue (BoostDrive, { ValueType::Float, 0.9 }, &outcome).ok);
    ASSERT_TRUE (follow (outcome));
    const auto edited = placeRecords (unit, 0);
    ASSERT_TRUE (session.start (&outcome).ok);
    ASSERT_TRUE (follow (outcome));
    session.startFinished (true);
    // Comparing really replaced the edit buffer, so its later match with `edited` shows it was put
    // back.
    ASSERT_NE (placeRecords (unit, 0), edited);

    unit.setReplyLatency (std::chrono::microseconds (1000));
    // The guard's end-compare callback starts ending the session and reports only whether that
    // started; the outcome is dropped.
    makeGuard (10000, [&]
    {
        TaskOutcomePtr ending;
        return session.end (&ending).ok;
    });
    guard->requestQuit();
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (noticeTitle(), "Comparing");
    EXPECT_EQ (noticeButtons(), juce::StringArray ({ "Quit Now", "Don't Quit" }));
    ASSERT_TRUE (pumpUntil ([this] { return quits > 0; }, 20000));
    // Place 0 at quit time equals the edit taken before comparing.
    EXPECT_EQ (editBufferAtQuit, edited) << "the editor ended only once the edit was back";
}
