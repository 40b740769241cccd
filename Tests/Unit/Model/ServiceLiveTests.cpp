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
        listener.takeParameters();
    }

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
    const Case cases[] { { KarvellMk2::BoostType, 2.5f, 3.0 }, { KarvellMk2::BoostType, -2.5f, -3.0 },
                         { KarvellMk2::BoostDrive, 0.25f, 0.25 } };
    for (const auto& c : cases)
    {
        unit.sendParameterChanged ((uint16_t) c.id, c.raw);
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
    ASSERT_TRUE (eventually ([&] { return service.getCurrentCabIndex() == 2; }));
    ASSERT_TRUE (service.waitUntilIdle (3000));
    EXPECT_TRUE (service.isModified()); // the reload kept it
    EXPECT_TRUE (log.contains ("DEBUG: KarvellMk2EditorService: _currentCabIndex 2"));

    // A footswitch on the unit: the edit buffer now holds stored preset 5.
    unit.clearReceivedPackets();
    unit.playerSelectsPreset (5);
    ASSERT_TRUE (eventually ([&] { return service.getCurrentPresetIndex() == 4 && service.getPresetCabName() == KarvellMk2::seededPreset (5).cabName; }));
    ASSERT_TRUE (service.waitUntilIdle (3000));
    EXPECT_EQ (service.getPresetValues(), KarvellMk2::seededPreset (5).preset);
    EXPECT_FALSE (service.isModified());
}

TEST_F (ServiceLiveTest, StatusReportsOfTheWrongLengthAreIgnoredEntirely)
{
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
    unit.setReplyLatency (std::chrono::microseconds (300));
    ASSERT_TRUE (service.requestChangePreset (1).ok);
    ASSERT_TRUE (service.requestChangePreset (4).ok);
    ASSERT_TRUE (service.requestChangePreset (2).ok);
    ASSERT_TRUE (service.waitUntilIdle (10000));
    EXPECT_EQ (unit.getCurrentProgram(), 3);
    EXPECT_EQ (service.getCurrentPresetIndex(), 2);
    EXPECT_EQ (service.getPresetValues(), KarvellMk2::seededPreset (3).preset);
    EXPECT_EQ (service.getState(), Service::Idle);
}

TEST_F (ServiceLiveTest, PresetChangeGivesUpWhenTheUnitStaysOnAnotherPreset)
{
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
    ASSERT_TRUE (service.requestChangePreset (6, &outcome).ok);
    ASSERT_TRUE (outcome->wait (10000));
    EXPECT_TRUE (outcome->getResult().ok);
    EXPECT_EQ (service.getCurrentPresetIndex(), 6);
}

TEST_F (ServiceLiveTest, InvalidRequestsFailWithTheirTexts)
{
    EXPECT_STREQ (service.requestChangePreset (7).message, "Invalid preset index: %d");
    EXPECT_STREQ (service.requestChangePreset (-1).message, "Invalid preset index: %d");
    KarvellMk2::ParameterInfo info;
    EXPECT_STREQ (service.getParameterInfo ((KarvellMk2::KarvellMk2ParamID) 238, info).message, "Parameter info not found");
    ParameterValue v;
    EXPECT_STREQ (service.getParameterValue ((KarvellMk2::KarvellMk2ParamID) 4096, v).message, "No scope for parameter");
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.setParameterValue ((KarvellMk2::KarvellMk2ParamID) 238, { ValueType::Float, 1 }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (3000));
    EXPECT_STREQ (outcome->getResult().message, "Parameter not found");
    EXPECT_TRUE (unit.getReceivedParameters().empty());
}

