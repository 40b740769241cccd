/*
 * Tests ToneHistory and HistorySettings. ToneHistory keeps snapshots of a preset, the whole unit,
 * an amp slot or a cabinet slot as files in one folder. They are listed by index.txt (a header
 * line, then one tab-separated line per snapshot) kept beside index.lock. HistorySettings is read
 * from a "key = value" file. Records come from makeFullPreset and the helpers here and are
 * compared as the unit's bytes, so every check is bit for bit. Each test gets a fresh folder from
 * TempFolder, and what one history object keeps, another object, thread or process on the same
 * folder reads from the files.
 */
#include "PresetRecords.h"
#include "Support/ExternalTools.h"
#include "Support/FileSizeLimit.h"
#include "Support/LogCapture.h"
#include "Files/BackupArchive.h"
#include "Files/IOUtils.h"
#include "Files/ToneHistory.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;
using namespace Veltrinox::VeltrinoxDataFile;
using namespace PresetRecords;
using Kind = SnapshotPlace::Kind;

namespace
{
    // The system and dsp versions get different bytes, so a swap shows; the whole-unit case
    // expects the dsp bytes 5,6,7,8 to format as "5.6.7".
    SnapshotUnit realUnit()
    {
        SnapshotUnit unit;
        const uint8_t system[4] = { 1, 2, 3, 4 }, dsp[4] = { 5, 6, 7, 8 };
        std::copy (system, system + 4, unit.versions.systemVersion);
        std::copy (dsp, dsp + 4, unit.versions.dspVersion);
        unit.versions.reportedType = 2;
        return unit;
    }

    // Takes the amp parts of a full preset; seed 2 gives amp id userAmpId + 2 = 4244 and the name
    // "Amp 2".
    AmpModel makeAmpModel (int seed)
    {
        const auto p = makeFullPreset (seed, userAmpId + seed);
        AmpModel m;
        m.ampData = p.ampData;
        m.ampNameAndID = p.ampNameAndID;
        m.finishingFilter = p.finishingFilter;
        return m;
    }

    // The samples come from a full preset's cabinet, so they include the NaN with a payload at
    // index 7; the amp id 10 passed there plays no part.
    CabinetFileData makeCabinet (int seed, const std::string& name)
    {
        CabinetFileData c;
        c.samples = makeFullPreset (seed, 10).cabData;
        c.name = name;
        return c;
    }

    // Presets 0 to 7: even numbers use the built-in amp at that position of ampModelPositions and
    // odd numbers the user amp id, so both kinds pass through a whole-unit snapshot. The globals
    // hold a negative zero.
    KarvellMk2Archive makeUnitArchive()
    {
        KarvellMk2Archive a;
        a.versionInfo = realUnit().versions;
        for (int number = 0; number <= 7; ++number)
            a.presets.emplace_back (number, makeFullPreset (number, number % 2 ? userAmpId : KarvellMk2::ampModelPositions[(size_t) number].ampId));
        a.globals = ParameterBlock { { 198, 1.0f }, { 256, -0.0f }, { 303, 2.0f } };
        return a;
    }

    // The amp data, the name and id, and the finishing filter are encoded end to end into one
    // buffer, so comparing two buffers compares every bit of an amp model at once.
    std::vector<uint8_t> ampBytes (const AmpModel& m)
    {
        std::vector<uint8_t> bytes (ampDataSize + ampNameAndIdSize + finishingFilterSize);
        EXPECT_TRUE (encodeAmpData (m.ampData, bytes.data()).ok);
        encodeAmpNameAndId (m.ampNameAndID, bytes.data() + ampDataSize);
        encodeSamples (m.finishingFilter.data(), m.finishingFilter.size(), bytes.data() + ampDataSize + ampNameAndIdSize);
        return bytes;
    }

    std::vector<uint8_t> cabinetBytes (const CabinetFileData& c)
    {
        std::vector<uint8_t> bytes (cabDataSize + cabNameSize);
        encodeSamples (c.samples.data(), c.samples.size(), bytes.data());
        encodeCabName (c.name, bytes.data() + cabDataSize);
        return bytes;
    }

    // Presets are compared in order, by number and by recordBytes. Globals are compared by packing
    // both into 128-slot blocks, so a NaN or a negative zero compares by its bits. versionInfo is
    // not compared here.
    void expectSameArchive (const KarvellMk2Archive& loaded, const KarvellMk2Archive& kept)
    {
        ASSERT_EQ (loaded.presets.size(), kept.presets.size());
        for (size_t i = 0; i < kept.presets.size(); ++i)
        {
            SCOPED_TRACE ("preset " + std::to_string (kept.presets[i].first));
            EXPECT_EQ (loaded.presets[i].first, kept.presets[i].first);
            EXPECT_EQ (recordBytes (loaded.presets[i].second), recordBytes (kept.presets[i].second));
        }
        EXPECT_EQ (loaded.globals.has_value(), kept.globals.has_value());
        if (kept.globals)
        {
            std::vector<uint8_t> a (globalsSize), b (globalsSize);
            ASSERT_TRUE (loaded.globals && packParameterBlock (*loaded.globals, blockCapacity128, a.data()).ok);
            ASSERT_TRUE (packParameterBlock (*kept.globals, blockCapacity128, b.data()).ok);
            EXPECT_EQ (a, b);
        }
    }

