// Compare over the real service and the virtual unit: the edit comes back
// into the edit buffer record for record, the switch costs one preset read or
// write plus a program change, and the edit survives on disk whatever
// happens between.

#include "ServiceFixture.h"

#include "Files/HeldEdit.h"
#include "Model/CompareSession.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

namespace ServiceTest
{
namespace
{
    using KarvellMk2::CompareSession;
    using KarvellMk2::TaskOutcomePtr;
    using Phase = CompareSession::Phase;

    constexpr SegmentType presetRecords[] { SegmentType::Preset, SegmentType::AmpData, SegmentType::FinishingFilter,
                                            SegmentType::AmpNameAndID, SegmentType::CabData, SegmentType::CabName };

    class CompareSessionTest : public ServiceTestBase
    {
    protected:
        void SetUp() override
        {
            ServiceTestBase::SetUp();
            folder = juce::File::createTempFile ("compare");
            ASSERT_TRUE (folder.createDirectory());
            heldFile = folder.getChildFile ("state/held-edit.k2e");
            connect();
        }

        void TearDown() override
        {
            ServiceTestBase::TearDown();
            folder.deleteRecursively();
        }

        // Every record of one place as the unit holds it.
        std::vector<std::vector<uint8_t>> recordsAt (int place) const
        {
            std::vector<std::vector<uint8_t>> records;
            for (auto type : presetRecords)
                records.push_back (unit.getRecord (type, place));
            return records;
        }

        // An edit that reaches every kind of record: a knob, and a cabinet
        // (samples and name) sent into the preset.
        void makeEdit()
        {
            TaskOutcomePtr done;
            ASSERT_TRUE (service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.75 }, &done).ok);
            ASSERT_TRUE (done->wait (5000));
            auto samples = Data::defaultCabSamples();
            for (size_t i = 0; i < samples.size(); ++i)
                samples[i] = std::sin ((float) i * 0.01f) * 0.5f;
            samples[3] = -0.0f;
            ASSERT_TRUE (service.sendCab (samples, "Edited Cab", &done).ok);
            ASSERT_TRUE (done->wait (5000));
            ASSERT_TRUE (service.waitUntilIdle (5000));
            ASSERT_TRUE (service.isModified());
        }

        bool run (CompareSession& session, bool starting)
        {
            TaskOutcomePtr outcome;
            if ((starting ? session.start (&outcome) : session.end (&outcome)).failed())
                return false;
            outcome->wait (10000);
            service.waitUntilIdle (10000);
            const bool ok = outcome->getResult().ok && service.getState() == Service::Idle;
            if (starting)
                session.startFinished (ok);
            else
                session.endFinished (ok);
            return ok;
        }

        int count (uint8_t code, int index = -2) const
        {
            int n = 0;
            for (const auto& s : requests())
                if (s.code == code && (index == -2 || s.index == index))
                    ++n;
            return n;
        }

        juce::File folder;
        juce::File heldFile;
    };
} // namespace

TEST_F (CompareSessionTest, CompareAndBackLeavesTheEditBufferAsItWasRecordForRecord)
{
    makeEdit();
    const int program = service.getCurrentPresetIndex() + 1;
    const auto edited = recordsAt (0);
    const auto stored = recordsAt (program);
    ASSERT_NE (edited, stored);

    CompareSession session (service, heldFile);
    ASSERT_TRUE (session.canStart());
    ASSERT_TRUE (run (session, true));
    EXPECT_EQ (session.getPhase(), Phase::Comparing);
    EXPECT_EQ (recordsAt (0), stored) << "the unit plays the stored preset";
    EXPECT_FALSE (service.isModified());
    EXPECT_TRUE (heldFile.existsAsFile()) << "the edit is on disk while away from the unit";
    EXPECT_EQ (session.getHeldProgram(), program);

    ASSERT_TRUE (run (session, false));
    EXPECT_EQ (session.getPhase(), Phase::Off);
    EXPECT_EQ (recordsAt (0), edited) << "every record of the edit is back, byte for byte";
    EXPECT_TRUE (service.isModified()) << "the unsaved-edits mark comes back with it";
    EXPECT_FALSE (heldFile.existsAsFile());
    EXPECT_EQ (recordsAt (program), stored) << "the stored preset is never written";
}

// A switch costs no more than one preset read (going) or one preset write
// (coming back), plus the program change and the reload of what is shown.
TEST_F (CompareSessionTest, ASwitchReadsOrWritesTheEditBufferOnceAndNothingStored)
{
    makeEdit();
    CompareSession session (service, heldFile);
    unit.clearReceivedPackets();
    ASSERT_TRUE (run (session, true));
    const auto steps = requests();
    // The reload of what the panel shows reads the block and the names again;
    // the large records cross the wire once.
    for (auto type : presetRecords)
    {
        const auto reads = std::count (steps.begin(), steps.end(), read (type, 0));
        if (type == SegmentType::AmpData || type == SegmentType::FinishingFilter || type == SegmentType::CabData)
            EXPECT_EQ (reads, 1) << (int) type;
        else
            EXPECT_GE (reads, 1) << (int) type;
    }
    EXPECT_EQ (count (Code::TRANSFER_END), 0) << "nothing is written to go to the stored preset";
    EXPECT_EQ (count (Code::PROGRAM_CHANGE), 1);
    for (int place = 1; place <= 7; ++place)
        EXPECT_EQ (count (Code::READ_REQUEST, place), 0) << "stored place " << place << " is not read";

    unit.clearReceivedPackets();
    ASSERT_TRUE (run (session, false));
    EXPECT_EQ (count (Code::TRANSFER_END, 0), 6) << "one write of each record of the edit buffer";
    EXPECT_EQ (count (Code::TRANSFER_END), 6);
    EXPECT_EQ (count (Code::PROGRAM_CHANGE), 0);
    for (int place = 1; place <= 7; ++place)
        EXPECT_EQ (count (Code::READ_REQUEST, place), 0);
}

