/*
 * Checks how a connected service handles live traffic: values the editor sets, reports the unit
 * sends by itself, selection changes, malformed status packets, quick successive preset changes
 * and a report arriving during a bulk task. The fixture connects and then drains the listener's
 * record once the refresh's own report has been heard, so each test starts from an empty record.
 * Reports are handled asynchronously, so tests wait on conditions with eventually instead of fixed
 * sleeps.
 */
#include "ServiceFixture.h"

namespace ServiceTest
{
using KarvellMk2::ParameterValue;
using KarvellMk2::ValueType;

class ServiceLiveTest : public ServiceTestBase
{
protected:
    void SetUp() override
    {
        ServiceTestBase::SetUp();
        connect();
        // The refresh's status request is answered after it ended. The values
        // are stored before listeners hear of them, so wait for the notice
        // itself, or it could land in the test's own record.
        ASSERT_TRUE (eventually ([&] { return listener.heardParameter (KarvellMk2::ReportedLevel); }));
        // Discards what the refresh reported, so later takeParameters calls see only what the test
        // itself caused.
        listener.takeParameters();
    }

    // Calls p every millisecond until it holds; returns false only once the deadline has passed
    // with p still false, and a predicate that holds at once costs no sleep.
    template <typename Predicate>
    bool eventually (Predicate p, int timeoutMs = 3000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! p())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return true;
    }
};

TEST_F (ServiceLiveTest, EditorValueIsSentUnroundedStoredAndReported)
{
    KarvellMk2::TaskOutcomePtr outcome;
    // An Integer-typed value of 2.6 is not rounded on the way out: the unit receives 2.6f, the
    // listener hears 2.6 and the preset stores 2.6f.
    ASSERT_TRUE (service.setParameterValue (KarvellMk2::BoostType, { ValueType::Integer, 2.6 }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (3000));
    EXPECT_TRUE (outcome->getResult().ok);

    const auto sent = unit.getReceivedParameters();
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].first, KarvellMk2::BoostType);
    EXPECT_EQ (sent[0].second, 2.6f);

    const auto told = listener.takeParameters();
    ASSERT_EQ (told.size(), 1u);
    EXPECT_EQ (told[0].second.value, 2.6);
    EXPECT_TRUE (service.isModified());
    EXPECT_EQ (service.getState(), Service::Idle);
    EXPECT_EQ (service.getPresetValues().at (KarvellMk2::BoostType), 2.6f);
}

TEST_F (ServiceLiveTest, UnitReportsAreRoundedHalfAwayFromZeroForIntegers)
{
    struct Case { KarvellMk2::KarvellMk2ParamID id; float raw; double told; };
    // Rounding half away from zero turns 2.5 into 3 and -2.5 into -3, where rounding half to even
    // would give 2 and -2; the Float parameter's 0.25 passes through unchanged.
    const Case cases[] { { KarvellMk2::BoostType, 2.5f, 3.0 }, { KarvellMk2::BoostType, -2.5f, -3.0 },
                         { KarvellMk2::BoostDrive, 0.25f, 0.25 } };
    for (const auto& c : cases)
    {
        unit.sendParameterChanged ((uint16_t) c.id, c.raw);
        // The listener's mutex is held while checking its record, which the service's thread
        // fills.
        ASSERT_TRUE (eventually ([&] { std::lock_guard<std::mutex> h (listener.lock); return ! listener.parameters.empty(); }));
        const auto told = listener.takeParameters();
        ASSERT_EQ (told.size(), 1u);
        EXPECT_EQ (told[0].first, c.id);
        EXPECT_EQ (told[0].second.value, c.told) << c.raw;
        EXPECT_EQ (service.getPresetValues().at ((uint32_t) c.id), c.raw); // stored unrounded
    }
}

TEST_F (ServiceLiveTest, SelectionReportsMoveIndicesAndReload)
{
    unit.sendParameterChanged (KarvellMk2::UnitStateCabIndex, 3.0f);
    // A cab report of 3.0 sets the current cab index to 2, one lower.
    ASSERT_TRUE (eventually ([&] { return service.getCurrentCabIndex() == 2; }));
    // The selection triggers a reload, so wait for it to finish before checking the modified mark.
    ASSERT_TRUE (service.waitUntilIdle (3000));
    EXPECT_TRUE (service.isModified()); // the reload kept it
    EXPECT_TRUE (log.contains ("DEBUG: KarvellMk2EditorService: _currentCabIndex 2"));

    // A footswitch on the unit: the edit buffer now holds stored preset 5.
    unit.clearReceivedPackets();
    unit.playerSelectsPreset (5);
    // The unit's preset 5 becomes current index 4, and the edit buffer's values and cab name are
    // those of stored preset 5.
    ASSERT_TRUE (eventually ([&] { return service.getCurrentPresetIndex() == 4 && service.getPresetCabName() == KarvellMk2::seededPreset (5).cabName; }));
    ASSERT_TRUE (service.waitUntilIdle (3000));
    EXPECT_EQ (service.getPresetValues(), KarvellMk2::seededPreset (5).preset);
    EXPECT_FALSE (service.isModified());
}

