/*
 * Runs each bulk task of the editor service against a simulated unit that keeps records by type
 * and place. The bulk tasks are amp and cab sends, setting and getting preset data, saving, backup
 * and restore. The tests check the stored bytes, the order of read and write requests, progress
 * callbacks, names and the modified flag. runToEnd starts a task, waits for its outcome and for
 * the service to go idle, then returns the task's result. The parameterised suite makes the unit
 * refuse one record at each step of each task. It expects the task to end in Failed with that
 * step's message, and the service to refuse new tasks afterwards.
 */
#include "ServiceFixture.h"

#include <functional>
#include <map>

namespace ServiceTest
{
using T = SegmentType;

class ServiceBulkTest : public ServiceTestBase
{
protected:
    void SetUp() override
    {
        ServiceTestBase::SetUp();
        // Every test here starts connected, so tasks can start.
        connect();
    }

    Data::AmpModel testAmp() const
    {
        // Sets a name, an ID, block values, a circuit and a filter value, none of them default, so
        // a lost field shows up in round-trip checks.
        Data::AmpModel model;
        model.ampNameAndID = { 42, "Test Amp" };
        model.ampData.block = { { 1, 0.5f }, { 7, 0.25f } };
        model.ampData.firstCircuit = "circuit one";
        model.finishingFilter[3] = 0.5f;
        return model;
    }

    // Returns the raw bytes the unit holds for that record type and place.
    std::vector<uint8_t> record (T type, int index) const { return unit.getRecord (type, index); }

    Data::AmpNameAndID ampNameAt (int index) const
    {
        Data::AmpNameAndID a;
        Data::decodeAmpNameAndId (record (T::AmpNameAndID, index).data(), a);
        return a;
    }

    std::string cabNameAt (int index) const { return Data::decodeCabName (record (T::CabName, index).data()); }

    // If the start call fails, the result comes back at once. In that case the outcome is not
    // waited on, since the task never began.
    Veltrinox::Result runToEnd (const std::function<Veltrinox::Result (KarvellMk2::TaskOutcomePtr*)>& start)
    {
        KarvellMk2::TaskOutcomePtr outcome;
        const auto r = start (&outcome);
        EXPECT_TRUE (r.ok);
        if (r.failed())
            return r;
        EXPECT_TRUE (outcome->wait (20000));
        // Waiting for idle as well as for the outcome lets later checks of getState and isModified
        // see the task's final state.
        EXPECT_TRUE (service.waitUntilIdle (20000));
        return outcome->getResult();
    }
};

TEST_F (ServiceBulkTest, SendAmpAndCabToTheEditBufferAndToSlots)
{
    const auto amp = testAmp();
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendAmp (amp, o); }).ok);
    EXPECT_EQ (ampNameAt (0), amp.ampNameAndID);
    EXPECT_EQ (service.getPresetAmpName(), "Test Amp");
    EXPECT_TRUE (service.isModified());
    // Sending to the edit buffer writes three records at place 0 in this order and marks the
    // preset as modified.
    EXPECT_EQ (requests(), (std::vector<Step> { write (T::AmpData, 0), write (T::FinishingFilter, 0), write (T::AmpNameAndID, 0) }));

    unit.clearReceivedPackets();
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendAmpToSlot (2, amp, o); }).ok);
    // Slot 2 is stored at place 6, so slots start at place 4. The cab slot 0 below lands at place
    // 4 the same way.
    EXPECT_EQ (ampNameAt (6), amp.ampNameAndID);
    EXPECT_EQ (service.getAmpSlotName (2), "Test Amp");

    Data::CabSamples cab {};
    cab[5] = 1.0f;
    const std::string longName = "My Very Long Cabinet Name 27";
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendCab (cab, longName, o); }).ok);
    // The 28-character name is cut to its first 15 characters.
    EXPECT_EQ (cabNameAt (0), "My Very Long Ca");
    EXPECT_EQ (service.getPresetCabName(), "My Very Long Ca");

    // The name holds é as two UTF-8 bytes, and the stored name starts with Caf? instead.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendCabToSlot (0, cab, "Caf\xC3\xA9 Box", o); }).ok);
    EXPECT_EQ (service.getCabSlotName (0), cabNameAt (4));
    EXPECT_EQ (cabNameAt (4).find ("Caf?"), 0u);
    EXPECT_EQ (service.getPresetCabName(), "My Very Long Ca"); // untouched by a slot send
    EXPECT_EQ (service.getState(), Service::Idle);
    EXPECT_TRUE (unit.getViolations().empty());
}

