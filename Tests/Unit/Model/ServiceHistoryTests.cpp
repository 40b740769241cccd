// The service keeps what an overwrite replaces, over the virtual unit, in a
// history folder of the test's own.

#include "ServiceFixture.h"
#include "Support/FileSizeLimit.h"

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/EmbeddedAmpModels.h"
#include "Files/ToneHistory.h"
#include "Model/SnapshotPutBack.h"

#include <csignal>
#include <functional>
#include <map>
#include <mutex>
#include <sys/resource.h>

namespace ServiceTest
{
using T = SegmentType;
using Kind = Veltrinox::SnapshotPlace::Kind;
using Veltrinox::SnapshotContent;
using Veltrinox::SnapshotEntry;
using Veltrinox::ToneHistory;
namespace Operation = Veltrinox::SnapshotOperation;

// Every record a place holds, as the unit stores it.
using PlaceImage = std::map<T, std::vector<uint8_t>>;
// The six records that make up one place; `imageOf` and `wholeImage` read exactly these, in this
// order.
constexpr T placeRecords[] = { T::Preset, T::AmpData, T::FinishingFilter, T::AmpNameAndID, T::CabData, T::CabName };

// Compares the six parts one by one so a failure names the part; the trace adds which place it
// was.
void expectSamePreset (const Data::FullKarvellMk2Preset& a, const Data::FullKarvellMk2Preset& b, const std::string& where)
{
    SCOPED_TRACE (where);
    EXPECT_EQ (a.preset, b.preset);
    EXPECT_EQ (a.ampData, b.ampData);
    EXPECT_EQ (a.finishingFilter, b.finishingFilter);
    EXPECT_EQ (a.ampNameAndID, b.ampNameAndID);
    EXPECT_EQ (a.cabData, b.cabData);
    EXPECT_EQ (a.cabName, b.cabName);
}

// Both archives must hold globals; presets are compared pairwise in order, by place number and
// then by contents.
void expectSameUnit (const Data::KarvellMk2Archive& a, const Data::KarvellMk2Archive& b)
{
    ASSERT_TRUE (a.globals.has_value());
    ASSERT_TRUE (b.globals.has_value());
    EXPECT_EQ (*a.globals, *b.globals);
    ASSERT_EQ (a.presets.size(), b.presets.size());
    for (size_t i = 0; i < a.presets.size(); ++i)
    {
        EXPECT_EQ (a.presets[i].first, b.presets[i].first);
        expectSamePreset (a.presets[i].second, b.presets[i].second, "place " + std::to_string (a.presets[i].first));
    }
}

// Gives each test a fresh history folder under the temporary folder and installs it on the
// service; TearDown detaches the unit first, then removes the listener, then deletes the folder.
class ServiceHistoryTest : public ServiceTestBase
{
protected:
    void SetUp() override
    {
        ServiceTestBase::SetUp();
        root = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("karvell-history-test", "", false);
        ASSERT_TRUE (root.createDirectory());
        history = std::make_shared<ToneHistory> (root.getChildFile ("history"), Veltrinox::HistorySettings {});
        service.setToneHistory (history, true);
    }

    void TearDown() override
    {
        unitLeft();
        ServiceTestBase::TearDown();
        root.deleteRecursively();
    }

    // Starts a task and returns its refusal at once if it was refused, since no outcome is set
    // then; otherwise waits for the outcome and for the worker to go idle, so the next step starts
    // from Idle.
    Veltrinox::Result runToEnd (const std::function<Veltrinox::Result (KarvellMk2::TaskOutcomePtr*)>& start)
    {
        KarvellMk2::TaskOutcomePtr outcome;
        const auto r = start (&outcome);
        EXPECT_TRUE (r.ok) << r.messageOrEmpty();
        if (r.failed())
            return r;
        EXPECT_TRUE (outcome->wait (20000));
        EXPECT_TRUE (service.waitUntilIdle (20000));
        return outcome->getResult();
    }

    // The tests rely on this list being newest first: `front()` and `list[0]` are the entry the
    // last overwrite made.
    std::vector<SnapshotEntry> entries() const
    {
        std::vector<SnapshotEntry> list;
        EXPECT_TRUE (history->list (list).ok);
        return list;
    }

