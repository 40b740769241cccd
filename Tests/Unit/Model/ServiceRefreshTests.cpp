/*
 * Drives the editor service against a simulated unit and checks the requests a refresh sends, the
 * state it ends in and the data it caches. Each test builds a Connection over the unit and passes
 * its protocol to setProtocol, or uses connect, then waits for the worker before reading
 * requests(), the captured log and the getters. Parameterised cases change the reported system and
 * DSP versions, or silence the version answer, to reach each rejection path. Other tests slow the
 * unit's replies or inject faults to watch the service while a refresh is still running. One test
 * calls meetsRequiredVersions directly.
 */
#include "ServiceFixture.h"

#include <cstring>

namespace ServiceTest
{

class ServiceRefreshTest : public ServiceTestBase {};

TEST_F (ServiceRefreshTest, GoodUnitIsReadInOrderAndEndsIdleWithItsData)
{
    connection = std::make_unique<Connection> (unit, 300);
    // Both asserts must hold before anything below is meaningful: the protocol must be accepted,
    // and the refresh must reach idle within the bound.
    ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
    ASSERT_TRUE (service.waitUntilIdle (10000));

    // The order is exact: version and connect first, globals before the program request, then the
    // current preset with its amp and cab names, then the amp and cab names at indices 4, 5 and 6,
    // and a status request last.
    const std::vector<Step> expected {
        request (Code::VERSION_REQUEST), request (Code::CONNECT),
        read (SegmentType::Globals, 0), request (Code::PROGRAM_REQUEST), read (SegmentType::Preset, 0),
        read (SegmentType::AmpNameAndID, 0), read (SegmentType::CabName, 0),
        read (SegmentType::AmpNameAndID, 4), read (SegmentType::CabName, 4),
        read (SegmentType::AmpNameAndID, 5), read (SegmentType::CabName, 5),
        read (SegmentType::AmpNameAndID, 6), read (SegmentType::CabName, 6),
        request (Code::STATUS)
    };
    EXPECT_EQ (requests(), expected);

    EXPECT_EQ (service.getState(), Service::Idle);
    // The cached preset is compared with the unit's seeded data for program 1, which the service
    // holds at index 0.
    const auto edit = KarvellMk2::seededPreset (1);
    EXPECT_EQ (service.getPresetValues(), edit.preset);
    EXPECT_EQ (service.getPresetAmpName(), edit.ampNameAndID.ampName);
    EXPECT_EQ (service.getPresetCabName(), edit.cabName);
    EXPECT_EQ (service.getCurrentPresetIndex(), 0); // program 1
    EXPECT_FALSE (service.isModified());
    // Amp and cab slot n are expected to hold the names seeded for preset n + 4, matching the
    // reads at indices 4, 5 and 6 in the expected list.
    for (int slot = 0; slot < 3; ++slot)
    {
        EXPECT_EQ (service.getAmpSlotName (slot), KarvellMk2::seededPreset (slot + 4).ampNameAndID.ampName);
        EXPECT_EQ (service.getCabSlotName (slot), KarvellMk2::seededPreset (slot + 4).cabName);
    }
    EXPECT_FALSE (service.getGlobalValues().empty());

    Veltrinox::UnitVersionInfo v;
    EXPECT_TRUE (service.getVersionInfo (v));
    EXPECT_EQ (v.systemVersion[0], 4);
    EXPECT_EQ (v.dspVersion[1], 2);
    EXPECT_TRUE (log.contains ("DEBUG: KarvellMk2EditorService: Accepted connection to device with reported type 4"));
    EXPECT_TRUE (log.contains ("DEBUG: KarvellMk2EditorService: DSP version: 4.2.0"));

    // The status report asked for at the end reaches the service.
    EXPECT_TRUE (waitForState (Service::Idle));
    KarvellMk2::ParameterValue level;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (2);
    // The status report can land after the worker is already idle, so the value is polled for up
    // to two seconds while it still reads 1.0.
    do
        service.getParameterValue (KarvellMk2::ReportedLevel, level);
    while (level.value == 1.0 && std::chrono::steady_clock::now() < deadline);
    // A reported 200 scaled by 255 gives about 0.7843; the tolerance allows for single-precision
    // storage.
    EXPECT_NEAR (level.value, 200 / 255.0, 1e-6); // stored as a float
    EXPECT_TRUE (unit.getViolations().empty());
}

// One rejection scenario: the versions the unit reports, whether it answers the version request at
// all, and the state, last error, log line and reads the service should show afterwards.
struct RejectCase
{
    const char* name;
    std::array<uint8_t, 3> system;
    std::array<uint8_t, 3> dsp;
    // When true, a Silence fault is injected so the version request goes unanswered.
    bool silentVersion;
    Service::State state;
    const char* error;      // last error, or "" when none
    const char* warning;    // a warning line expected, or nullptr
    // Whether any READ_REQUEST or PROGRAM_REQUEST is expected in the recorded traffic.
    bool readsRecords;
};

// Readable test names (the default prints the case's bytes).
void PrintTo (const RejectCase& c, std::ostream* os)
{
    *os << c.name;
}

class ServiceRejectTest : public ServiceTestBase, public ::testing::WithParamInterface<RejectCase> {};

TEST_P (ServiceRejectTest, EndsInTheRightStateAndReadsOnlyWhatItMay)
{
    const auto& c = GetParam();
    // Versions are set before the connection exists, so the unit's version reply already carries
    // them.
    unit.setVersions (c.system, c.dsp);
    if (c.silentVersion)
        unit.injectFault (VirtualUnit::Fault::Silence, 1);

    connection = std::make_unique<Connection> (unit, 100);
    ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
    ASSERT_TRUE (service.waitUntilIdle (10000));

    EXPECT_EQ (service.getState(), c.state) << c.name;
    EXPECT_EQ (service.getLastError(), c.error) << c.name;
    if (c.warning != nullptr)
    {
        EXPECT_TRUE (log.contains (c.warning)) << c.name;
    }

    bool anyRead = false;
    // A program request counts as reading records too, so a rejected unit must send neither kind.
    for (const auto& s : requests())
        anyRead = anyRead || s.code == Code::READ_REQUEST || s.code == Code::PROGRAM_REQUEST;
    EXPECT_EQ (anyRead, c.readsRecords) << c.name;

    Veltrinox::UnitVersionInfo v;
    service.getVersionInfo (v);
    // With no version answer the stored system version is expected to stay 0. Otherwise it is the
    // first system byte the unit reported.
    EXPECT_EQ (v.systemVersion[0], c.silentVersion ? 0 : c.system[0]) << c.name;

    // Only the firmware update may start now (or anything, when idle).
    const auto r = service.saveCurrentPreset();
    EXPECT_EQ (r.ok, c.state == Service::Idle) << c.name;
    if (c.state != Service::Idle)
    {
        EXPECT_STREQ (r.message, "Cannot start task while busy");
    }
}

INSTANTIATE_TEST_SUITE_P (Units, ServiceRejectTest, ::testing::Values (
    RejectCase { "unsupported type", { 3, 1, 0 }, { 4, 2, 0 }, false, Service::Failed, "Connected device is not supported",
                 "WARNING: Rejected connection to device with reported type 3", false },
    RejectCase { "old DSP firmware", { 4, 1, 0 }, { 4, 1, 9 }, false, Service::FirmwareUpdateRequired, "", nullptr, false },
    RejectCase { "minimum DSP firmware", { 4, 0, 0 }, { 4, 2, 0 }, false, Service::Idle, "", nullptr, true },
    RejectCase { "no version answer", { 4, 1, 0 }, { 4, 2, 0 }, true, Service::Failed, "Connected device is not supported",
                 "WARNING: Failed to get version information - assuming invalid version", false }),
    [] (const auto& info) { std::string n = info.param.name; for (auto& ch : n) if (ch == ' ') ch = '_'; return n; });

TEST (ServiceVersionCheck, ZeroMinimumAcceptsAnythingAndEqualPasses)
{
    // Default-constructed versions are used as the all-zero minimum.
    Veltrinox::UnitVersionInfo unit, required;
    EXPECT_TRUE (Service::meetsRequiredVersions (unit, required));
    required.dspVersion[0] = 4; required.dspVersion[1] = 2;
    unit.dspVersion[0] = 4; unit.dspVersion[1] = 1; unit.dspVersion[2] = 255;
    // The comparison goes part by part: 4.1.255 fails against 4.2, because a high later part does
    // not make up for a lower earlier one.
    EXPECT_FALSE (Service::meetsRequiredVersions (unit, required));
    unit.dspVersion[1] = 2; unit.dspVersion[2] = 0;
    // 4.2.0 equal to the limit passes.
    EXPECT_TRUE (Service::meetsRequiredVersions (unit, required));
    required.systemVersion[0] = 5;
    // A system requirement of 5 fails even though DSP passes, so both version lists must meet
    // their limits.
    EXPECT_FALSE (Service::meetsRequiredVersions (unit, required));

    // The limits the editor and the CLI share: no system limit, DSP 4.2.0.0.
    const auto shared = Service::editorRequiredVersions();
    const auto expected = applicationMinimum();
    EXPECT_EQ (std::vector<uint8_t> (shared.systemVersion, shared.systemVersion + 4), std::vector<uint8_t> (4, 0));
    EXPECT_EQ (std::vector<uint8_t> (shared.dspVersion, shared.dspVersion + 4),
               std::vector<uint8_t> (expected.dspVersion, expected.dspVersion + 4));
}

TEST_F (ServiceRefreshTest, StartsAreRefusedWhileRefreshingAndWithoutAUnit)
{
    // With no unit connected, the refusal message differs from the busy one below.
    EXPECT_STREQ (service.saveCurrentPreset().message, "Cannot start task while not connected");

    // connect (false) returns before the refresh ends, since the next check expects Refreshing.
    unit.setReplyLatency (std::chrono::milliseconds (2)); // keeps the refresh running a while
    connect (false);
    EXPECT_EQ (service.getState(), Service::Refreshing);
    const auto r = service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.3 });
    EXPECT_STREQ (r.message, "Cannot start task while busy");
    // A refused start leaves the running refresh untouched.
    EXPECT_EQ (service.getState(), Service::Refreshing);
    ASSERT_TRUE (service.waitUntilIdle (10000));
    EXPECT_EQ (service.getState(), Service::Idle);
}