TEST_F (CompareSessionTest, IsOfferedOnlyWithUnsavedEditsAndSomewhereToKeepThem)
{
    CompareSession session (service, heldFile);
    EXPECT_FALSE (session.canStart()) << "no unsaved edits";
    EXPECT_TRUE (session.start().failed());

    makeEdit();
    EXPECT_TRUE (session.canStart());
    CompareSession nowhere (service, juce::File());
    EXPECT_FALSE (nowhere.canStart());

    // An edit an earlier compare left on disk is not overwritten by a new one.
    ASSERT_TRUE (Veltrinox::saveHeldEdit ({ 1, {} }, heldFile).ok);
    EXPECT_FALSE (session.canStart());
}

// The edit cannot be kept: the unit is never switched away from it.
TEST_F (CompareSessionTest, AnEditThatCannotBeKeptStopsTheCompareBeforeTheUnitChanges)
{
    makeEdit();
    const auto edited = recordsAt (0);
    ASSERT_TRUE (folder.getChildFile ("state").replaceWithText ("a file where the folder should be"));

    CompareSession session (service, heldFile);
    unit.clearReceivedPackets();
    EXPECT_FALSE (run (session, true));
    EXPECT_EQ (session.getPhase(), Phase::Off);
    EXPECT_EQ (count (Code::PROGRAM_CHANGE), 0);
    EXPECT_EQ (recordsAt (0), edited);
    EXPECT_TRUE (service.isModified());
    EXPECT_EQ (service.getState(), Service::Idle) << "a disk failure is no failure of the unit";
}

TEST_F (CompareSessionTest, AFailedPutBackKeepsTheEditHeldAndOnDisk)
{
    makeEdit();
    CompareSession session (service, heldFile);
    ASSERT_TRUE (run (session, true));

    unit.failRecord (SegmentType::CabData, 0);
    EXPECT_FALSE (run (session, false));
    EXPECT_EQ (session.getPhase(), Phase::Comparing) << "still held: the next Compare tries again";
    Veltrinox::HeldEdit held;
    ASSERT_TRUE (Veltrinox::loadHeldEdit (heldFile, held).ok);
    EXPECT_EQ (held.program, service.getCurrentPresetIndex() + 1);
}

// Unplugged while comparing: the next editor (or attach) finds the edit on
// disk, sees the unit still plays that stored preset, and puts it back.
TEST_F (CompareSessionTest, AnEditLeftOnDiskGoesBackAfterTheNextAttach)
{
    makeEdit();
    const auto edited = recordsAt (0);
    const int program = service.getCurrentPresetIndex() + 1;
    {
        CompareSession session (service, heldFile);
        ASSERT_TRUE (run (session, true));
        unitLeft();
        session.unitDetached();
        EXPECT_EQ (session.getPhase(), Phase::Off);
    }
    ASSERT_TRUE (heldFile.existsAsFile());

    connect();
    CompareSession next (service, heldFile);
    ASSERT_TRUE (next.hasHeldEdit());
    Veltrinox::HeldEdit held;
    ASSERT_TRUE (next.loadHeldEdit (held).ok);
    EXPECT_EQ (held.program, program);

    bool same = false;
    TaskOutcomePtr outcome;
    ASSERT_TRUE (service.checkEditBufferHolds (held.program, [&] (bool s) { same = s; }, &outcome).ok);
    ASSERT_TRUE (outcome->wait (10000));
    ASSERT_TRUE (outcome->getResult().ok);
    EXPECT_TRUE (same);

    next.adoptHeldEdit (held);
    ASSERT_TRUE (run (next, false));
    EXPECT_EQ (recordsAt (0), edited);
    EXPECT_TRUE (service.isModified());
    EXPECT_FALSE (heldFile.existsAsFile());
}

// The unit no longer plays the stored preset the edit was compared with:
// the check says so (the panel then asks the player).
TEST_F (CompareSessionTest, TheCheckSeesAUnitThatHasChangedSince)
{
    struct Case
    {
        const char* what;
        std::function<void (VirtualUnit&)> change;
    };
    const Case cases[] {
        { "a knob turned on the unit", [] (VirtualUnit& u) { u.playerChangesParameter ((uint16_t) KarvellMk2::BoostDrive, 0.25f); } },
        { "another preset chosen", [] (VirtualUnit& u) { u.playerSelectsPreset (4); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        unit.playerSelectsPreset (2);
        ASSERT_TRUE (waitUntil ([&] { return service.getCurrentPresetIndex() == 1 && service.getState() == Service::Idle; }));
        service.waitUntilIdle (5000);

        const auto check = [&]
        {
            bool same = false;
            TaskOutcomePtr outcome;
            EXPECT_TRUE (service.checkEditBufferHolds (2, [&] (bool s) { same = s; }, &outcome).ok);
            EXPECT_TRUE (outcome->wait (10000));
            service.waitUntilIdle (5000);
            return same;
        };
        EXPECT_TRUE (check()) << "untouched: the edit buffer holds stored preset 2";
        c.change (unit);
        EXPECT_FALSE (check());
    }
}

} // namespace ServiceTest