    SnapshotContent contentOf (const SnapshotEntry& entry) const
    {
        SnapshotEntry loaded;
        SnapshotContent content;
        EXPECT_TRUE (history->load (entry.id, loaded, content).ok);
        return content;
    }

    // Reads the place straight from the unit, so comparisons see what is stored there and not the
    // service's idea of it.
    PlaceImage imageOf (int place) const
    {
        PlaceImage image;
        for (const T type : placeRecords)
            image[type] = unit.getRecord (type, place);
        return image;
    }

    // Globals and every place: what a refused overwrite must leave alone.
    std::vector<std::vector<uint8_t>> wholeImage() const
    {
        // Globals, then places 0 to 7 with six records each: 1 + 8 × 6 = 49 records in all.
        std::vector<std::vector<uint8_t>> all { unit.getRecord (T::Globals, 0) };
        for (int place = 0; place <= 7; ++place)
            for (const T type : placeRecords)
                all.push_back (unit.getRecord (type, place));
        return all;
    }

    Data::KarvellMk2Archive backupNow()
    {
        Data::KarvellMk2Archive archive;
        EXPECT_TRUE (runToEnd ([&] (auto* o) { return service.backup ({}, [&] (const Data::KarvellMk2Archive& a) { archive = a; }, o); }).ok);
        return archive;
    }

    // Loads the entry's content first and passes both to the put-back, then runs it to the end
    // like any other task.
    void putBack (const SnapshotEntry& entry)
    {
        const auto content = contentOf (entry);
        ASSERT_TRUE (runToEnd ([&] (auto* o) { return KarvellMk2::startPutBack (service, entry, content, {}, o); }).ok);
    }

    static Data::AmpModel userAmp()
    {
        // A model whose three records differ from every built-in one, so a kept copy or a put-back
        // of it can be told apart.
        Data::AmpModel model;
        model.ampNameAndID = { 7777, "Garage Stack" }; // no built-in model has this id
        model.ampData.block = { { 1, 0.125f }, { 9, 0.875f }, { 200, 3.0f } };
        model.ampData.firstCircuit = "L=1/R=2";
        model.ampData.secondCircuit = "C=3/Y=4";
        for (size_t i = 0; i < model.finishingFilter.size(); ++i)
            model.finishingFilter[i] = 1.0f / (float) (i + 2);
        return model;
    }

    juce::File root;
    std::shared_ptr<ToneHistory> history;
};

//==============================================================================
TEST_F (ServiceHistoryTest, SaveOverPresetThreeKeepsItAndPuttingItBackRestoresEveryRecord)
{
    connect();
    // Index 2 selects the preset the history calls place 3, stored in the unit's record index 3,
    // which `imageOf (3)` reads.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.requestChangePreset (2, o); }).ok);
    const PlaceImage seeded = imageOf (3);

    // A save over the seeded preset (a built-in amp) ...
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.75 }, o); }).ok);
    // The save overwrites place 3, so the history keeps the seeded contents first: one entry, a
    // save, at place 3.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    auto list = entries();
    ASSERT_EQ (list.size(), 1u);
    const SnapshotEntry builtIn = list.front();
    EXPECT_EQ (builtIn.operation, Operation::save);
    EXPECT_EQ (builtIn.place, (Veltrinox::SnapshotPlace { Kind::Preset, 3 }));
    EXPECT_TRUE (builtIn.unit.demo);

    // ... then the player's own amp model, sent to a slot and picked for preset 3, saved ...
    const auto amp = userAmp();
    // Sending to a slot overwrites that slot and keeps a copy too; this is the extra entry counted
    // in the 4 below.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendAmpToSlot (0, amp, o); }).ok);
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendAmp (amp, o); }).ok);
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    const PlaceImage withUserAmp = imageOf (3);
    Data::AmpNameAndID stored;
    // Decoding the stored name and id proves the save put the user's amp into place 3.
    Data::decodeAmpNameAndId (withUserAmp.at (T::AmpNameAndID).data(), stored);
    ASSERT_EQ (stored, amp.ampNameAndID);

    // ... and one more save over that.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.25 }, o); }).ok);
    // A default-built amp model replaces the user's one, so this save really changes place 3 away
    // from `withUserAmp`.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.sendAmp (Data::AmpModel {}, o); }).ok);
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    list = entries();
    ASSERT_EQ (list.size(), 4u); // two saves before this one, and the slot
    // The newest entry holds what the third save replaced, the user's amp, so its name is listed
    // with it.
    const SnapshotEntry user = list.front();
    EXPECT_EQ (user.place, (Veltrinox::SnapshotPlace { Kind::Preset, 3 }));
    EXPECT_EQ (user.ampName, "Garage Stack");
    EXPECT_NE (imageOf (3), withUserAmp);

    // Put back newest first: the user's amp returns, then the very first entry brings back the
    // seeded place exactly.
    putBack (user);
    EXPECT_EQ (imageOf (3), withUserAmp);
    putBack (builtIn);
    EXPECT_EQ (imageOf (3), seeded);

    // Each put-back kept what it replaced, as one preset, listed as a put-back.
    list = entries();
    // 4 + 2 put-backs = 6. The newest put-back replaced the user's amp, hence its name on
    // `list[0]`.
    ASSERT_EQ (list.size(), 6u);
    EXPECT_EQ (list[0].operation, Operation::putBack);
    EXPECT_EQ (list[1].operation, Operation::putBack);
    EXPECT_EQ (list[0].place, (Veltrinox::SnapshotPlace { Kind::Preset, 3 }));
    EXPECT_EQ (list[0].ampName, "Garage Stack");
    EXPECT_TRUE (unit.getViolations().empty());
}