TEST_F (ServiceBulkTest, SetAndGetPresetDataRoundTripThroughTheEditBuffer)
{
    auto preset = KarvellMk2::seededPreset (6);
    preset.cabName = "Round Trip";
    preset.ampData = testAmp().ampData;
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setPresetData (preset, o); }).ok);
    // After the write, the service's preset values match what was sent, because it reloads them
    // from the unit.
    EXPECT_EQ (service.getPresetValues(), preset.preset); // reloaded

    Data::FullKarvellMk2Preset got;
    // getPresetData hands the preset to the callback, and got is compared field by field against
    // what was set.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.getPresetData ([&] (const Data::FullKarvellMk2Preset& p) { got = p; }, o); }).ok);
    EXPECT_EQ (got.preset, preset.preset);
    EXPECT_EQ (got.cabName, "Round Trip");
    EXPECT_EQ (got.ampData, preset.ampData);
    EXPECT_EQ (got.ampNameAndID, preset.ampNameAndID);
    EXPECT_EQ (got.cabData, preset.cabData);
    EXPECT_EQ (got.finishingFilter, preset.finishingFilter);
}

TEST_F (ServiceBulkTest, SaveCurrentPresetWritesTheEditedValuesToItsPlace)
{
    // Preset index 2 is saved at place 3, so index i goes to place i + 1. Index 6 below goes to
    // place 7.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.requestChangePreset (2, o); }).ok);
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.75 }, o); }).ok);
    EXPECT_TRUE (service.isModified());
    unit.clearReceivedPackets();

    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    // Saving writes the parameter block first. It then copies each of the other five records by
    // reading place 0 and writing the target place. Only the first 11 requests are compared, so
    // later ones are not checked.
    const std::vector<Step> expected { write (T::Preset, 3),
        read (T::AmpData, 0), write (T::AmpData, 3), read (T::FinishingFilter, 0), write (T::FinishingFilter, 3),
        read (T::AmpNameAndID, 0), write (T::AmpNameAndID, 3), read (T::CabData, 0), write (T::CabData, 3),
        read (T::CabName, 0), write (T::CabName, 3) };
    const auto steps = requests();
    ASSERT_GE (steps.size(), expected.size());
    EXPECT_EQ (std::vector<Step> (steps.begin(), steps.begin() + (long) expected.size()), expected);

    Data::ParameterBlock stored;
    const auto bytes = record (T::Preset, 3);
    Data::unpackParameterBlock (bytes.data(), bytes.size(), stored);
    EXPECT_EQ (stored.at (KarvellMk2::BoostDrive), 0.75f);
    EXPECT_FALSE (service.isModified());
    // Each copy step is logged with its direction, record and place.
    EXPECT_TRUE (log.contains ("DEBUG: Write cabName 3"));
    EXPECT_TRUE (log.contains ("DEBUG: Read cabName 0"));
}