TEST_F (ServiceRefreshTest, CommunicationErrorDuringRefreshFailsAndTheRefreshStopsAtItsNextStep)
{
    unit.setReplyLatency (std::chrono::milliseconds (2));
    // The fault argument places the unplug inside the globals read, per the comment, so the
    // failure comes mid-refresh.
    unit.injectFault (VirtualUnit::Fault::Unplug, 5); // inside the globals read
    connect (false);
    ASSERT_TRUE (service.waitUntilIdle (10000));
    EXPECT_EQ (service.getState(), Service::Failed);
    EXPECT_TRUE (log.contains ("ERROR: EdSvc error: A communication error occurred"));
    // The refresh fails at its next step too. Which of the two reports lands
    // last depends on whether the reader or the worker gets there first.
    EXPECT_TRUE (log.contains ("ERROR: EdSvc error: Failed to get globals"));
    EXPECT_TRUE (log.contains ("ERROR: EdSvc error: Failed to refresh preset"));
    const auto last = service.getLastError();
    // Either message may be the last error, because the reader thread and the worker race to
    // report.
    EXPECT_TRUE (last == "Failed to refresh preset" || last == "A communication error occurred") << last;
}

TEST_F (ServiceRefreshTest, ProgramZeroSelectsTheFavouriteIndex)
{
    // The same status bytes are stored for later answers and also sent at once. Per the comment
    // they select favourite switch 4.
    unit.setStatus ({ 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 4, 0 }); // favourite switch 4 (index 3)
    unit.sendStatus ({ 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 4, 0 });
    // Program 0 makes the service take its preset index from the favourite switch rather than from
    // a program number.
    unit.setCurrentProgram (0);
    connect();
    // The favourite index comes with the status report that answers the
    // refresh's last request, after the worker went idle; a reload follows it.
    EXPECT_TRUE (waitUntil ([&] { return service.getCurrentPresetIndex() == 3; }));
    EXPECT_EQ (service.getFavouriteSwitchIndex(), 3);
}

} // namespace ServiceTest