    // Returns the sorted names of everything in the folder, or nothing when it does not exist, so
    // tests can check exactly which files a keep left behind, temporary ones included.
    std::vector<std::string> filesIn (const juce::File& folder)
    {
        std::vector<std::string> names;
        if (! folder.isDirectory())
            return names;
        for (const auto& e : std::filesystem::directory_iterator (folder.getFullPathName().toStdString()))
            names.push_back (e.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }

    std::string readText (const juce::File& file)
    {
        const auto bytes = readFileBytes (file.getFullPathName().toStdString());
        return std::string (bytes.begin(), bytes.end());
    }

    std::vector<std::string> idsOf (const std::vector<SnapshotEntry>& entries)
    {
        std::vector<std::string> ids;
        for (const auto& e : entries)
            ids.push_back (e.id);
        return ids;
    }

    // Every test works on a "history" subfolder of its own temporary folder; several ToneHistory
    // objects may be made on it.
    class ToneHistoryTest : public ::testing::Test
    {
    protected:
        TempFolder temp;
        juce::File folder { temp.file ("history") };

        ToneHistory makeHistory (HistorySettings settings = {}) const
        {
            // The short 200 ms limit lets the locked-index case give up quickly; the concurrent
            // writers below pass 20 s instead.
            return ToneHistory (folder, settings, std::chrono::milliseconds (200));
        }

        std::vector<SnapshotEntry> listed (const ToneHistory& history) const
        {
            std::vector<SnapshotEntry> entries;
            // A list that fails is a test failure here, so callers can take the returned entries
            // as read.
            EXPECT_TRUE (history.list (entries).ok);
            return entries;
        }
    };
} // namespace

// Every kind of snapshot comes back as it was kept, record for record, byte
// for byte (amp data and finishing filter included, for built-in and user
// amps), and is listed with its place, names and unit.
TEST_F (ToneHistoryTest, KeepListLoadRoundTripsEveryKind)
{
    auto history = makeHistory();
    // Making a ToneHistory writes nothing, and listing an empty history succeeds with no entries.
    EXPECT_TRUE (filesIn (folder).empty()) << "nothing is made before the first keep";
    std::vector<SnapshotEntry> none;
    EXPECT_TRUE (history.list (none).ok);
    EXPECT_TRUE (none.empty());

    const auto builtIn = makeFullPreset (3, 20);
    const auto user = makeFullPreset (5, userAmpId);
    const auto edit = makeFullPreset (0, userAmpId + 1);
    const auto unitArchive = makeUnitArchive();
    const auto amp = makeAmpModel (2);
    // A tab and a line feed in the name would split an index line if written raw; the newline
    // count of index.txt below checks that they are not.
    const auto cabinet = makeCabinet (4, "Cab\ttab\nline");

    SnapshotUnit demo;
    demo.demo = true;

    struct Case
    {
        std::string what;
        std::function<Result (std::string*)> keep;
        std::string operation;
        SnapshotPlace place;
        std::string ampName, cabName, extension;
        SnapshotUnit unit;
        std::function<void (const SnapshotContent&)> check;
    };
    // Each case keeps one snapshot and gives what load must report for it: operation text, place,
    // amp and cabinet names, file extension and unit, plus a check of the loaded content.
    const std::vector<Case> cases {
        { "preset 3 on a built-in amp", [&] (std::string* id) { return history.keepPreset (SnapshotOperation::save, 3, builtIn, realUnit(), id); },
          "save", { Kind::Preset, 3 }, "Amp 3", "Cab 3", ".k2u", realUnit(),
          [&] (const SnapshotContent& c)
          {
              ASSERT_TRUE (c.archive.has_value());
              KarvellMk2Archive one;
              one.presets.emplace_back (3, builtIn);
              expectSameArchive (*c.archive, one);
          } },
        { "preset 7 on a user amp", [&] (std::string* id) { return history.keepPreset (SnapshotOperation::save, 7, user, demo, id); },
          "save", { Kind::Preset, 7 }, "Amp 5", "Cab 5", ".k2u", demo,
          [&] (const SnapshotContent& c)
          {
              ASSERT_TRUE (c.archive.has_value());
              KarvellMk2Archive one;
              one.presets.emplace_back (7, user);
              expectSameArchive (*c.archive, one);
          } },
        { "the edit buffer", [&] (std::string* id) { return history.keepPreset (SnapshotOperation::discard, 0, edit, realUnit(), id); },
          "discard", { Kind::Preset, 0 }, "Amp 0", "Cab 0", ".k2u", realUnit(),
          [&] (const SnapshotContent& c)
          {
              ASSERT_TRUE (c.archive.has_value());
              KarvellMk2Archive one;
              one.presets.emplace_back (0, edit);
              expectSameArchive (*c.archive, one);
          } },
        { "the whole unit", [&] (std::string* id) { return history.keepUnit (SnapshotOperation::restore, unitArchive, realUnit(), id); },
          "restore", { Kind::Unit, 0 }, "", "", ".k2u", realUnit(),
          [&] (const SnapshotContent& c)
          {
              ASSERT_TRUE (c.archive.has_value());
              expectSameArchive (*c.archive, unitArchive);
              ASSERT_TRUE (c.archive->versionInfo.has_value());
              EXPECT_EQ (formatVersion (c.archive->versionInfo->dspVersion), "5.6.7");
          } },
        { "amp slot 2", [&] (std::string* id) { return history.keepAmpSlot (2, amp, realUnit(), id); },
          "amp-slot", { Kind::AmpSlot, 2 }, "Amp 2", "", ".k2a", realUnit(),
          [&] (const SnapshotContent& c)
          {
              ASSERT_TRUE (c.ampModel.has_value());
              EXPECT_EQ (ampBytes (*c.ampModel), ampBytes (amp));
          } },
        { "cabinet slot 1, a name with a tab and a line feed", [&] (std::string* id) { return history.keepCabSlot (1, cabinet, realUnit(), id); },
          "cab-slot", { Kind::CabSlot, 1 }, "", "Cab\ttab\nline", ".cab", realUnit(),
          [&] (const SnapshotContent& c)
          {
              ASSERT_TRUE (c.cabinet.has_value());
              EXPECT_EQ (cabinetBytes (*c.cabinet), cabinetBytes (cabinet));
          } },
    };

    std::set<std::string> ids;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::string id;
        ASSERT_TRUE (c.keep (&id).ok);
        // Ids look like "20200101-000000-00000001": eight digits, six digits, then lower-case
        // letters or digits.
        EXPECT_TRUE (std::regex_match (id, std::regex ("[0-9]{8}-[0-9]{6}-[0-9a-z]+"))) << id;
        EXPECT_TRUE (ids.insert (id).second) << "ids are unique";

        // After each keep the list holds every snapshot so far, with the one just kept first.
        const auto entries = listed (history);
        ASSERT_EQ (entries.size(), ids.size());
        EXPECT_EQ (entries.front().id, id) << "newest first";

        SnapshotEntry entry;
        SnapshotContent content;
        ASSERT_TRUE (history.load (id, entry, content).ok);
        EXPECT_EQ (entry.operation, c.operation);
        EXPECT_EQ (entry.place, c.place);
        EXPECT_EQ (entry.ampName, c.ampName);
        EXPECT_EQ (entry.cabName, c.cabName);
        EXPECT_EQ (entry.file, id + c.extension);
        // entry.bytes must equal the size on disk of the file the entry names.
        EXPECT_EQ (entry.bytes, folder.getChildFile (entry.file).getSize());
        EXPECT_GT (entry.bytes, 0);
        // timeMs must be within a minute of now, a margin wide enough for a slow machine.
        EXPECT_NEAR ((double) entry.timeMs, (double) juce::Time::currentTimeMillis(), 60000.0);
        EXPECT_EQ (entry.unit.demo, c.unit.demo);
        EXPECT_EQ (formatVersion (entry.unit.versions.systemVersion), formatVersion (c.unit.versions.systemVersion));
        EXPECT_EQ (formatVersion (entry.unit.versions.dspVersion), formatVersion (c.unit.versions.dspVersion));
        EXPECT_EQ (entry.unit.versions.reportedType, c.unit.versions.reportedType);
        c.check (content);
    }