TEST_F (ServiceHistoryTest, RestoreKeepsTheWholeUnitFirst)
{
    connect();
    const auto before = backupNow();
    auto bundle = before;
    // Two changes, one preset value and the first globals value, so the restore has something to
    // write.
    bundle.presets[5].second.preset[KarvellMk2::BoostDrive] = 0.125f;
    (*bundle.globals)[bundle.globals->begin()->first] += 1.0f;

    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.restore (bundle, {}, o); }).ok);

    // The restore keeps the whole unit once, as one entry of kind Unit, before writing anything.
    const auto list = entries();
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].operation, Operation::restore);
    EXPECT_EQ (list[0].place.kind, Kind::Unit);
    const auto content = contentOf (list[0]);
    ASSERT_TRUE (content.archive.has_value());
    // The kept copy must equal a backup taken before the restore, globals and every preset alike.
    expectSameUnit (*content.archive, before);
    EXPECT_NE (backupNow().globals, before.globals); // and the restore did happen
}

// The copy a restore keeps first is as long as a backup: the bar moves
// through it, then through the writes, never back.
TEST_F (ServiceHistoryTest, TheRestoreBarMovesWhileItsCopyIsRead)
{
    connect();
    const auto before = backupNow();
    auto bundle = before;
    (*bundle.globals)[bundle.globals->begin()->first] += 1.0f;
    // Only the globals differ in the bundle, so a change of this record is the sign that the
    // writes have reached the unit.
    const auto globalsBefore = unit.getRecord (T::Globals, 0);

    std::mutex lock;
    std::vector<std::pair<double, bool>> reports; // the fraction, and whether the unit was written yet
    // Each report notes the fraction and whether the globals had been written at that moment;
    // reports may come from the worker's thread, hence the lock.
    const auto progress = [&] (double fraction)
    {
        const bool written = unit.getRecord (T::Globals, 0) != globalsBefore;
        const std::lock_guard<std::mutex> hold (lock);
        reports.emplace_back (fraction, written);
    };
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.restore (bundle, progress, o); }).ok);

    ASSERT_FALSE (reports.empty());
    double whileCopying = 0.0;
    // Checks the fraction never falls, and keeps the last one reported before the unit was
    // written.
    for (size_t i = 0; i < reports.size(); ++i)
    {
        if (i > 0)
        {
            EXPECT_GE (reports[i].first, reports[i - 1].first) << "report " << i;
        }
        if (! reports[i].second)
            whileCopying = reports[i].first;
    }
    // Eight places read of eight read and eight written: half the bar.
    EXPECT_NEAR (whileCopying, 0.5, 1e-9);
    // The last report comes after the writes and sits at exactly 1.0.
    EXPECT_TRUE (reports.back().second);
    EXPECT_DOUBLE_EQ (reports.back().first, 1.0);
}