TEST_F (ServiceBulkTest, BackupReadsEveryPlaceWithProgressBeforeEachPresetAndAFullBarAtTheEnd)
{
    std::vector<double> progress;
    Data::KarvellMk2Archive archive;
    bool completed = false;
    ASSERT_TRUE (runToEnd ([&] (auto* o) {
        return service.backup ([&] (double p) { progress.push_back (p); },
                               [&] (const Data::KarvellMk2Archive& a) { archive = a; completed = true; }, o); }).ok);
    ASSERT_TRUE (completed);
    // The edit buffer and the stored presets 1-7 (places 0-7): starts at 0 and ends at 100 %.
    ASSERT_EQ (progress.size(), 9u);
    for (int n = 0; n < 8; ++n)
        EXPECT_DOUBLE_EQ (progress[(size_t) n], n / 8.0);
    EXPECT_DOUBLE_EQ (progress.back(), 1.0);

    ASSERT_EQ (archive.presets.size(), 8u);
    ASSERT_TRUE (archive.globals.has_value());
    // A backup fills in globals but leaves versionInfo empty.
    EXPECT_FALSE (archive.versionInfo.has_value());
    for (int n = 0; n < 8; ++n)
    {
        const auto& [number, preset] = archive.presets[(size_t) n];
        EXPECT_EQ (number, n);
        // Place 0 is expected to hold the same preset as seeded preset 1, and every other place n
        // to hold seeded preset n.
        const auto seeded = KarvellMk2::seededPreset (n == 0 ? 1 : n);
        EXPECT_EQ (preset.preset, seeded.preset) << n;
        EXPECT_EQ (preset.ampNameAndID, seeded.ampNameAndID) << n;
        EXPECT_EQ (preset.cabName, seeded.cabName) << n;
    }
    // The cab name at place 7 is the last request, so place 7 is read after all the others.
    EXPECT_EQ (requests().back(), read (T::CabName, 7));
    EXPECT_EQ (service.getState(), Service::Idle);
}

// A unit that keeps nothing at place 7 refuses the first read of it: the
// backup still holds places 0-6 and says why 7 is missing. Any other failure
// there, or a refusal of a later read, still fails the backup.
TEST_F (ServiceBulkTest, BackupWithoutPlaceSevenWhenTheUnitRefusesIt)
{
    // The unit refuses to read the preset record at place 7.
    unit.failRecord (T::Preset, 7);
    Data::KarvellMk2Archive archive;
    bool completed = false;
    ASSERT_TRUE (runToEnd ([&] (auto* o) {
        return service.backup ({}, [&] (const Data::KarvellMk2Archive& a) { archive = a; completed = true; }, o); }).ok);
    ASSERT_TRUE (completed);
    ASSERT_EQ (archive.presets.size(), 7u);
    for (int n = 0; n < 7; ++n)
        EXPECT_EQ (archive.presets[(size_t) n].first, n);
    EXPECT_TRUE (log.contains ("WARNING: Backup without preset 7: the unit refused to read its place (7)"));
    EXPECT_EQ (service.getState(), Service::Idle);
    // Both the service and the link are back to normal after the refusal.
    EXPECT_EQ (connection->protocol->getState(), Veltrinox::Connected); // the refusal's mark is cleared

    // The link carries on: the next task runs.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.requestChangePreset (6, o); }).ok);
    EXPECT_EQ (service.getCurrentPresetIndex(), 6);

    // A refused amp data read at place 7 is expected to fail the whole backup, with amp data's own
    // message.
    unit.failRecord (T::AmpData, 7);
    EXPECT_STREQ (runToEnd ([&] (auto* o) { return service.backup ({}, [] (const Data::KarvellMk2Archive&) {}, o); }).message,
                  "Failed to get amp data");
}

// Preset 7 is stored at place 7, like every other preset N at place N.
TEST_F (ServiceBulkTest, SavingPresetSevenStoresPlaceSeven)
{
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.requestChangePreset (6, o); }).ok);
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.25 }, o); }).ok);
    // The cab is sent under a name, so the name's arrival at place 7 can be checked.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendCab (Data::defaultCabSamples(), "Seventh", o); }).ok);
    unit.clearReceivedPackets();

    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    EXPECT_EQ (requests().front(), write (T::Preset, 7));
    Data::ParameterBlock stored;
    const auto bytes = record (T::Preset, 7);
    Data::unpackParameterBlock (bytes.data(), bytes.size(), stored);
    EXPECT_EQ (stored.at (KarvellMk2::BoostDrive), 0.25f);
    EXPECT_EQ (cabNameAt (7), "Seventh");
    // Place 7's amp data is a byte-for-byte copy of the edit buffer's.
    EXPECT_EQ (record (T::AmpData, 7), record (T::AmpData, 0));
    EXPECT_FALSE (service.isModified());
    EXPECT_TRUE (unit.getViolations().empty());
}