TEST_F (ServiceLiveTest, ReportDuringABulkTaskIsNotStoredButReloadedAtItsEnd)
{
    unit.setReplyLatency (std::chrono::microseconds (200));
    std::atomic<bool> reported { false };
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

// The player turns a knob on the unit while a reload that runs Idle is in
// flight: after it read the preset and the globals, before it stored them.
// The value it reports is newer than what the reload read and must survive.
struct ReloadEditCase
{
    const char* name;
    bool editorChangesPreset; // else the unit reports a new cabinet, which asks for a reload
    KarvellMk2::KarvellMk2ParamID id;
    float value;
    bool modifiedAfter;
};

// Readable test names (the default prints the case's bytes).
void PrintTo (const ReloadEditCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceReloadEditTest : public ServiceLiveTest, public ::testing::WithParamInterface<ReloadEditCase> {};

TEST_P (ServiceReloadEditTest, ValueReportedDuringAReloadSurvivesIt)
{
    const auto& c = GetParam();
    ParameterValue before;
    ASSERT_TRUE (service.getParameterValue (c.id, before).ok);
    ASSERT_NE ((float) before.value, c.value);

    // The amp name is read after the preset and the globals.
    unit.playerEditsAt (SegmentType::AmpNameAndID, 0, (uint16_t) c.id, c.value);
    const int reloadsBefore = listener.dataChangeCount();
    if (c.editorChangesPreset)
    {
        KarvellMk2::TaskOutcomePtr outcome;
        ASSERT_TRUE (service.requestChangePreset (2, &outcome).ok);
        ASSERT_TRUE (outcome->wait (5000));
        ASSERT_TRUE (outcome->getResult().ok);
    }
    else
    {
        unit.sendParameterChanged (KarvellMk2::UnitStateCabIndex, 3.0f);
        ASSERT_TRUE (eventually ([&] { return listener.dataChangeCount() > reloadsBefore; }));
    }
    ASSERT_TRUE (service.waitUntilIdle (5000));
    ASSERT_GT (listener.dataChangeCount(), reloadsBefore); // the reload ran and stored

    ParameterValue after;
    ASSERT_TRUE (service.getParameterValue (c.id, after).ok);
    EXPECT_EQ ((float) after.value, c.value) << c.name;
    EXPECT_EQ (service.isModified(), c.modifiedAfter) << c.name;
    EXPECT_TRUE (listener.heardParameter (c.id)) << c.name;
    EXPECT_TRUE (unit.getViolations().empty());
}

INSTANTIATE_TEST_SUITE_P (Reloads, ServiceReloadEditTest, ::testing::Values (
    ReloadEditCase { "unit_selects_a_cabinet", false, KarvellMk2::BoostDrive, 0.8125f, true },
    ReloadEditCase { "editor_changes_the_preset", true, KarvellMk2::BoostDrive, 0.8125f, true },
    ReloadEditCase { "global_setting_during_a_preset_change", true, KarvellMk2::MainLevel, -7.5f, false }),
    [] (const auto& info) { return std::string (info.param.name); });

// The player turns a knob on the unit while the edited preset is being
// stored: the value reaches the edit buffer after the save wrote the preset's
// place, so it is shown after the save and stays marked as not stored.
TEST_F (ServiceLiveTest, UnitEditDuringASaveIsShownAndStaysModified)
{
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.requestChangePreset (2, &outcome).ok); // stored at index 3
    ASSERT_TRUE (outcome->wait (5000));
    ASSERT_TRUE (service.waitUntilIdle (5000));
    ASSERT_FALSE (service.isModified());
    const float stored = service.getPresetValues().at ((uint32_t) KarvellMk2::BoostDrive);
    ASSERT_NE (stored, 0.8125f);

    unit.playerEditsAt (SegmentType::Preset, 3, (uint16_t) KarvellMk2::BoostDrive, 0.8125f);
    ASSERT_TRUE (service.saveCurrentPreset (&outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_TRUE (outcome->getResult().ok);
    ASSERT_TRUE (service.waitUntilIdle (5000));

    Data::ParameterBlock place;
    const auto bytes = unit.getRecord (SegmentType::Preset, 3);
    Data::unpackParameterBlock (bytes.data(), bytes.size(), place);
    EXPECT_EQ (place.at ((uint32_t) KarvellMk2::BoostDrive), stored); // what was saved
    EXPECT_EQ (service.getPresetValues().at ((uint32_t) KarvellMk2::BoostDrive), 0.8125f); // what the unit now plays
    EXPECT_TRUE (service.isModified());
    EXPECT_EQ (service.getState(), Service::Idle);
}

} // namespace ServiceTest