TEST_F (ServiceHistoryTest, ASlotSendKeepsTheSlot)
{
    connect();
    const auto amp = userAmp();
    Data::CabSamples cab {};
    // One non-zero sample, so the sent cabinet differs from an all-zero one the unit may hold.
    cab[17] = 0.5f;

    struct Case
    {
        const char* name;
        std::function<Veltrinox::Result (KarvellMk2::TaskOutcomePtr*)> send;
        const char* operation;
        Veltrinox::SnapshotPlace place;
        int unitPlace;
    };
    // The service counts slots from 0, the history from 1: amp slot index 1 is amp slot 2, kept
    // from unit place 5; cabinet slot index 2 is cabinet slot 3, from place 6.
    const Case cases[] = {
        { "amp slot 2", [&] (auto* o) { return service.sendAmpToSlot (1, amp, o); }, Operation::ampSlot, { Kind::AmpSlot, 2 }, 5 },
        { "cabinet slot 3", [&] (auto* o) { return service.sendCabToSlot (2, cab, "New Box", o); }, Operation::cabSlot, { Kind::CabSlot, 3 }, 6 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The unit's records before the send: the kept copy must decode to exactly these.
        const PlaceImage old = imageOf (c.unitPlace);
        const auto count = entries().size();
        ASSERT_TRUE (runToEnd (c.send).ok);

        const auto list = entries();
        ASSERT_EQ (list.size(), count + 1);
        EXPECT_EQ (list[0].operation, c.operation);
        EXPECT_EQ (list[0].place, c.place);
        const auto content = contentOf (list[0]);
        // An amp slot is kept as three records and a cabinet slot as two, so each kind is decoded
        // and compared in its own way.
        if (c.place.kind == Kind::AmpSlot)
        {
            ASSERT_TRUE (content.ampModel.has_value());
            Data::AmpData data;
            Data::decodeAmpData (old.at (T::AmpData).data(), data);
            Data::AmpNameAndID id;
            Data::decodeAmpNameAndId (old.at (T::AmpNameAndID).data(), id);
            Data::FilterSamples filter;
            Data::decodeSamples (old.at (T::FinishingFilter).data(), filter.size(), filter.data());
            EXPECT_EQ (content.ampModel->ampData, data);
            EXPECT_EQ (content.ampModel->ampNameAndID, id);
            EXPECT_EQ (content.ampModel->finishingFilter, filter);
            EXPECT_EQ (list[0].ampName, id.ampName);
        }
        else
        {
            ASSERT_TRUE (content.cabinet.has_value());
            Data::CabSamples samples;
            Data::decodeSamples (old.at (T::CabData).data(), samples.size(), samples.data());
            EXPECT_EQ (content.cabinet->samples, samples);
            EXPECT_EQ (content.cabinet->name, Data::decodeCabName (old.at (T::CabName).data()));
        }
    }
}

//==============================================================================
// When the copy cannot be kept, nothing is written and the service stays usable.

TEST_F (ServiceHistoryTest, AnOverwriteWhoseCopyCannotBeKeptChangesNothing)
{
    connect();
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.requestChangePreset (2, o); }).ok);
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, 0.75 }, o); }).ok);
    auto bundle = backupNow();
    // A changed preset, so the restore would have something to write if it got that far.
    bundle.presets[2].second.preset[KarvellMk2::BoostDrive] = 0.5f;
    Data::CabSamples cab {};

    struct Operation
    {
        const char* place;
        T firstRead; // the unit refuses this read in the "unit" case
        int readIndex;
        std::function<Veltrinox::Result (KarvellMk2::TaskOutcomePtr*)> start;
    };
    // Each overwrite with the history's name for its place, the unit read refused in the read
    // case, and how to start it.
    const Operation operations[] = {
        { "preset 3", T::AmpData, 3, [&] (auto* o) { return service.saveCurrentPreset (o); } },
        { "the unit", T::CabName, 6, [&] (auto* o) { return service.restore (bundle, {}, o); } },
        { "amp slot 2", T::FinishingFilter, 5, [&] (auto* o) { return service.sendAmpToSlot (1, userAmp(), o); } },
        { "cabinet slot 1", T::CabData, 4, [&] (auto* o) { return service.sendCabToSlot (0, cab, "X", o); } },
    };
    // The message each refused read gives, which must appear inside the service's error.
    const std::map<T, std::string> readFailure { { T::AmpData, "Failed to get amp data" },
                                                 { T::CabName, "Failed to get cabinet name" },
                                                 { T::FinishingFilter, "Failed to get finishing filter data" },
                                                 { T::CabData, "Failed to get cabinet data" } };

    // A file where the history's folder should be: it can never be made.
    const auto blocker = root.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("x"));
    auto unmakeable = std::make_shared<ToneHistory> (blocker.getChildFile ("history"), Veltrinox::HistorySettings {});

    enum class Cause { FolderCannotBeMade, DiskFull, UnitRead };
    // Three causes for each of four overwrites: 12 runs, each expected to fail before any write.
    for (const Cause cause : { Cause::FolderCannotBeMade, Cause::DiskFull, Cause::UnitRead })
        for (const auto& op : operations)
        {
            SCOPED_TRACE (std::string (op.place) + ", cause " + std::to_string ((int) cause));
            // Only the folder case uses the history that cannot be made; the other two use the
            // working one.
            service.setToneHistory (cause == Cause::FolderCannotBeMade ? unmakeable : history, true);
            if (cause == Cause::UnitRead)
                unit.failRecord (op.firstRead, op.readIndex);
            // The state to compare against afterwards; clearing the packets lets `requests()` see
            // only this run's traffic.
            const auto before = wholeImage();
            const auto kept = entries().size();
            unit.clearReceivedPackets();

            Veltrinox::Result result;
            {
                // The limit of 16 exists only inside this scope, so only this one run meets the
                // full disk, and the checks below do not.
                std::unique_ptr<FileSizeLimit> diskFull;
                if (cause == Cause::DiskFull)
                    diskFull = std::make_unique<FileSizeLimit> (16);
                result = runToEnd (op.start);
            }

            ASSERT_TRUE (result.failed());
            const std::string error = service.getLastError();
            // The error must be the head, a non-empty reason, then the tail; the tail "; nothing
            // was changed" is 21 characters long, hence the `substr` below.
            const std::string head = std::string ("Could not keep a copy of ") + op.place + ": ";
            EXPECT_EQ (error.rfind (head, 0), 0u) << error;
            EXPECT_GT (error.size(), head.size() + std::string ("; nothing was changed").size()) << error;
            EXPECT_EQ (error.substr (error.size() - 21), "; nothing was changed") << error;
            if (cause == Cause::UnitRead)
            {
                EXPECT_EQ (error, head + readFailure.at (op.firstRead) + "; nothing was changed");
            }
            EXPECT_TRUE (log.contains (error));
            // A copy that could not be kept ends in Idle, not Failed, so the next command can run.
            EXPECT_EQ (service.getState(), Service::Idle);

            // A TRANSFER_END packet marks a write, so there must be none in this run.
            for (const auto& s : requests())
                EXPECT_NE (s.code, Code::TRANSFER_END) << "something was written";
            EXPECT_EQ (wholeImage(), before);
            EXPECT_EQ (entries().size(), kept);
        }

    // And with the history back, the same save goes through.
    service.setToneHistory (history, true);
    // All twelve runs kept nothing, so this save adds the history's first and only entry.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    EXPECT_EQ (entries().size(), 1u);
}