TEST_F (ServiceBulkTest, RestoreWritesOnlyTheArchivedPresetsWithProgressFromEmptyToFull)
{
    Data::KarvellMk2Archive archive;
    auto p2 = KarvellMk2::seededPreset (6);
    p2.cabName = "Restored Two";
    auto p5 = KarvellMk2::seededPreset (3);
    p5.cabName = "Restored Five";
    // Only places 2 and 5 are in the archive, and it has no globals.
    archive.presets = { { 2, p2 }, { 5, p5 } };

    std::vector<double> progress;
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.restore (archive, [&] (double p) { progress.push_back (p); }, o); }).ok);
    // By entries written, whatever places they hold: 0, half, full.
    EXPECT_EQ (progress, (std::vector<double> { 0.0, 0.5, 1.0 }));
    EXPECT_EQ (cabNameAt (2), "Restored Two");
    EXPECT_EQ (cabNameAt (5), "Restored Five");
    size_t writes = 0, globals = 0;
    for (const auto& s : requests())
    {
        // Each request with code TRANSFER_END is counted as one record written.
        if (s.code == Code::TRANSFER_END)
        {
            ++writes;
            EXPECT_TRUE (s.index == 2 || s.index == 5);
            globals += s.type == (int) T::Globals;
        }
    }
    // Two entries of six records each make 12 writes, all at place 2 or 5.
    EXPECT_EQ (writes, 12u);
    EXPECT_EQ (globals, 0u); // the archive has none
    EXPECT_EQ (service.getState(), Service::Idle);
}

// A bundle made before place 7 was backed up (places 0-6) restores those
// places exactly and leaves place 7 as it is.
TEST_F (ServiceBulkTest, AnOldBundleOfPlacesZeroToSixRestoresExactly)
{
    Data::KarvellMk2Archive archive;
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.backup ({}, [&] (const Data::KarvellMk2Archive& a) { archive = a; }, o); }).ok);
    ASSERT_EQ (archive.presets.size(), 8u);
    // Dropping the last entry removes place 7 and leaves places 0 to 6.
    archive.presets.pop_back();

    constexpr T kinds[] { T::Preset, T::AmpData, T::FinishingFilter, T::AmpNameAndID, T::CabData, T::CabName };
    std::map<std::pair<T, int>, std::vector<uint8_t>> before;
    for (const T kind : kinds)
        for (int place = 0; place < 8; ++place)
        {
            before[{ kind, place }] = record (kind, place);
            auto changed = record (kind, place);
            // XOR with the nonzero 0x5A always changes the byte, so every record at places 0 to 7
            // now differs from the backup.
            changed[kind == T::CabName ? 0 : 8] ^= 0x5A; // a name's first letter, a block's first value
            ASSERT_TRUE (unit.setRecord (kind, place, changed));
        }
    const auto changedSeven = record (T::CabData, 7);

    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.restore (archive, {}, o); }).ok);
    for (const T kind : kinds)
        for (int place = 0; place < 7; ++place)
            EXPECT_EQ (record (kind, place), before.at ({ kind, place })) << (int) kind << " at " << place;
    // Place 7 keeps its changed bytes. The next line confirms they differ from the original, so
    // this check means something.
    EXPECT_EQ (record (T::CabData, 7), changedSeven);
    EXPECT_NE (record (T::CabData, 7), before.at ({ T::CabData, 7 }));
    EXPECT_TRUE (unit.getViolations().empty());
}