    // The index stays one line per snapshot, whatever the names hold.
    const std::string index = readText (folder.getChildFile ("index.txt"));
    // One newline for the header line plus one per snapshot: six cases give seven.
    EXPECT_EQ (std::count (index.begin(), index.end(), '\n'), (long) cases.size() + 1);

    // A second object (another program) reads the same history.
    const auto other = makeHistory();
    // A fresh object on the same folder lists the same ids in the same order, since everything it
    // needs is in the folder's files.
    EXPECT_EQ (idsOf (listed (other)), idsOf (listed (history)));

    LogCapture log;
    SnapshotEntry entry;
    SnapshotContent content;
    // An unknown id fails with the unfilled format string as its message, while the log carries it
    // with the id filled in.
    const Result unknown = history.load ("20990101-000000-00000000", entry, content);
    EXPECT_STREQ (unknown.messageOrEmpty(), "No snapshot with id '%s'");
    EXPECT_TRUE (log.contains ("No snapshot with id '20990101-000000-00000000'"));
}

// Each kind exports as the types it has, and only those: a preset as ".k2p"
// (as a preset export writes it) or ".k2u" (every record kept).
TEST_F (ToneHistoryTest, ExportsEachKindAsItsTypes)
{
    auto history = makeHistory();
    const auto user = makeFullPreset (5, userAmpId);
    const auto unitArchive = makeUnitArchive();
    const auto amp = makeAmpModel (1);
    const auto cabinet = makeCabinet (6, "Room");
    std::string presetId, unitId, ampId, cabId;
    ASSERT_TRUE (history.keepPreset (SnapshotOperation::save, 3, user, realUnit(), &presetId).ok);
    ASSERT_TRUE (history.keepUnit (SnapshotOperation::firmware, unitArchive, realUnit(), &unitId).ok);
    ASSERT_TRUE (history.keepAmpSlot (1, amp, realUnit(), &ampId).ok);
    ASSERT_TRUE (history.keepCabSlot (3, cabinet, realUnit(), &cabId).ok);

    const juce::File out (temp.file ("out"));
    ASSERT_TRUE (out.createDirectory().wasOk());

    // A preset as a preset file: index 0, the amp by its id only.
    ASSERT_TRUE (history.exportTo (presetId, out.getChildFile ("p.K2P")).ok);
    {
        // The export was asked for as ".K2P" in capitals and still written as a preset file. It
        // loads with index 0 and the same amp name and id, cabinet name and parameter count.
        juce::FileInputStream in (out.getChildFile ("p.K2P"));
        InStreamWrapper stream (in);
        FullKarvellMk2Preset loaded;
        int32_t index = -1;
        ASSERT_TRUE (loadPresetFile (stream, loaded, &index).ok);
        EXPECT_EQ (index, 0);
        EXPECT_EQ (loaded.ampNameAndID, user.ampNameAndID);
        EXPECT_EQ (loaded.cabName, user.cabName);
        EXPECT_EQ (loaded.preset.size(), user.preset.size());
    }
    // A preset as a bundle keeps every record, the user amp model included.
    ASSERT_TRUE (history.exportTo (presetId, out.getChildFile ("p.k2u")).ok);
    {
        KarvellMk2Archive loaded;
        ASSERT_TRUE (loadBundle (out.getChildFile ("p.k2u"), loaded).ok);
        KarvellMk2Archive one;
        one.presets.emplace_back (3, user);
        expectSameArchive (loaded, one);
        // The user amp's model travels in the bundle, so preset 3 is listed among those with a
        // bundled amp.
        EXPECT_EQ (loaded.presetsWithBundledAmp, std::vector<int32_t> { 3 });
    }
    ASSERT_TRUE (history.exportTo (unitId, out.getChildFile ("unit.k2u")).ok);
    {
        KarvellMk2Archive loaded;
        ASSERT_TRUE (loadBundle (out.getChildFile ("unit.k2u"), loaded).ok);
        expectSameArchive (loaded, unitArchive);
    }
    ASSERT_TRUE (history.exportTo (ampId, out.getChildFile ("slot.k2a")).ok);
    {
        juce::FileInputStream in (out.getChildFile ("slot.k2a"));
        InStreamWrapper stream (in);
        AmpModel loaded;
        ASSERT_TRUE (loadAmpModelFile (stream, loaded).ok);
        EXPECT_EQ (ampBytes (loaded), ampBytes (amp));
    }
    ASSERT_TRUE (history.exportTo (cabId, out.getChildFile ("slot.cab")).ok);
    {
        juce::FileInputStream in (out.getChildFile ("slot.cab"));
        InStreamWrapper stream (in);
        CabinetFileData loaded;
        ASSERT_TRUE (loadCabinetFile (stream, loaded).ok);
        EXPECT_EQ (cabinetBytes (loaded), cabinetBytes (cabinet));
    }

    struct Refused
    {
        std::string id, file, logged;
    };
    // Each refusal logs the kind, the asked extension and the ones allowed; a file with no
    // extension is named "(no extension)".
    const std::vector<Refused> refused {
        { presetId, "p.txt", "Cannot export preset 3 as '.txt'; use .k2p or .k2u" },
        { presetId, "p.k2a", "Cannot export preset 3 as '.k2a'; use .k2p or .k2u" },
        { unitId, "unit.k2p", "Cannot export unit as '.k2p'; use .k2u" },
        { ampId, "amp.cab", "Cannot export amp slot 1 as '.cab'; use .k2a" },
        { cabId, "slot", "Cannot export cabinet slot 3 as '(no extension)'; use .cab" },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.file);
        LogCapture log;
        const Result result = history.exportTo (r.id, out.getChildFile (r.file));
        // The result's message is the format string; only the log shows it filled in, and no file
        // is made at the refused path.
        EXPECT_STREQ (result.messageOrEmpty(), "Cannot export %s as '%s'; use %s");
        EXPECT_TRUE (log.contains (r.logged)) << (log.lines().empty() ? "" : log.lines().back());
        EXPECT_FALSE (out.getChildFile (r.file).exists());
    }
}