//==============================================================================
TEST_F (ServiceHistoryTest, UnsavedEditsAreKeptWhenThrownAway)
{
    // The built-in amp models, built once for the whole test, used to check the amp data the kept
    // copy holds.
    const auto* builtIn = [] {
        static const KarvellMk2::AmpModelTable table { KarvellMk2::EmbeddedAmpModels::sourceFiles() };
        return &table;
    }();

    struct Case
    {
        const char* name;
        std::function<void()> throwAway;
        double value; // each case's own edit: the same edit is never kept twice
    };
    // Two ways the edits are lost: the editor asks for them to be kept, or the player picks
    // another preset on the unit.
    const Case cases[] = {
        { "the question's Discard", [&] { EXPECT_TRUE (service.keepUnsavedEdits().ok); }, 0.625 },
        { "another preset picked on the unit", [&] { unit.playerSelectsPreset (6); }, 0.375 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        connect();
        ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, c.value }, o); }).ok);
        // The edit buffer's values after the edit, which the kept copy must match.
        const auto edited = service.getPresetValues();
        Data::AmpNameAndID amp;
        // Record 0 holds the edit buffer's amp name and id.
        Data::decodeAmpNameAndId (unit.getRecord (T::AmpNameAndID, 0).data(), amp);
        const auto count = entries().size();

        c.throwAway();
        // The copy may be written after the throw-away returns, so the test polls the history for
        // the new entry.
        ASSERT_TRUE (waitUntil ([&] { return entries().size() == count + 1; }));
        ASSERT_TRUE (service.waitUntilIdle (5000));

        const auto entry = entries().front();
        EXPECT_EQ (entry.operation, Operation::discard);
        // Place 0 of kind Preset is where the edit buffer's copy is listed.
        EXPECT_EQ (entry.place, (Veltrinox::SnapshotPlace { Kind::Preset, 0 }));
        const auto content = contentOf (entry);
        ASSERT_TRUE (content.archive.has_value());
        ASSERT_EQ (content.archive->presets.size(), 1u);
        const auto& kept = content.archive->presets[0].second;
        EXPECT_EQ (kept.preset, edited);
        EXPECT_EQ (kept.ampNameAndID, amp);
        // The kept amp data must match the built-in model with the same id.
        const auto* model = builtIn->findById (amp.ampId);
        ASSERT_NE (model, nullptr);
        EXPECT_EQ (kept.ampData, model->ampData);

        // Kept once: asking again keeps nothing new.
        EXPECT_TRUE (service.keepUnsavedEdits().ok);
        EXPECT_EQ (entries().size(), count + 1);
        unitLeft();
    }
}