// A failure at each step of each bulk task: the unit NACKs that record.
struct StepFailure
{
    const char* task;
    T type;
    int index;
    const char* text;
};

// Readable test names (the default prints the case's bytes).
void PrintTo (const StepFailure& c, std::ostream* os)
{
    *os << c.task << ": " << c.text;
}

// Runs a bulk task chosen by its name in the parameter.
class ServiceBulkFailureTest : public ServiceBulkTest, public ::testing::WithParamInterface<StepFailure>
{
protected:
    Veltrinox::Result start (const std::string& task, KarvellMk2::TaskOutcomePtr* o)
    {
        Data::KarvellMk2Archive archive;
        // Restore gets an archive with globals and place 3, so the Globals and place-3 failures
        // below hit real writes.
        archive.globals = Data::ParameterBlock { { KarvellMk2::MainLevel, 0.5f } };
        archive.presets = { { 3, KarvellMk2::seededPreset (3) } };
        if (task == "sendAmp") return service.sendAmp (testAmp(), o);
        if (task == "sendAmpToSlot") return service.sendAmpToSlot (1, testAmp(), o);
        if (task == "sendCab") return service.sendCab (Data::defaultCabSamples(), "Cab", o);
        if (task == "sendCabToSlot") return service.sendCabToSlot (1, Data::defaultCabSamples(), "Cab", o);
        if (task == "setPresetData") return service.setPresetData (KarvellMk2::seededPreset (2), o);
        if (task == "getPresetData") return service.getPresetData ([this] (const Data::FullKarvellMk2Preset&) { completions++; }, o);
        if (task == "saveCurrentPreset") return service.saveCurrentPreset (o);
        if (task == "backup") return service.backup ([this] (double) { progressCalls++; }, [this] (const Data::KarvellMk2Archive&) { completions++; }, o);
        if (task == "restore") return service.restore (archive, {}, o);
        // An unknown task name fails at once, and runToEnd reports that failure.
        return VELTRINOX_FAIL ("unknown task");
    }

    // These count completion and progress callbacks, so a failed task can be checked for calling
    // neither completion nor too much progress.
    std::atomic<int> completions { 0 };
    std::atomic<int> progressCalls { 0 };
};

TEST_P (ServiceBulkFailureTest, EndsFailedWithTheStepsText)
{
    const auto& c = GetParam();
    unit.failRecord (c.type, c.index);
    const auto r = runToEnd ([&] (auto* o) { return start (c.task, o); });
    EXPECT_STREQ (r.message, c.text);
    EXPECT_EQ (service.getState(), Service::Failed);
    EXPECT_EQ (service.getLastError(), c.text);
    EXPECT_TRUE (log.contains (std::string ("ERROR: EdSvc error: ") + c.text));
    // A failed task never calls its completion callback.
    EXPECT_EQ (completions.load(), 0);
    if (std::string (c.task) == "backup" && c.index == 4)
    {
        // A refused cab data read at place 4 comes after progress for places 0 to 4 and before
        // 5/8, which makes five calls.
        EXPECT_EQ (progressCalls.load(), 5); // 0 to 4/8
    }
    // Only the firmware update or a new connection leaves Failed.
    EXPECT_STREQ (service.saveCurrentPreset().message, "Cannot start task while busy");
}

