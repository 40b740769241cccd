// `karvell-mk2 history` and the copies every unit command keeps, run as real
// processes against a demo unit in the test's folder, with the history and
// its settings in the test's own data and config folders.

#include "CliFixture.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Files/BackupArchive.h"
#include "Files/ToneHistory.h"
#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxDataFile.h"
#include "Protocol/VeltrinoxStreams.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <regex>

#include <sys/stat.h>

namespace
{

using namespace KarvellMk2;
using Veltrinox::SegmentType;
namespace Data = Veltrinox::VeltrinoxData;
namespace DataFile = Veltrinox::VeltrinoxDataFile;

const AmpModelTable& ampModels()
{
    static const AmpModelTable table (EmbeddedAmpModels::sourceFiles());
    return table;
}

// The six records of one place, as the demo unit's store keeps them.
constexpr const char* placeRecords[] { "preset", "ampname", "ampdata", "filter", "cabname", "cabdata" };

// One snapshot as `--json history` lists it.
struct Listed
{
    std::string id, operation, place, kind;
    juce::var number;
    bool demo = false;
};

class CliHistoryTest : public CliTest
{
protected:
    const std::string unit = "--virtual-unit-state unit ";

    // Every record file of the demo unit `name`, by file name.
    std::map<std::string, std::vector<unsigned char>> unitFiles (const std::string& name = "unit")
    {
        std::map<std::string, std::vector<unsigned char>> files;
        for (const auto& entry : std::filesystem::directory_iterator (dir.file (name)))
            if (entry.path().extension() == ".bin")
                files[entry.path().filename().string()] = readFileBytes (entry.path().string());
        return files;
    }

    std::vector<unsigned char> record (const char* kind, int place)
    {
        return readFileBytes (dir.file ("unit/" + std::string (kind) + "-" + std::to_string (place) + ".bin"));
    }

    // `--json history`, checked by Python's parser first, then read.
    std::vector<Listed> listed()
    {
        const CliRun r = run ("--json history");
        EXPECT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (parsesAsJson (r.out, "isinstance(d, list)")) << r.out;
        std::vector<Listed> entries;
        const juce::var doc = juce::JSON::parse (juce::String (r.out));
        if (const auto* array = doc.getArray())
            for (const auto& item : *array)
                entries.push_back ({ item["id"].toString().toStdString(), item["operation"].toString().toStdString(),
                                     item["place"].toString().toStdString(), item["kind"].toString().toStdString(),
                                     item["number"], (bool) item["unit"]["demo"] });
        return entries;
    }

    // The newest snapshot of a kind of place ("" when there is none).
    std::string newestOf (const std::string& kind)
    {
        for (const auto& entry : listed())
            if (entry.kind == kind)
                return entry.id;
        return {};
    }

    void writeSettings (const std::string& text)
    {
        std::filesystem::create_directories (std::filesystem::path (historySettingsFile()).parent_path());
        writeFileText (historySettingsFile(), text);
    }