TEST_F (ServiceHistoryTest, KeepUnitSnapshotLeavesTheServiceAsItWas)
{
    struct Case
    {
        const char* name;
        std::array<uint8_t, 3> dsp;
        Service::State state;
    };
    // DSP 4.1.0 is below the minimum 4.2.0 the fixture uses, so that case starts in
    // FirmwareUpdateRequired.
    for (const auto& c : { Case { "usable", KarvellMk2::seededDspVersion, Service::Idle },
                           Case { "firmware too old", { 4, 1, 0 }, Service::FirmwareUpdateRequired } })
    {
        SCOPED_TRACE (c.name);
        unit.setVersions (KarvellMk2::seededSystemVersion, c.dsp);
        connect();
        ASSERT_EQ (service.getState(), c.state);
        const auto count = entries().size();

        // The copy must leave the state as it found it, whether Idle or FirmwareUpdateRequired.
        ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.keepUnitSnapshot (Operation::firmware, o); }).ok);
        EXPECT_EQ (service.getState(), c.state);
        const auto list = entries();
        ASSERT_EQ (list.size(), count + 1);
        EXPECT_EQ (list[0].operation, Operation::firmware);
        EXPECT_EQ (list[0].place.kind, Kind::Unit);
        // The entry records the unit's versions as they stood, so the minor DSP number is that
        // case's own.
        EXPECT_EQ (list[0].unit.versions.dspVersion[1], c.dsp[1]);
        const auto content = contentOf (list[0]);
        ASSERT_TRUE (content.archive.has_value());
        // A whole-unit copy holds all eight places.
        EXPECT_EQ (content.archive->presets.size(), 8u);
        unitLeft();
    }
}

//==============================================================================
// The daily copy