// The bounds drop the oldest first, but never the newest snapshot of a place
// nor the one just kept; a dropped snapshot's file goes with it.
TEST_F (ToneHistoryTest, BoundsDropTheOldestButKeepTheNewestOfEachPlace)
{
    // At most three snapshots, so each keep below shows which one the bound drops.
    HistorySettings three;
    three.maxSnapshots = 3;
    auto history = makeHistory (three);
    const auto preset = makeFullPreset (1, 20);
    const auto cabinet = makeCabinet (1, "C");
    const auto amp = makeAmpModel (1);

    std::map<std::string, std::string> ids; // name -> id
    struct Step
    {
        std::string name;
        std::function<Result (std::string*)> keep;
        std::vector<std::string> expected; // newest first
    };
    // Tracing the bound: at d, a goes, being the oldest and not the newest of preset 1; at e, b
    // goes for the same reason. At f, c goes as preset 2's older one. At g, each of the four
    // places (presets 1 and 2, cabinet slot 1, amp slot 1) has only its newest left, so four stay.
    const std::vector<Step> steps {
        { "a", [&] (std::string* id) { return history.keepPreset ("save", 1, preset, realUnit(), id); }, { "a" } },
        { "b", [&] (std::string* id) { return history.keepPreset ("save", 1, preset, realUnit(), id); }, { "b", "a" } },
        { "c", [&] (std::string* id) { return history.keepPreset ("save", 2, preset, realUnit(), id); }, { "c", "b", "a" } },
        { "d", [&] (std::string* id) { return history.keepPreset ("save", 1, preset, realUnit(), id); }, { "d", "c", "b" } },
        { "e", [&] (std::string* id) { return history.keepCabSlot (1, cabinet, realUnit(), id); }, { "e", "d", "c" } },
        { "f", [&] (std::string* id) { return history.keepPreset ("save", 2, preset, realUnit(), id); }, { "f", "e", "d" } },
        // Four places, each with its newest only: none may go, the bound gives way.
        { "g", [&] (std::string* id) { return history.keepAmpSlot (1, amp, realUnit(), id); }, { "g", "f", "e", "d" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        std::string id;
        ASSERT_TRUE (step.keep (&id).ok);
        ids[step.name] = id;

        // index.lock and index.txt always stay, beside one file per listed snapshot.
        std::vector<std::string> expected, expectedFiles { "index.lock", "index.txt" };
        for (const auto& name : step.expected)
            expected.push_back (ids[name]);
        const auto entries = listed (history);
        EXPECT_EQ (idsOf (entries), expected);
        for (const auto& e : entries)
            expectedFiles.push_back (e.file);
        std::sort (expectedFiles.begin(), expectedFiles.end());
        // The folder holds exactly these, so each dropped snapshot's file was deleted and nothing
        // else was.
        EXPECT_EQ (filesIn (folder), expectedFiles) << "a dropped snapshot's file goes, nothing else";
    }

    // The byte bound: with room for almost nothing, only the newest of each place stays.
    HistorySettings tiny;
    // One byte is less than any snapshot, so everything that may go goes: h replaces d as preset
    // 1's newest, and g, f and e stay as the newest of their places. This second object, with
    // other settings, works on the same folder.
    tiny.maxBytes = 1;
    auto small = makeHistory (tiny);
    std::string h;
    ASSERT_TRUE (small.keepPreset ("save", 1, preset, realUnit(), &h).ok);
    EXPECT_EQ (idsOf (listed (small)), (std::vector<std::string> { h, ids["g"], ids["f"], ids["e"] }));
}

// Two programs keeping snapshots at the same moment (two objects in two
// threads, and two processes) never lose an entry nor damage the index.
TEST_F (ToneHistoryTest, TwoWritersAtOnceLoseNothing)
{
    // Twelve keeps per writer and two writers, done once with threads and once with processes: 48
    // snapshots in all.
    constexpr int perWriter = 12;
    const auto cabinet = makeCabinet (2, "Both");

    // Threads, each with its own object: the lock is the file's, not the process's.
    {
        std::vector<std::thread> writers;
        // Each thread pushes only into its own vector, so the vectors need no lock.
        std::vector<std::vector<std::string>> kept (2);
        for (int w = 0; w < 2; ++w)
            writers.emplace_back ([&, w]
            {
                // Each thread has its own object, so only the lock on the index file keeps them
                // apart; 20 s lets a writer wait out the other rather than give up.
                ToneHistory own (folder, HistorySettings {}, std::chrono::seconds (20));
                for (int i = 0; i < perWriter; ++i)
                {
                    std::string id;
                    // The two writers keep different cabinet slots, 1 and 2, and the default bound
                    // of 500 drops none of them.
                    if (own.keepCabSlot (1 + w, cabinet, realUnit(), &id).ok)
                        kept[(size_t) w].push_back (id);
                }
            });
        for (auto& t : writers)
            t.join();
        // All 24 thread keeps must have succeeded.
        ASSERT_EQ (kept[0].size() + kept[1].size(), (size_t) (2 * perWriter));
    }

    // Processes, as two programs would.
    std::vector<pid_t> children;
    for (int w = 0; w < 2; ++w)
    {
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // The child discards log output and ends with _exit, skipping the test framework's
            // teardown. Its exit status is its count of failed keeps, at most twelve.
            ScopedLogSink quiet ([] (void*, const char*) {}, nullptr);
            ToneHistory own (folder, HistorySettings {}, std::chrono::seconds (20));
            int failures = 0;
            for (int i = 0; i < perWriter; ++i)
                failures += own.keepCabSlot (1 + w, cabinet, realUnit()).failed() ? 1 : 0;
            ::_exit (failures);
        }
        children.push_back (child);
    }
    for (const pid_t child : children)
    {
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        // A child that crashed, or that failed any keep, fails here with its count.
        EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "failed keeps: " << WEXITSTATUS (status);
    }

    LogCapture log;
    const auto entries = listed (makeHistory());
    // A fresh object lists without any log line, so no index line was skipped as unreadable.
    EXPECT_TRUE (log.lines().empty()) << "every line of the index reads";
    ASSERT_EQ (entries.size(), (size_t) (4 * perWriter));
    std::set<std::string> ids, files;
    for (const auto& e : entries)
    {
        ids.insert (e.id);
        files.insert (e.file);
        EXPECT_TRUE (folder.getChildFile (e.file).existsAsFile()) << e.file;
    }
    EXPECT_EQ (ids.size(), entries.size());
    EXPECT_EQ (files.size(), entries.size());
    // Two more files than entries, index.txt and index.lock: no writer left a temporary file.
    EXPECT_EQ (filesIn (folder).size(), entries.size() + 2) << "no stray temporary files";
}

// The index is a file anyone may edit: lines that name a path or are plain
// garbage are skipped, never opened, and a keep leaves them as they were
// without touching anything outside the folder.
TEST_F (ToneHistoryTest, HostileIndexLinesAreSkipped)
{
    auto history = makeHistory();
    std::string good;
    ASSERT_TRUE (history.keepCabSlot (2, makeCabinet (1, "Good"), realUnit(), &good).ok);
    const juce::File index = folder.getChildFile ("index.txt");
    // The first line after the header, the good snapshot's own.
    const std::string goodLine = [&]
    {
        const std::string text = readText (index);
        const size_t start = text.find ('\n') + 1;
        return text.substr (start, text.find ('\n', start) - start);
    }();
    ASSERT_NE (goodLine.find (good), std::string::npos);

    // A file outside the folder that a hostile line names.
    const std::string outside = temp.file ("outside.cab");
    writeFileText (outside, "not yours");
    // Builds a line like the good one with its id replaced and its file name "<id>.cab" replaced
    // by the given path. The id is found at its first occurrence, before the file name.
    auto withFile = [&] (const std::string& id, const std::string& file)
    {
        std::string line = goodLine;
        line.replace (line.find (good), good.size(), id);            // the id
        const size_t fileAt = line.find (good + ".cab");
        line.replace (fileAt, good.size() + 4, file);                  // the file
        return line;
    };
    // The hostile lines name a parent folder, an absolute path, a subfolder, the index itself, a
    // hidden file and an escaped slash. Others carry a malformed id, no tabs, or too few fields.
    // One has "2" in place of the good line's first two characters, and one ends in a bad escape.
    const std::vector<std::string> hostile {
        withFile ("20200101-000000-00000001", "../outside.cab"),
        withFile ("20200101-000000-00000002", outside),
        withFile ("20200101-000000-00000003", "sub/x.cab"),
        withFile ("20200101-000000-00000004", "index.txt"),
        withFile ("20200101-000000-00000005", ".hidden.cab"),
        withFile ("20200101-000000-00000006", "x%2F..%2Foutside.cab"),
        withFile ("Bad/Id", "y.cab"),
        "garbage without any tabs",
        "1\tonly\tthree",
        "2\t" + goodLine.substr (2), // a later format's line
        withFile ("20200101-000000-00000007", "z.cab") + "%G",
    };
    std::string text = readText (index);
    for (const auto& line : hostile)
        text += line + "\n";
    writeFileText (index.getFullPathName().toStdString(), text);

    {
        LogCapture log;
        const auto entries = listed (history);
        EXPECT_EQ (idsOf (entries), std::vector<std::string> { good });
        // Every hostile line is logged as skipped, once each, and only the good snapshot is
        // listed.
        EXPECT_EQ (log.countContaining ("Skipped line"), hostile.size());
    }
    // Ids whose lines named a file outside the folder, or the index itself, can be neither loaded
    // nor exported; they count as unknown.
    for (const char* id : { "20200101-000000-00000001", "20200101-000000-00000002", "20200101-000000-00000004" })
    {
        SCOPED_TRACE (id);
        LogCapture log;
        SnapshotEntry entry;
        SnapshotContent content;
        EXPECT_STREQ (history.load (id, entry, content).messageOrEmpty(), "No snapshot with id '%s'");
        EXPECT_STREQ (history.exportTo (id, juce::File (temp.file ("x.cab"))).messageOrEmpty(), "No snapshot with id '%s'");
    }

    // Keeping more, with bounds that drop, carries the unreadable lines over
    // and deletes nothing they name.
    HistorySettings one;
    // A bound of one on the same cabinet slot makes the new keep drop the good snapshot, which
    // rewrites the index.
    one.maxSnapshots = 1;
    auto bounded = makeHistory (one);
    std::string newer;
    ASSERT_TRUE (bounded.keepCabSlot (2, makeCabinet (2, "Newer"), realUnit(), &newer).ok);
    EXPECT_EQ (idsOf (listed (bounded)), std::vector<std::string> { newer });
    const std::string after = readText (index);
    // Every hostile line is still in the index unchanged, the outside file still holds its text,
    // and only the good snapshot's own file was removed.
    for (const auto& line : hostile)
        EXPECT_NE (after.find (line + "\n"), std::string::npos) << line;
    EXPECT_EQ (readText (juce::File (outside)), "not yours");
    EXPECT_FALSE (folder.getChildFile (good + ".cab").exists()) << "the dropped snapshot's own file goes";
}

// A keep that fails (folder not writable, disk full in the snapshot or in
// the index, the index locked by another program) says why, leaves the
// index as it was and leaves no file behind.
TEST_F (ToneHistoryTest, FailedKeepChangesNothing)
{
    // An index large enough that its rewrite passes a limit the snapshot stays under.
    {
        // A cabinet keep followed by 400 copies of its index line under other ids pushes index.txt
        // past 48 KB. Under a 40 KB file size limit, a cabinet snapshot (about 25 KB) can then be
        // written but the rewritten index cannot.
        auto history = makeHistory();
        std::string id;
        ASSERT_TRUE (history.keepCabSlot (1, makeCabinet (1, "First"), realUnit(), &id).ok);
        const juce::File index = folder.getChildFile ("index.txt");
        std::string text = readText (index);
        const size_t start = text.find ('\n') + 1;
        const std::string line = text.substr (start, text.find ('\n', start) - start);
        for (int i = 0; i < 400; ++i)
        {
            std::string copy = line;
            char other[32];
            std::snprintf (other, sizeof (other), "20200101-000000-%08x", i);
            // Replaces every occurrence of the id, so each copy names its own file as well as its
            // own id.
            for (size_t at; (at = copy.find (id)) != std::string::npos;)
                copy.replace (at, id.size(), other);
            text += copy + "\n";
        }
        writeFileText (index.getFullPathName().toStdString(), text);
        ASSERT_GT (index.getSize(), 48 * 1024);
        // The copies read as valid lines, 401 entries in all.
        ASSERT_EQ (listed (history).size(), 401u);
    }
    const auto cabinet = makeCabinet (3, "Cab");
    const auto unitArchive = makeUnitArchive();

    struct Case
    {
        std::string what;
        bool readOnlyFolder;
        rlim_t sizeLimit; // 0: none
        bool lockHeld;
        bool wholeUnit;   // a large snapshot, else a cabinet (about 25 KB)
        const char* message;
    };
    // The whole unit's snapshot is larger than 40 KB and fails in its zip write; the cabinet's
    // fits and fails at the index.
    const Case cases[] {
        { "read-only folder", true, 0, false, false, "The history folder '%s' is not writable" },
        { "disk full in the snapshot", false, 40 * 1024, false, true, "Failed to write zip file" },
        { "disk full in the index", false, 40 * 1024, false, false, "Stream write failed" },
        { "the index locked by another program", false, 0, true, false,
          "The history index is locked by another program; gave up after %.1f seconds" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string indexBefore = readText (folder.getChildFile ("index.txt"));
        const auto filesBefore = filesIn (folder);

        // Read and search only: files in the folder can be opened, but none can be made or
        // removed.
        if (c.readOnlyFolder)
            std::filesystem::permissions (folder.getFullPathName().toStdString(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        int lockFd = -1;
        if (c.lockHeld)
        {
            // An exclusive non-blocking flock on index.lock stands for another program holding the
            // index; the history with its 200 ms limit gives up against it.
            lockFd = ::open (folder.getChildFile ("index.lock").getFullPathName().toRawUTF8(), O_RDWR | O_CLOEXEC);
            ASSERT_GE (lockFd, 0);
            ASSERT_EQ (::flock (lockFd, LOCK_EX | LOCK_NB), 0);
        }
        // FileSizeLimit sets RLIMIT_FSIZE to the given size, confirmed with getrlimit before the
        // keep runs.
        std::optional<FileSizeLimit> diskFull;
        if (c.sizeLimit != 0)
        {
            diskFull.emplace (c.sizeLimit);
            rlimit now {};
            ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &now), 0);
            ASSERT_EQ (now.rlim_cur, (rlim_t) c.sizeLimit);
        }

        LogCapture log;
        auto history = makeHistory();
        // "untouched" shows that a failed keep never hands out an id.
        std::string id = "untouched";
        const Result r = c.wholeUnit ? history.keepUnit ("restore", unitArchive, realUnit(), &id)
                                     : history.keepCabSlot (2, cabinet, realUnit(), &id);

        // The limit, lock and permissions are undone before any check, so reading the folder and
        // the next case work normally even if a check fails.
        diskFull.reset();
        if (lockFd >= 0)
            ::close (lockFd);
        std::filesystem::permissions (folder.getFullPathName().toStdString(), std::filesystem::perms::owner_all);

        EXPECT_FALSE (r.ok);
        EXPECT_STREQ (r.messageOrEmpty(), c.message);
        EXPECT_EQ (id, "untouched");
        // The index text and the folder's names are as before: no partial snapshot, no temporary
        // file, no rewritten index.
        EXPECT_EQ (readText (folder.getChildFile ("index.txt")), indexBefore);
        EXPECT_EQ (filesIn (folder), filesBefore) << "no partial or temporary file";
    }
    // The padded index is intact after all four failures.
    EXPECT_EQ (listed (makeHistory()).size(), 401u);
}

// ---------------------------------------------------------------------------

TEST (HistorySettings, ReadsTheFileLeniently)
{
    TempFolder temp;
    const HistorySettings defaults;
    struct Case
    {
        std::string what;
        std::string text; // written as the file; "<missing>" for none, "<folder>" for a folder
        bool enabled, daily;
        int maxSnapshots;
        int64_t maxBytes;
        std::vector<std::string> warnings; // fragments, one per warning
    };
    const int64_t mb = 1024 * 1024;
    // A bad line leaves the value it would set at its default and adds one warning naming its
    // line. Keys and values ignore case, '#' starts a comment, CR LF is accepted, and a later line
    // wins. A misspelt key or value never turns the history off.
    const std::vector<Case> cases {
        { "no file", "<missing>", true, true, 500, 200 * mb, {} },
        { "every key set", "history = off\ndaily-snapshot = off\nmax-snapshots = 20\nmax-megabytes = 3\n", false, false, 20, 3 * mb, {} },
        { "comments, spacing, CR LF and case", "# mine\r\n  HISTORY=ON   # yes\r\n\r\ndaily-snapshot =Off\r\nmax-snapshots=7#seven\r\n",
          true, false, 7, 200 * mb, {} },
        { "a later line wins", "max-snapshots = 5\nmax-snapshots = 9\n", true, true, 9, 200 * mb, {} },
        { "a typo never turns the history off", "histroy = off\nhistory = of\n", true, true, 500, 200 * mb,
          { "line 1: unknown key 'histroy'", "line 2: history must be on or off, not 'of'" } },
        { "numbers that are no whole positive number",
          "max-snapshots = 0\nmax-snapshots = -5\nmax-snapshots = 12abc\nmax-snapshots = 1e3\nmax-megabytes = 99999999999\nmax-megabytes =\n",
          true, true, 500, 200 * mb,
          { "line 1: max-snapshots", "line 2: max-snapshots", "line 3: max-snapshots", "line 4: max-snapshots", "line 5: max-megabytes",
            "line 6: max-megabytes" } },
        { "a line that is no setting, with a control byte", "just words\x1b[31m\nmax-megabytes = 1\n", true, true, 500, mb,
          { "line 1: 'just words?[31m' is not \"key = value\"" } },
        { "a folder in its place", "<folder>", true, true, 500, 200 * mb, { "it is a folder" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets its own file, numbered by its position in cases.
        const std::string path = temp.file ("history-" + std::to_string (&c - cases.data()) + ".conf");
        if (c.text == "<folder>")
            std::filesystem::create_directory (path);
        else if (c.text != "<missing>")
            writeFileText (path, c.text);

        std::vector<std::string> warnings;
        LogCapture log;
        // Each warning is also logged, checked below.
        const auto s = HistorySettings::load (juce::File (path), &warnings);
        EXPECT_EQ (s.enabled, c.enabled);
        EXPECT_EQ (s.dailySnapshot, c.daily);
        EXPECT_EQ (s.maxSnapshots, c.maxSnapshots);
        EXPECT_EQ (s.maxBytes, c.maxBytes);
        ASSERT_EQ (warnings.size(), c.warnings.size()) << (warnings.empty() ? "" : warnings.front());
        for (size_t i = 0; i < warnings.size(); ++i)
        {
            EXPECT_NE (warnings[i].find (c.warnings[i]), std::string::npos) << warnings[i];
            EXPECT_TRUE (log.contains (warnings[i]));
        }
    }
    // A default-constructed HistorySettings already holds the no-file values.
    EXPECT_EQ (defaults.maxSnapshots, 500);
    EXPECT_EQ (defaults.maxBytes, 200 * mb);
}

// Where the two programs look: the base-directory variables when absolute,
// else the home folder's defaults.
TEST (HistorySettings, DefaultPlacesFollowTheBaseDirectories)
{
    // Saves an environment variable at construction and at destruction sets it back, or unsets it
    // if it was unset, so the test leaves the environment as it found it.
    struct SavedVariable
    {
        std::string name;
        std::optional<std::string> value;
        explicit SavedVariable (std::string n) : name (std::move (n))
        {
            if (const char* v = std::getenv (name.c_str()))
                value = v;
        }
        ~SavedVariable()
        {
            if (value)
                ::setenv (name.c_str(), value->c_str(), 1);
            else
                ::unsetenv (name.c_str());
        }
    };
    // Saved before the test changes them; HOME is then fixed so the fallback paths are known.
    const SavedVariable home ("HOME"), config ("XDG_CONFIG_HOME"), data ("XDG_DATA_HOME");

    ::setenv ("HOME", "/home/player", 1);
    struct Case
    {
        const char* config; // null: unset
        const char* data;
        std::string settingsFile, historyFolder;
    };
    // Absolute XDG_CONFIG_HOME and XDG_DATA_HOME are used as bases; unset or relative ones fall
    // back to .config and .local/share under HOME.
    const Case cases[] {
        { "/cfg", "/dat", "/cfg/karvell-mk2/history.conf", "/dat/karvell-mk2/history" },
        { nullptr, nullptr, "/home/player/.config/karvell-mk2/history.conf", "/home/player/.local/share/karvell-mk2/history" },
        { "relative/cfg", "relative", "/home/player/.config/karvell-mk2/history.conf", "/home/player/.local/share/karvell-mk2/history" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.settingsFile);
        // Each case sets or unsets both variables itself, so no case depends on the one before.
        c.config ? ::setenv ("XDG_CONFIG_HOME", c.config, 1) : ::unsetenv ("XDG_CONFIG_HOME");
        c.data ? ::setenv ("XDG_DATA_HOME", c.data, 1) : ::unsetenv ("XDG_DATA_HOME");
        EXPECT_EQ (HistorySettings::defaultFile().getFullPathName().toStdString(), c.settingsFile);
        EXPECT_EQ (ToneHistory::defaultFolder().getFullPathName().toStdString(), c.historyFolder);
    }
}