    // Makes preset 3 of the saved demo unit play an amp model that is not
    // built in: the amp of built-in model 26 under an id and name of its own.
    void givePresetThreeAUserAmp()
    {
        ASSERT_EQ (run ("--no-history " + unit + "select 3").exitCode, 0);
        ASSERT_EQ (run ("--no-history " + unit + "send-amp 26").exitCode, 0);
        ASSERT_EQ (run ("--no-history " + unit + "save").exitCode, 0);
        VirtualUnitStore store (dir.file ("unit"));
        VirtualUnit demo;
        std::string error;
        ASSERT_TRUE (store.load (demo, &ampModels(), error)) << error;
        std::vector<uint8_t> name (Data::ampNameAndIdSize);
        Data::encodeAmpNameAndId ({ 9001, "Own Amp" }, name.data());
        ASSERT_TRUE (demo.setRecord (SegmentType::AmpNameAndID, 3, name));
        ASSERT_TRUE (store.save (demo, error)) << error;
    }
};

// --- Listing ------------------------------------------------------------------------------

TEST_F (CliHistoryTest, AnEmptyHistoryIsSaidClearlyAndIsAnEmptyJsonArray)
{
    const CliRun text = run ("history");
    EXPECT_EQ (text.exitCode, 0) << text.err;
    EXPECT_NE (text.out.find ("No snapshots kept yet"), std::string::npos) << text.out;
    EXPECT_TRUE (text.err.empty()) << text.err;

    const CliRun json = run ("--json history");
    EXPECT_EQ (json.exitCode, 0) << json.err;
    EXPECT_TRUE (parsesAsJson (json.out, "d == []")) << json.out;
}

TEST_F (CliHistoryTest, ListsNewestFirstAsTextAndAsJson)
{
    ASSERT_EQ (run (unit + "select 3").exitCode, 0);
    ASSERT_EQ (run (unit + "set GateThreshold -60 dB").exitCode, 0);
    ASSERT_EQ (run (unit + "save").exitCode, 0);
    ASSERT_EQ (run (unit + "send-amp 26 --slot 2").exitCode, 0);

    const auto entries = listed();
    ASSERT_EQ (entries.size(), 2u);
    EXPECT_EQ (entries[0].operation, "amp-slot");
    EXPECT_EQ (entries[0].kind, "amp-slot");
    EXPECT_EQ ((int) entries[0].number, 2);
    EXPECT_EQ (entries[1].operation, "save");
    EXPECT_EQ (entries[1].kind, "preset");
    EXPECT_EQ (entries[1].place, "preset 3");
    EXPECT_EQ ((int) entries[1].number, 3);
    EXPECT_TRUE (entries[1].demo);

    // Every documented field, with its type, as a script would read it.
    const CliRun json = run ("--json history");
    EXPECT_TRUE (parsesAsJson (json.out,
                               "all(set(e) == {'id','time','timeMs','operation','place','kind','number','amp','cabinet','file',"
                               "'bytes','unit'} and e['time'].endswith('Z') and isinstance(e['timeMs'], int) and e['bytes'] > 0 "
                               "and set(e['unit']) == {'demo','systemVersion','dspVersion'} for e in d)"))
        << json.out;

    // Text: a header, then one row per snapshot in the same order, with a readable local time.
    const CliRun text = run ("history");
    ASSERT_EQ (text.exitCode, 0) << text.err;
    std::istringstream lines (text.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline (lines, line);)
        rows.push_back (line);
    ASSERT_EQ (rows.size(), 3u) << text.out;
    EXPECT_EQ (rows[0].rfind ("ID", 0), 0u) << rows[0];
    EXPECT_EQ (rows[1].rfind (entries[0].id, 0), 0u) << rows[1];
    EXPECT_NE (rows[1].find ("amp slot 2"), std::string::npos) << rows[1];
    EXPECT_EQ (rows[2].rfind (entries[1].id, 0), 0u) << rows[2];
    EXPECT_NE (rows[2].find ("preset 3"), std::string::npos) << rows[2];
    EXPECT_NE (rows[2].find ("demo"), std::string::npos) << rows[2];
    EXPECT_TRUE (std::regex_search (rows[2], std::regex (" 20[0-9]{2}-[01][0-9]-[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-5][0-9] "))) << rows[2];
}

// --- Putting back ------------------------------------------------------------------------

// A save over preset 3 keeps what was there, amp data and finishing filter
// included, and `history restore` brings every record back byte for byte,
// also when the preset played an amp model that is not built in.
TEST_F (CliHistoryTest, RestoreOfAPresetSnapshotBringsItsRecordsBack)
{
    for (const bool userAmp : { false, true })
    {
        SCOPED_TRACE (userAmp ? "a user amp model" : "a built-in amp model");
        std::filesystem::remove_all (dir.file ("unit"));
        std::filesystem::remove_all (historyFolder());
        if (userAmp)
            givePresetThreeAUserAmp();
        else
            ASSERT_EQ (run (unit + "select 3").exitCode, 0);

        std::map<std::string, std::vector<unsigned char>> before;
        for (const char* kind : placeRecords)
            before[kind] = record (kind, 3);

        ASSERT_EQ (run (unit + "send-amp 5").exitCode, 0);
        ASSERT_EQ (run (unit + "set GateThreshold -60 dB").exitCode, 0);
        const CliRun saved = run (unit + "save");
        ASSERT_EQ (saved.exitCode, 0) << saved.err;
        for (const char* kind : { "preset", "ampname", "ampdata" })
            ASSERT_NE (record (kind, 3), before[kind]) << kind; // the save did overwrite them

        const std::string id = newestOf ("preset");
        ASSERT_FALSE (id.empty());
        const CliRun putBack = run (unit + "--json history restore " + id);
        ASSERT_EQ (putBack.exitCode, 0) << putBack.err;
        EXPECT_TRUE (parsesAsJson (putBack.out, "d['done'] == 'history restore' and d['place'] == 'preset 3'")) << putBack.out;
        for (const char* kind : placeRecords)
            EXPECT_EQ (record (kind, 3), before[kind]) << kind;

        // What the put-back overwrote was kept too.
        const auto entries = listed();
        ASSERT_EQ (entries.size(), 2u);
        EXPECT_EQ (entries[0].place, "preset 3");
    }
}

// A snapshot remembers its kind of unit: putting a real unit's copy on the
// demo unit (or the other way round) is refused untouched without --force.
TEST_F (CliHistoryTest, ASnapshotOfTheOtherKindOfUnitNeedsForce)
{
    ASSERT_EQ (run (unit + "select 3").exitCode, 0);
    ASSERT_EQ (run (unit + "export-preset p.k2p").exitCode, 0);

    // A copy kept from a real unit: the current preset under a cabinet name of its own.
    Data::FullKarvellMk2Preset preset;
    {
        const auto bytes = readFileBytes (dir.file ("p.k2p"));
        Veltrinox::MemoryInStream stream (bytes.data(), bytes.size());
        ASSERT_TRUE (DataFile::loadPresetFile (stream, preset).ok);
        const KarvellMk2ParamMap map;
        ASSERT_TRUE (Data::attachAmpModel (ampModels(), map, preset).ok);
    }
    preset.cabName = "Real Cab";
    Veltrinox::SnapshotUnit realUnit;
    realUnit.demo = false;
    std::string realId;
    ASSERT_TRUE (Veltrinox::ToneHistory (juce::File (historyFolder()), {}).keepPreset ("save", 3, preset, realUnit, &realId).ok);

    const auto untouched = unitFiles();
    const CliRun refused = run (unit + "history restore " + realId);
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (errorLineCount (refused), 1u) << refused.err;
    EXPECT_NE (refused.err.find ("--force"), std::string::npos) << refused.err;
    EXPECT_EQ (unitFiles(), untouched);

    const CliRun forced = run (unit + "history restore " + realId + " --force");
    ASSERT_EQ (forced.exitCode, 0) << forced.err;
    EXPECT_EQ (Data::decodeCabName (record ("cabname", 3).data()), "Real Cab");

    // The demo unit's own copy, on a real unit: refused before any unit is looked for.
    const std::string demoId = newestOf ("preset");
    ASSERT_FALSE (demoId.empty());
    ASSERT_NE (demoId, realId);
    const CliRun onReal = run ("history restore " + demoId);
    EXPECT_EQ (onReal.exitCode, 1);
    EXPECT_NE (onReal.err.find ("--force"), std::string::npos) << onReal.err;
    EXPECT_EQ (run ("history restore " + demoId + " --force").exitCode, 3); // past the check: no unit on USB
}

// --- Exporting ------------------------------------------------------------------------

TEST_F (CliHistoryTest, ExportWritesEachKindOfSnapshotInTheTypeItsNameAsks)
{
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 16 ir.wav synth 0.02 sine 300 fade q 0 0.02 0.015"));
    ASSERT_EQ (run (unit + "send-cab ir.wav --slot 2 --name Boxy").exitCode, 0);
    ASSERT_EQ (run (unit + "select 3").exitCode, 0);
    ASSERT_EQ (run (unit + "backup b.k2u").exitCode, 0);
    const auto oldAmpSlot = record ("ampname", 4), oldCabSlot = record ("cabname", 5);
    const auto oldPresetAmp = record ("ampname", 3), oldPresetCab = record ("cabname", 3);

    ASSERT_EQ (run (unit + "send-amp 5").exitCode, 0);
    ASSERT_EQ (run (unit + "save").exitCode, 0);
    ASSERT_EQ (run (unit + "restore b.k2u").exitCode, 0);
    ASSERT_EQ (run (unit + "send-amp 26 --slot 1").exitCode, 0);
    ASSERT_EQ (run (unit + "send-cab ir.wav --slot 2 --name Roomy").exitCode, 0);

    const std::string presetId = newestOf ("preset"), unitId = newestOf ("unit");
    const std::string ampId = newestOf ("amp-slot"), cabId = newestOf ("cab-slot");
    ASSERT_FALSE (presetId.empty() || unitId.empty() || ampId.empty() || cabId.empty());

    const auto loaded = [this] (const std::string& name, auto&& load)
    {
        const auto bytes = readFileBytes (dir.file (name));
        Veltrinox::MemoryInStream stream (bytes.data(), bytes.size());
        return load (stream);
    };
    const auto ampName = [] (const std::vector<unsigned char>& bytes)
    {
        Data::AmpNameAndID name;
        Data::decodeAmpNameAndId (bytes.data(), name);
        return name;
    };

    // The preset as a preset file, as export-preset writes it.
    ASSERT_EQ (run ("history export " + presetId + " old.k2p").exitCode, 0);
    Data::FullKarvellMk2Preset preset;
    EXPECT_TRUE (loaded ("old.k2p", [&] (auto& s) { return DataFile::loadPresetFile (s, preset); }).ok);
    EXPECT_EQ (preset.ampNameAndID, ampName (oldPresetAmp));
    EXPECT_EQ (preset.cabName, Data::decodeCabName (oldPresetCab.data()));

    // The preset as a one-preset bundle, and the whole unit as a bundle.
    ASSERT_EQ (run ("history export " + presetId + " old-preset.k2u").exitCode, 0);
    Data::KarvellMk2Archive onePreset, wholeUnit;
    ASSERT_TRUE (Veltrinox::loadBundle (juce::File (dir.file ("old-preset.k2u")), onePreset).ok);
    ASSERT_EQ (onePreset.presets.size(), 1u);
    EXPECT_EQ (onePreset.presets[0].first, 3);
    EXPECT_EQ (onePreset.presets[0].second.ampNameAndID, ampName (oldPresetAmp));
    const CliRun unitExport = run ("--json history export " + unitId + " unit.k2u");
    ASSERT_EQ (unitExport.exitCode, 0) << unitExport.err;
    EXPECT_TRUE (parsesAsJson (unitExport.out, "d['id'] == '" + unitId + "' and d['file'] == 'unit.k2u'")) << unitExport.out;
    ASSERT_TRUE (Veltrinox::loadBundle (juce::File (dir.file ("unit.k2u")), wholeUnit).ok);
    EXPECT_EQ (wholeUnit.presets.size(), 8u);
    EXPECT_TRUE (wholeUnit.globals.has_value());

    // The slots as their own data files, holding what the sends replaced.
    ASSERT_EQ (run ("history export " + ampId + " slot1.k2a").exitCode, 0);
    Data::AmpModel model;
    EXPECT_TRUE (loaded ("slot1.k2a", [&] (auto& s) { return DataFile::loadAmpModelFile (s, model); }).ok);
    EXPECT_EQ (model.ampNameAndID, ampName (oldAmpSlot));
    ASSERT_EQ (run ("history export " + cabId + " slot2.cab").exitCode, 0);
    DataFile::CabinetFileData cabinet;
    EXPECT_TRUE (loaded ("slot2.cab", [&] (auto& s) { return DataFile::loadCabinetFile (s, cabinet); }).ok);
    EXPECT_EQ (cabinet.name, Data::decodeCabName (oldCabSlot.data()));
    EXPECT_EQ (cabinet.name, "Boxy");

    // What cannot be written fails with one clear line and leaves nothing behind.
    ASSERT_EQ (::mkfifo (dir.file ("pipe.k2p").c_str(), 0600), 0);
    struct Refusal
    {
        std::string args;
        std::string file;
        const char* errFragment;
    };
    const Refusal refusals[] {
        { "history export " + presetId + " old.cab", "old.cab", "Cannot export" },
        { "history export " + ampId + " slot.k2p", "slot.k2p", "Cannot export" },
        { "history export " + presetId + " missing/old.k2p", "missing/old.k2p", "missing/old.k2p" },
        { "history export " + presetId + " pipe.k2p", "", "named pipe" }, // refused before opening: never waits
        { "history export " + presetId + " .", "", "'.'" },
    };
    for (const auto& refusal : refusals)
    {
        SCOPED_TRACE (refusal.args);
        const CliRun r = run (refusal.args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (errorLineCount (r), 1u) << r.err;
        EXPECT_NE (r.err.find (refusal.errFragment), std::string::npos) << r.err;
        if (! refusal.file.empty())
        {
            EXPECT_FALSE (std::filesystem::exists (dir.file (refusal.file)));
        }
    }
}

// --- Errors ---------------------------------------------------------------------------

TEST_F (CliHistoryTest, UnknownIdsAndWrongCommandLinesFailClearly)
{
    ASSERT_EQ (run (unit + "save").exitCode, 0); // a history with something in it

    struct Case
    {
        const char* args;
        int exitCode;
        const char* errFragment;
    };
    const Case cases[] {
        // An unknown id is told before any unit is looked for (no unit here: that would be 3).
        { "history restore 20990101-000000-dead", 1, "No snapshot with id '20990101-000000-dead'" },
        { "history export 20990101-000000-dead x.k2p", 1, "No snapshot with id '20990101-000000-dead'" },
        { "history export ../../etc/passwd x.k2p", 1, "No snapshot with id" },
        { "history frob", 2, "unknown history action 'frob'" },
        { "history export onlyid", 2, "history export ID FILE" },
        { "history restore", 2, "history restore ID" },
        { "history restore a b", 2, "history restore ID" },
        { "history --force", 2, "--force" },
        { "history export a x.k2p --force", 2, "--force" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        const CliRun r = run (c.args);
        EXPECT_EQ (r.exitCode, c.exitCode);
        EXPECT_EQ (errorLineCount (r), 1u) << r.err;
        EXPECT_NE (r.err.find (c.errFragment), std::string::npos) << r.err;
        EXPECT_TRUE (r.out.empty()) << r.out;
    }
    EXPECT_FALSE (std::filesystem::exists (dir.file ("x.k2p")));
}

// --- Keeping -------------------------------------------------------------------------

TEST_F (CliHistoryTest, NoHistoryOrTheSettingsFileKeepNothing)
{
    struct Case
    {
        const char* name;
        const char* option;
        const char* settings; // null: no settings file
        size_t kept;
    };
    const Case cases[] {
        { "by default", "", nullptr, 1 },
        { "--no-history", "--no-history ", nullptr, 0 },
        { "history = off", "", "# no copies\nhistory = off\n", 0 },
        { "--no-history inside a batch", "--no-history ", nullptr, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::filesystem::remove_all (historyFolder());
        std::filesystem::remove_all (configHome());
        if (c.settings != nullptr)
            writeSettings (c.settings);
        ASSERT_EQ (run (unit + "select 3").exitCode, 0);
        ASSERT_EQ (run (unit + "set GateThreshold -61 dB").exitCode, 0);
        const bool batch = std::string (c.name).find ("batch") != std::string::npos;
        if (batch)
            writeFileText (dir.file ("lines.txt"), "save\nsend-amp 3 --slot 1\n");
        const CliRun r = batch ? run (std::string (c.option) + unit + "batch lines.txt") : run (std::string (c.option) + unit + "save");
        ASSERT_EQ (r.exitCode, 0) << r.err;
        EXPECT_TRUE (r.err.empty()) << r.err;
        const auto kept = listed();
        std::string what;
        for (const auto& entry : kept)
            what += entry.operation + " of " + entry.place + "; ";
        EXPECT_EQ (kept.size(), c.kept) << what;
    }
    // --no-history is the batch's, not a line's.
    writeFileText (dir.file ("lines.txt"), "--no-history save\n");
    EXPECT_EQ (run (unit + "batch lines.txt").exitCode, 2);
}

// The copy comes first: when it cannot be kept (here the history folder
// cannot be made), the overwrite does not happen and the command says why.
TEST_F (CliHistoryTest, ACopyThatCannotBeKeptStopsTheOverwrite)
{
    ASSERT_EQ (run ("--no-history " + unit + "backup b.k2u").exitCode, 0);
    ASSERT_EQ (run ("--no-history " + unit + "select 3").exitCode, 0);
    ASSERT_EQ (run ("--no-history " + unit + "send-amp 5").exitCode, 0);
    std::filesystem::create_directories (std::filesystem::path (historyFolder()).parent_path());
    writeFileText (historyFolder(), "a file where the folder should be\n");

    struct Case
    {
        const char* args;
        const char* errFragment;
    };
    const Case cases[] {
        { "save", "preset 3" },
        { "restore b.k2u", "" },
        { "send-amp 26 --slot 1", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        const auto before = unitFiles();
        const CliRun r = run (unit + c.args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (errorLineCount (r), 1u) << r.err;
        EXPECT_NE (r.err.find ("Could not keep a copy"), std::string::npos) << r.err;
        EXPECT_NE (r.err.find (c.errFragment), std::string::npos) << r.err;
        EXPECT_EQ (unitFiles(), before);
    }
}

// A firmware update is the way out of a failing unit: its copy is tried,
// kept when it can be, and when it cannot the update warns and goes on.
TEST_F (CliHistoryTest, FirmwareUpdateKeepsTheUnitOrWarnsAndGoesOn)
{
    writeFileText (dir.file ("fw.ldr"), std::string (1000, '\x5a'));

    const CliRun kept = run (unit + "update-firmware fw.ldr");
    ASSERT_EQ (kept.exitCode, 0) << kept.err;
    EXPECT_TRUE (kept.err.empty()) << kept.err;
    const auto entries = listed();
    ASSERT_EQ (entries.size(), 1u);
    EXPECT_EQ (entries[0].operation, "firmware");
    EXPECT_EQ (entries[0].kind, "unit");

    std::filesystem::remove_all (historyFolder());
    writeFileText (historyFolder(), "a file where the folder should be\n");
    const CliRun warned = run (unit + "update-firmware fw.ldr");
    EXPECT_EQ (warned.exitCode, 0) << warned.err;
    EXPECT_NE (warned.out.find ("Firmware updated"), std::string::npos) << warned.out;
    ASSERT_EQ (warned.errLines.size(), 1u) << warned.err;
    EXPECT_EQ (warned.errLines[0].rfind ("karvell-mk2: warning: Could not keep a copy of the unit: ", 0), 0u) << warned.err;
    EXPECT_NE (warned.errLines[0].find ("; updating the firmware anyway"), std::string::npos) << warned.err;
    EXPECT_EQ (warned.errLines[0].find ("nothing was changed"), std::string::npos) << warned.err;
}

TEST_F (CliHistoryTest, SettingsThatCannotBeReadAreNamedAndTheirDefaultsKept)
{
    writeSettings ("max-snapshots = lots\nhistory = on\n");
    ASSERT_EQ (run (unit + "select 3").exitCode, 0);
    const CliRun r = run (unit + "save");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    ASSERT_EQ (r.errLines.size(), 1u) << r.err;
    EXPECT_EQ (r.errLines[0].rfind ("karvell-mk2: warning: ", 0), 0u) << r.err;
    EXPECT_NE (r.errLines[0].find ("max-snapshots"), std::string::npos) << r.err;
    EXPECT_EQ (listed().size(), 1u); // the history stays on
}

} // namespace