// The save cases expect reads from place 0 to fail with a "get" message and writes to place 1 to
// fail with a "set" message. Slot 1 is place 5. The backup case for cab data at place 7 shows that
// a refusal at place 7 other than its preset read still fails the backup.
INSTANTIATE_TEST_SUITE_P (Steps, ServiceBulkFailureTest, ::testing::Values (
    StepFailure { "sendAmp", T::AmpData, 0, "Failed to send amp data" },
    StepFailure { "sendAmp", T::FinishingFilter, 0, "Failed to send finishing filter data" },
    StepFailure { "sendAmp", T::AmpNameAndID, 0, "Failed to send amp name and ID" },
    StepFailure { "sendAmpToSlot", T::AmpData, 5, "Failed to send amp data" },
    StepFailure { "sendCab", T::CabData, 0, "Failed to send cab data" },
    StepFailure { "sendCab", T::CabName, 0, "Failed to send cab name" },
    StepFailure { "sendCabToSlot", T::CabName, 5, "Failed to send cab name" },
    StepFailure { "setPresetData", T::Preset, 0, "Failed to set preset data" },
    StepFailure { "setPresetData", T::AmpData, 0, "Failed to set amp data" },
    StepFailure { "setPresetData", T::FinishingFilter, 0, "Failed to set finishing filter data" },
    StepFailure { "setPresetData", T::AmpNameAndID, 0, "Failed to set amp name and ID" },
    StepFailure { "setPresetData", T::CabData, 0, "Failed to set cabinet data" },
    StepFailure { "setPresetData", T::CabName, 0, "Failed to set cabinet name" },
    StepFailure { "getPresetData", T::Preset, 0, "Failed to get preset data" },
    StepFailure { "getPresetData", T::AmpData, 0, "Failed to get amp data" },
    StepFailure { "getPresetData", T::FinishingFilter, 0, "Failed to get finishing filter data" },
    StepFailure { "getPresetData", T::AmpNameAndID, 0, "Failed to get amp name and ID" },
    StepFailure { "getPresetData", T::CabData, 0, "Failed to get cabinet data" },
    StepFailure { "getPresetData", T::CabName, 0, "Failed to get cabinet name" },
    StepFailure { "saveCurrentPreset", T::Preset, 1, "Failed to set preset data" },
    StepFailure { "saveCurrentPreset", T::AmpData, 0, "Failed to get amp data" },
    StepFailure { "saveCurrentPreset", T::AmpData, 1, "Failed to set amp data" },
    StepFailure { "saveCurrentPreset", T::FinishingFilter, 0, "Failed to get finishing filter data" },
    StepFailure { "saveCurrentPreset", T::FinishingFilter, 1, "Failed to set finishing filter data" },
    StepFailure { "saveCurrentPreset", T::AmpNameAndID, 0, "Failed to get amp name and ID" },
    StepFailure { "saveCurrentPreset", T::AmpNameAndID, 1, "Failed to set amp name and ID" },
    StepFailure { "saveCurrentPreset", T::CabData, 0, "Failed to get cabinet data" },
    StepFailure { "saveCurrentPreset", T::CabData, 1, "Failed to set cabinet data" },
    StepFailure { "saveCurrentPreset", T::CabName, 0, "Failed to get cabinet name" },
    StepFailure { "saveCurrentPreset", T::CabName, 1, "Failed to set cabinet name" },
    StepFailure { "backup", T::Globals, 0, "Failed to get globals" },
    StepFailure { "backup", T::Preset, 2, "Failed to get preset data" },
    StepFailure { "backup", T::AmpData, 6, "Failed to get amp data" },
    StepFailure { "backup", T::FinishingFilter, 1, "Failed to get finishing filter data" },
    StepFailure { "backup", T::AmpNameAndID, 3, "Failed to get amp name and ID" },
    StepFailure { "backup", T::CabData, 4, "Failed to get cabinet data" },
    StepFailure { "backup", T::CabName, 0, "Failed to get cabinet name" },
    StepFailure { "backup", T::CabData, 7, "Failed to get cabinet data" },
    StepFailure { "restore", T::Globals, 0, "Failed to set globals" },
    StepFailure { "restore", T::Preset, 3, "Failed to set preset data" },
    StepFailure { "restore", T::AmpData, 3, "Failed to set amp data" },
    StepFailure { "restore", T::FinishingFilter, 3, "Failed to set finishing filter data" },
    StepFailure { "restore", T::AmpNameAndID, 3, "Failed to set amp name and ID" },
    StepFailure { "restore", T::CabData, 3, "Failed to set cabinet data" },
    StepFailure { "restore", T::CabName, 3, "Failed to set cabinet name" }));

} // namespace ServiceTest