TEST_F (ServiceHistoryTest, TheDailySnapshotIsTakenOnceADayWithoutAVisibleState)
{
    service.setDailySnapshot (true);
    connect(); // waits for the refresh and the daily copy behind it

    // Counts only the daily entries, so other entries in the history do not disturb the count.
    auto dailies = [&] {
        size_t n = 0;
        for (const auto& e : entries())
            n += e.operation == Operation::daily ? 1 : 0;
        return n;
    };
    ASSERT_EQ (dailies(), 1u);
    const auto entry = entries().front();
    EXPECT_EQ (entry.place.kind, Kind::Unit);
    EXPECT_TRUE (entry.unit.demo);
    {
        std::lock_guard<std::mutex> hold (listener.lock);
        // The daily copy runs with no state of its own: only Idle and Refreshing are ever
        // reported.
        for (const auto s : listener.states)
            EXPECT_TRUE (s == Service::Idle || s == Service::Refreshing) << "state " << (int) s;
    }
    const auto content = contentOf (entry);
    ASSERT_TRUE (content.archive.has_value());
    // The copy holds the same globals and presets a backup taken now gives.
    expectSameUnit (*content.archive, backupNow());

    // Attached again (or by another program on the same history): not again today.
    unitLeft();
    connect();
    EXPECT_EQ (dailies(), 1u);
    unitLeft();
    {
        // A second service sharing only the history and the unit also finds today's copy already
        // made, and takes none.
        KarvellMk2::KarvellMk2EditorService other { &minimum, shortTimings() };
        other.setToneHistory (history, true);
        other.setDailySnapshot (true);
        Connection link (unit, 300);
        ASSERT_TRUE (other.setProtocol (link.protocol).ok);
        ASSERT_TRUE (other.waitUntilIdle (10000));
        EXPECT_EQ (other.getState(), Service::Idle);
        other.disconnect();
    }
    EXPECT_EQ (dailies(), 1u);

    // A unit of the other kind has a day of its own.
    service.setToneHistory (history, false);
    // The count rises to 2 at the next attach.
    connect();
    EXPECT_EQ (dailies(), 2u);
}

TEST_F (ServiceHistoryTest, ACommandDuringTheDailySnapshotRunsAtOnce)
{
    // A small delay on each reply slows the copy enough for commands to arrive while it runs.
    unit.setReplyLatency (std::chrono::microseconds (300));
    service.setDailySnapshot (true);
    connect (false);
    // The copy is under way once it reads a place's cabinet (a refresh never does).
    ASSERT_TRUE (waitUntil ([&] {
        for (const auto& s : requests())
            if (s == read (T::CabData, 1))
                return true;
        return false;
    }, 10000));
    // The service stays Idle while the copy runs, so commands are accepted.
    EXPECT_EQ (service.getState(), Service::Idle);

    for (const double value : { 0.375, 0.5, 0.625 })
    {
        unit.clearReceivedPackets();
        KarvellMk2::TaskOutcomePtr outcome;
        ASSERT_TRUE (service.setParameterValue (KarvellMk2::BoostDrive, { KarvellMk2::ValueType::Float, value }, &outcome).ok);
        ASSERT_TRUE (outcome->wait (5000));
        ASSERT_TRUE (outcome->getResult().ok);

        // At most the read already on its way went first.
        int readsBefore = 0;
        bool sent = false;
        for (const auto& s : requests())
        {
            if (s.code == Code::SET_PARAM)
            {
                sent = true;
                break;
            }
            readsBefore += s.code == Code::READ_REQUEST ? 1 : 0;
        }
        EXPECT_TRUE (sent);
        EXPECT_LE (readsBefore, 1);
    }

    // A bulk command is not refused either, and the copy finishes after it.
    ASSERT_TRUE (runToEnd ([&] (auto* o) { return service.saveCurrentPreset (o); }).ok);
    ASSERT_TRUE (service.waitUntilIdle (30000));
    bool daily = false, save = false;
    for (const auto& e : entries())
    {
        daily = daily || e.operation == Operation::daily;
        save = save || e.operation == Operation::save;
    }
    EXPECT_TRUE (daily);
    EXPECT_TRUE (save);
    std::lock_guard<std::mutex> hold (listener.lock);
    // No listener ever heard BackingUp, so the copy never showed itself as a backup.
    for (const auto s : listener.states)
        EXPECT_NE (s, Service::BackingUp);
}

} // namespace ServiceTest