TEST_F (ServiceLiveTest, StatusReportsOfTheWrongLengthAreIgnoredEntirely)
{
    // Status packets of 11 and 13 bytes change nothing; only the 12-byte one is applied, giving
    // amp index 2, cab index 1 and one level report of 0.2.
    unit.sendPacket (Code::STATUS, std::vector<uint8_t> (11, 0));
    unit.sendPacket (Code::STATUS, std::vector<uint8_t> (13, 0));
    unit.sendStatus ({ 0, 0, 0, 0, 0, 0, 51, 0, 3, 2, 1, 1 });
    ASSERT_TRUE (eventually ([&] { return service.getCurrentAmpIndex() == 2; }));
    EXPECT_EQ (service.getCurrentCabIndex(), 1);
    const auto told = listener.takeParameters();
    ASSERT_EQ (told.size(), 1u); // only the 12-byte report's level
    EXPECT_NEAR (told[0].second.value, 0.2, 1e-12);
}

TEST_F (ServiceLiveTest, ThreeQuickPresetChangesEndOnTheLast)
{
    // A 300 µs reply latency keeps the earlier changes in flight while the later ones are
    // requested.
    unit.setReplyLatency (std::chrono::microseconds (300));
    ASSERT_TRUE (service.requestChangePreset (1).ok);
    ASSERT_TRUE (service.requestChangePreset (4).ok);
    ASSERT_TRUE (service.requestChangePreset (2).ok);
    ASSERT_TRUE (service.waitUntilIdle (10000));
    // Index 2 corresponds to the unit's program 3, so the last request wins.
    EXPECT_EQ (unit.getCurrentProgram(), 3);
    EXPECT_EQ (service.getCurrentPresetIndex(), 2);
    EXPECT_EQ (service.getPresetValues(), KarvellMk2::seededPreset (3).preset);
    EXPECT_EQ (service.getState(), Service::Idle);
}

TEST_F (ServiceLiveTest, PresetChangeGivesUpWhenTheUnitStaysOnAnotherPreset)
{
    // The unit ignores program changes, so the service sends one PROGRAM_CHANGE per round up to
    // maxPresetChangeRounds, the 8 in the log, then fails the task and returns to Idle.
    unit.holdProgram (true);
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.requestChangePreset (5, &outcome).ok);
    ASSERT_TRUE (outcome->wait (10000));
    EXPECT_FALSE (outcome->getResult().ok);
    EXPECT_TRUE (log.contains ("Preset change gave up: the unit stayed off preset 5 after 8 rounds"));
    size_t changes = 0;
    for (const auto& s : requests())
        changes += s.code == Code::PROGRAM_CHANGE;
    EXPECT_EQ (changes, (size_t) Service::maxPresetChangeRounds);
    EXPECT_EQ (service.getState(), Service::Idle);

    // Nothing is stuck: the next change works.
    unit.holdProgram (false);
    // Index 6 is still valid, while 7 and -1 are refused below.
    ASSERT_TRUE (service.requestChangePreset (6, &outcome).ok);
    ASSERT_TRUE (outcome->wait (10000));
    EXPECT_TRUE (outcome->getResult().ok);
    EXPECT_EQ (service.getCurrentPresetIndex(), 6);
}

TEST_F (ServiceLiveTest, InvalidRequestsFailWithTheirTexts)
{
    // The message is the unformatted text with its %d, which is what gets compared.
    EXPECT_STREQ (service.requestChangePreset (7).message, "Invalid preset index: %d");
    EXPECT_STREQ (service.requestChangePreset (-1).message, "Invalid preset index: %d");
    KarvellMk2::ParameterInfo info;
    EXPECT_STREQ (service.getParameterInfo ((KarvellMk2::KarvellMk2ParamID) 238, info).message, "Parameter info not found");
    ParameterValue v;
    EXPECT_STREQ (service.getParameterValue ((KarvellMk2::KarvellMk2ParamID) 4096, v).message, "No scope for parameter");
    KarvellMk2::TaskOutcomePtr outcome;
    // The set is accepted as a task and fails inside it, sending nothing to the unit.
    ASSERT_TRUE (service.setParameterValue ((KarvellMk2::KarvellMk2ParamID) 238, { ValueType::Float, 1 }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (3000));
    EXPECT_STREQ (outcome->getResult().message, "Parameter not found");
    EXPECT_TRUE (unit.getReceivedParameters().empty());
}

TEST_F (ServiceLiveTest, ReportDuringABulkTaskIsNotStoredButReloadedAtItsEnd)
{
    unit.setReplyLatency (std::chrono::microseconds (200));
    std::atomic<bool> reported { false };
    // Sends one report once progress passes 0.2; exchange makes sure it is sent only once even if
    // the callback runs again.
    auto progress = [&] (double p)
    {
        if (p > 0.2 && ! reported.exchange (true))
            unit.sendParameterChanged (KarvellMk2::BoostDrive, 0.125f);
    };
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.backup (progress, [] (const Data::KarvellMk2Archive&) {}, &outcome).ok);
    ASSERT_TRUE (outcome->wait (20000));
    ASSERT_TRUE (service.waitUntilIdle (5000));
    EXPECT_TRUE (reported);
    EXPECT_TRUE (listener.takeParameters().empty()); // not notified
    EXPECT_EQ (service.getPresetValues(), KarvellMk2::seededPreset (1).preset); // the unit's data, read again

    // The reload came after the backup's reads: globals, program, edit buffer.
    const auto steps = requests();
    ASSERT_GE (steps.size(), 5u);
    EXPECT_EQ (steps[steps.size() - 5], read (SegmentType::Globals, 0));
    EXPECT_EQ (steps[steps.size() - 4], request (Code::PROGRAM_REQUEST));
    EXPECT_TRUE (service.isModified()); // reload kept the mark (cleared only on request)
}

} // namespace ServiceTest
