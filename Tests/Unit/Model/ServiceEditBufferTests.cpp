// The service's side of undo: the unit's reports carry the value they
// replaced, and the edit buffer can be replaced as one edit with what it held
// handed back.

#include "ServiceFixture.h"

#include "VirtualUnit/VirtualUnitSeed.h"

namespace ServiceTest
{
using KarvellMk2::ParameterValue;
using KarvellMk2::ValueType;
using Veltrinox::SegmentType;

// Records every unit report through a listener of its own, as an id with the value before and
// after the change, so tests can check what undo would need.
class ServiceEditBufferTest : public ServiceTestBase
{
protected:
    void SetUp() override
    {
        ServiceTestBase::SetUp();
        // The report arrives on a thread of the service's, not the test's, so the vector is only
        // touched under `lock`.
        unitValues.onUnitParameterChanged = [this] (KarvellMk2::KarvellMk2ParamID id, float before, float after)
        {
            std::lock_guard<std::mutex> hold (lock);
            reports.push_back ({ id, before, after });
        };
        service.addListener (&unitValues);
        connect();
    }

    // Members of this class are destroyed before the base's service, so the listener is removed
    // here first; otherwise the service could call into a listener already gone.
    void TearDown() override
    {
        service.removeListener (&unitValues);
        ServiceTestBase::TearDown();
    }

    struct Report
    {
        KarvellMk2::KarvellMk2ParamID id;
        float before, after;
    };

    // Copies and empties the list under one lock, so a report is never returned twice or lost
    // between the copy and the clear.
    std::vector<Report> takeReports()
    {
        std::lock_guard<std::mutex> hold (lock);
        auto r = reports;
        reports.clear();
        return r;
    }

    Service::Listener unitValues;
    std::mutex lock; // guards reports
    std::vector<Report> reports;
};

TEST_F (ServiceEditBufferTest, AUnitReportCarriesTheValueItReplacedAndAnEditorValueIsNone)
{
    ParameterValue old;
    ASSERT_TRUE (service.getParameterValue (KarvellMk2::GateThreshold, old).ok);

    // An edit from the editor itself, waited for, so any report it could cause has had time to
    // arrive before the unit's own changes.
    KarvellMk2::TaskOutcomePtr outcome;
    ASSERT_TRUE (service.setParameterValue (KarvellMk2::AmpLevel, { ValueType::Float, 4.0 }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (3000));

    // Two changes in a row: the second's `before` must be the first's `after`, so the service has
    // to keep the last reported value and not the one it read at refresh.
    unit.playerChangesParameter ((uint16_t) KarvellMk2::GateThreshold, -42.0f);
    unit.playerChangesParameter ((uint16_t) KarvellMk2::GateThreshold, -41.0f);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
    std::vector<Report> seen;
    // Polls for up to 3 s, since the reports come in on the service's thread some time after the
    // unit sends them.
    while (seen.size() < 2 && std::chrono::steady_clock::now() < end)
    {
        for (const auto& r : takeReports())
            seen.push_back (r);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ASSERT_EQ (seen.size(), 2u); // the editor's own AmpLevel is not among them
    EXPECT_EQ (seen[0].id, KarvellMk2::GateThreshold);
    EXPECT_EQ (seen[0].before, (float) old.value);
    EXPECT_EQ (seen[0].after, -42.0f);
    EXPECT_EQ (seen[1].before, -42.0f);
    EXPECT_EQ (seen[1].after, -41.0f);
}

TEST_F (ServiceEditBufferTest, ReplacingTheEditBufferHandsBackWhatItHeld)
{
    // Record index 0 of each type is what this test compares against the edit buffer's contents.
    const auto heldPreset = unit.getRecord (SegmentType::Preset, 0);
    const auto heldCab = unit.getRecord (SegmentType::CabName, 0);
    const auto replacement = KarvellMk2::seededPreset (5);

    std::mutex got; // guards before
    std::optional<Service::FullKarvellMk2Preset> before;
    KarvellMk2::TaskOutcomePtr outcome;
    // The callback hands over what the edit buffer held before the replacement; it is stored under
    // `got` because it may run on a service thread.
    ASSERT_TRUE (service.replaceEditBuffer (replacement, true, [&] (const Service::FullKarvellMk2Preset& b)
    {
        std::lock_guard<std::mutex> hold (got);
        before = b;
    }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    ASSERT_TRUE (outcome->getResult().ok);
    ASSERT_TRUE (service.waitUntilIdle (5000));

    std::lock_guard<std::mutex> hold (got);
    ASSERT_TRUE (before.has_value());
    // What came back is what the unit held: written back, it gives the same bytes.
    EXPECT_NE (unit.getRecord (SegmentType::Preset, 0), heldPreset);
    EXPECT_TRUE (service.isModified());
    // Writing the returned preset back with no callback must give the unit the very bytes it held,
    // cabinet name included.
    ASSERT_TRUE (service.replaceEditBuffer (*before, false, nullptr, &outcome).ok);
    ASSERT_TRUE (outcome->wait (5000));
    EXPECT_EQ (unit.getRecord (SegmentType::Preset, 0), heldPreset);
    EXPECT_EQ (unit.getRecord (SegmentType::CabName, 0), heldCab);

    // Busy: refused, nothing read or written.
    unit.setSilent (true);
    // With the unit silent the backup stays busy, so the replacement is refused at once and
    // nothing is sent for it.
    ASSERT_TRUE (service.backup ({}, [] (const Service::KarvellMk2Archive&) {}).ok);
    EXPECT_FALSE (service.replaceEditBuffer (replacement, false, nullptr).ok);
    // Waits for the backup to end before the unit answers again, so the next test does not start
    // with a task still running.
    ASSERT_TRUE (service.waitUntilIdle (10000));
    unit.setSilent (false);
}

} // namespace ServiceTest
