// karvell-mk2 run as a real process: exit codes, output, errors, JSON that a
// real parser accepts, and whole workflows against a saved virtual unit.

#include "CliFixture.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "Protocol/UnitLock.h"
#include "Protocol/UserCabinetImporter.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <gtest/gtest.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace
{

// --- One command line each ------------------------------------------------------------

struct Case
{
    const char* args;
    int exitCode;
    const char* outFragment; // "" for none
    const char* errFragment; // "" for none; failures must print exactly one "karvell-mk2: " line
};

const Case cases[] {
    { "--help", 0, "Usage: karvell-mk2 [OPTION]... COMMAND [ARG]...", "" },
    { "--version", 0, "karvell-mk2 ", "" },
    { "info --help", 0, "Usage: karvell-mk2 [OPTION]... info", "" },
    { "set --help", 0, "set PARAM VALUE", "" },
    { "", 2, "", "missing command" },
    { "frobnicate", 2, "", "unknown command 'frobnicate'" },
    { "--frobnicate info", 2, "", "unknown option '--frobnicate'" },
    { "get", 2, "", "missing argument" },
    { "select 1 2", 2, "", "unexpected argument '2'" },
    { "batch --help", 0, "  --keep-going", "" },
    { "watch --help", 0, "Usage: karvell-mk2 [OPTION]... watch", "" },
    { "batch a.txt b.txt", 2, "", "unexpected argument 'b.txt'" },
    { "watch now", 2, "", "unexpected argument 'now'" },
    { "set --keep-going GateThreshold=-70dB", 2, "", "unknown option '--keep-going'" },
    { "batch missing.txt", 1, "", "Cannot open 'missing.txt': No such file or directory" },
    { "batch .", 1, "", "Is a folder: '.'" },
    { "watch", 3, "", "No Karvell Mk2 found on USB" },
    { "--virtual-unit-script missing.txt watch", 2, "", "--virtual-unit-script: Cannot open 'missing.txt'" },
    { "--virtual-unit select 8", 2, "", "preset must be a number from 1 to 7" },
    { "--virtual-unit get NoSuchThing", 2, "", "unknown parameter 'NoSuchThing'" },
    { "--virtual-unit set GateThreshold -95 dB", 2, "", "Value out of range: '-95 dB'" },
    { "--virtual-unit set GateThreshold -70 furlongs", 2, "", "Unknown unit 'furlongs'" },
    { "--virtual-unit set ReverbType SHOUTY", 2, "", "Not a value" },
    { "--virtual-unit set BoostType 1.5", 2, "", "Not a whole number" },
    { "--virtual-unit send-amp 1 --slot 4", 2, "", "--slot must be 1, 2 or 3" },
    { "--virtual-unit send-amp 27", 2, "", "unknown amp model '27'" },
    { "info", 3, "", "No Karvell Mk2 found on USB" },
    { "get GateThreshold", 3, "", "No Karvell Mk2 found on USB" },
    { "show missing.k2p", 1, "", "Cannot open 'missing.k2p': No such file or directory" },
    { "show notes.txt", 1, "", "Not a preset, globals, cabinet, amp-model or backup file: 'notes.txt'" },
    { "restore notes.txt", 1, "", "Not a valid backup file" },
    { "convert-cab notes.txt out.cab", 1, "", "is not a WAV or AIFF impulse response" },
    { "convert-cab missing.wav out.cab", 1, "", "Cannot open 'missing.wav'" },
    { "--virtual-unit send-cab notes.txt", 1, "", "is not a WAV, AIFF or cabinet file" },
    { "--virtual-unit import-preset notes.txt", 1, "", "is not a preset file" },
    { "--virtual-unit update-firmware notes.txt", 1, "", "Not a firmware image (.ldr)" },
    { "--virtual-unit update-firmware empty.ldr", 1, "", "Empty firmware image" },
    { "amps", 0, "POS", "" },
    { "--virtual-unit info", 0, "Karvell Mk2 (virtual)", "" },
    { "--virtual-unit get GateThreshold", 0, "-70.0 dB", "" },
    { "--virtual-unit get 65", 0, "-70.0 dB", "" },
    { "--virtual-unit get gatethreshold", 0, "-70.0 dB", "" },
    { "--virtual-unit set EchoDelay 375 ms", 0, "", "" },
    { "--virtual-unit set EchoDelay '375 ms' --json", 0, "\"text\": \"375 ms\"", "" },
    { "--virtual-unit set ReverbType plate", 0, "", "" },
    { "--virtual-unit set GateEnable on", 0, "", "" },
    { "--virtual-unit select 3 --json", 0, "\"currentPreset\": 3", "" },
    { "--virtual-unit save", 0, "", "" },
    { "--virtual-unit export-preset p.k2p", 0, "", "" },
    { "--virtual-unit import-preset p.k2p", 0, "", "" },
    { "--virtual-unit send-amp 2", 0, "", "" },
    { "--virtual-unit send-amp 26 --slot 3", 0, "", "" },
    { "--virtual-unit update-firmware fw.ldr", 0, "Firmware updated; DSP firmware 4.2.0", "" },
};

TEST_F (CliTest, CommandLinesGiveTheirExitCodeOutputAndOneLineErrors)
{
    writeFileText (dir.file ("notes.txt"), "shopping list\n");
    writeFileText (dir.file ("empty.ldr"), "");
    writeFileText (dir.file ("fw.ldr"), std::string (1000, '\x5a'));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.args);
        const CliRun r = run (c.args);
        EXPECT_EQ (r.exitCode, c.exitCode) << r.err;
        EXPECT_NE (r.out.find (c.outFragment), std::string::npos) << r.out;
        EXPECT_NE (r.err.find (c.errFragment), std::string::npos) << r.err;
        if (c.exitCode == 0)
        {
            EXPECT_TRUE (r.err.empty()) << r.err; // the log stays quiet without --verbose
        }
        else
        {
            EXPECT_EQ (errorLineCount (r), 1u) << r.err;
            EXPECT_TRUE (r.out.empty()) << r.out; // errors never reach the data channel
        }
    }
}

TEST_F (CliTest, VerboseSendsTheLogToStandardErrorOnly)
{
    const CliRun quiet = run ("--virtual-unit --json get GateThreshold");
    const CliRun verbose = run ("--virtual-unit --json --verbose get GateThreshold");
    ASSERT_EQ (verbose.exitCode, 0);
    EXPECT_EQ (quiet.out, verbose.out);
    EXPECT_NE (verbose.err.find ("Starting refresh"), std::string::npos) << verbose.err;
    EXPECT_TRUE (quiet.err.empty());
}

TEST_F (CliTest, JsonOutputParses)
{
    const CliRun info = run ("--virtual-unit --json info");
    ASSERT_EQ (info.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (info.out, "d['unit']=='virtual' and len(d['userCabinets'])==3 and d['currentPreset']==1"));

    const CliRun get = run ("--virtual-unit --json get EchoDelay");
    ASSERT_EQ (get.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (get.out, "d['name']=='EchoDelay' and d['unit']=='ms'"));

    const CliRun amps = run ("--json amps");
    ASSERT_EQ (amps.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (amps.out, "len(d)==26 and d[0]['position']==1 and d[0]['id']==10 and d[25]['id']==993 and "
                                          "d[0]['name']=='" + KarvellMk2::EmbeddedAmpModels::displayName (0) + "' and all(a['name'] for a in d)"));

    ASSERT_EQ (run ("--virtual-unit export-preset p.k2p").exitCode, 0);
    const CliRun preset = run ("--json show p.k2p");
    ASSERT_EQ (preset.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (preset.out, "d['type']=='preset' and any(p['name']=='GateThreshold' and p['value']==-70 for p in d['parameters'])"));

    ASSERT_EQ (run ("--virtual-unit backup b.k2u").exitCode, 0);
    const CliRun bundle = run ("--json show b.k2u");
    ASSERT_EQ (bundle.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (bundle.out, "d['type']=='backup' and [p['index'] for p in d['presets']]==list(range(8)) and "
                                           "[p['number'] for p in d['presets']]==[None,1,2,3,4,5,6,7] and d['globals'] is not None"));
}

// One numbering for people: the preset 'select 3' picks is the one 'info'
// calls 3 and the one 'show' lists as 3 in a backup (the unit's record 3);
// the edit buffer (record 0) is listed as 'edited', never as a number.
TEST_F (CliTest, PresetNumbersAgreeAcrossCommands)
{
    ASSERT_EQ (run ("--virtual-unit select 3").exitCode, 0);
    const CliRun info = run ("--virtual-unit info");
    ASSERT_NE (info.out.find ("Current preset:   3\n"), std::string::npos) << info.out;
    const auto ampLine = info.out.find ("Amp:");
    ASSERT_NE (ampLine, std::string::npos);
    std::string amp = info.out.substr (ampLine + 4, info.out.find ('\n', ampLine) - ampLine - 4);
    amp.erase (0, amp.find_first_not_of (' '));
    ASSERT_EQ (run ("--virtual-unit select 2").exitCode, 0);
    const std::string otherAmp = [&]
    {
        const CliRun r = run ("--virtual-unit info");
        const auto at = r.out.find ("Amp:");
        std::string text = r.out.substr (at + 4, r.out.find ('\n', at) - at - 4);
        return text.erase (0, text.find_first_not_of (' '));
    }();
    ASSERT_NE (amp, otherAmp); // the presets differ, so the rows below can tell them apart
    ASSERT_EQ (run ("--virtual-unit select 3").exitCode, 0);
    ASSERT_EQ (run ("--virtual-unit backup b.k2u").exitCode, 0);

    const CliRun shown = run ("show b.k2u");
    ASSERT_EQ (shown.exitCode, 0);
    std::map<std::string, std::string> rows; // PRESET column -> the rest of the row
    std::istringstream lines (shown.out.substr (shown.out.find ("PRESET")));
    std::string line;
    std::getline (lines, line);
    while (std::getline (lines, line))
        rows[line.substr (0, line.find ("  "))] = line;
    EXPECT_EQ (rows.size(), 8u) << shown.out;
    for (const char* label : { "edited", "1", "2", "3", "4", "5", "6", "7" })
        EXPECT_EQ (rows.count (label), 1u) << label << "\n" << shown.out;
    EXPECT_NE (rows["3"].find (amp), std::string::npos) << shown.out;
    EXPECT_NE (rows["edited"].find (amp), std::string::npos) << shown.out;
    EXPECT_NE (rows["2"].find (otherAmp), std::string::npos) << shown.out;

    // A preset taken out of the bundle keeps its place.
    ASSERT_EQ (runCommand ("cd " + shellQuote (dir.path().string()) + " && unzip -p b.k2u Ostrak_KarvellMk2_3.kvp > p3.kvp").exitCode, 0);
    EXPECT_NE (run ("show p3.kvp").out.find ("Preset file:  p3.kvp (preset 3)"), std::string::npos);
    EXPECT_TRUE (parsesAsJson (run ("--json show p3.kvp").out, "d['number']==3 and d['index']==3"));
    ASSERT_EQ (run ("--virtual-unit export-preset current.k2p").exitCode, 0);
    EXPECT_TRUE (parsesAsJson (run ("--json show current.k2p").out, "d['number'] is None and d['index']==0"));

    const CliRun help = run ("show --help");
    EXPECT_NE (help.out.find ("\"index\" (the unit's own"), std::string::npos) << help.out;
}

TEST_F (CliTest, ChangesPersistInASavedVirtualUnit)
{
    const std::string state = "--virtual-unit-state unit ";
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 16 ir.wav synth 0.02 sine 300 fade q 0 0.02 0.015"));
    ASSERT_EQ (run (state + "send-cab ir.wav --name Roomy").exitCode, 0);
    ASSERT_EQ (run (state + "send-cab ir.wav --slot 2 --name Boxy").exitCode, 0);
    const CliRun info = run (state + "info");
    EXPECT_NE (info.out.find ("Cabinet:          Roomy"), std::string::npos) << info.out;
    EXPECT_NE (info.out.find ("User cabinet 2:   Boxy"), std::string::npos) << info.out;
    EXPECT_EQ (run ("--virtual-unit info").out.find ("Roomy"), std::string::npos); // a fresh unit is untouched

    ASSERT_EQ (run (state + "export-preset edited.k2p").exitCode, 0);
    const CliRun shown = run ("show edited.k2p");
    ASSERT_EQ (shown.exitCode, 0);
    EXPECT_NE (shown.out.find ("Cabinet:      Roomy"), std::string::npos) << shown.out;
    EXPECT_NE (shown.out.find ("GateThreshold      65   -70.0 dB"), std::string::npos) << shown.out;

    ASSERT_EQ (run (state + "select 4").exitCode, 0);
    EXPECT_NE (run (state + "info").out.find ("Current preset:   4"), std::string::npos);

    // Built-in amps by position and by name in any letter case.
    const std::string third = KarvellMk2::EmbeddedAmpModels::displayName (2);
    const std::string last = KarvellMk2::EmbeddedAmpModels::displayName (25);
    std::string shouted = last;
    for (auto& ch : shouted)
        ch = (char) std::toupper ((unsigned char) ch);
    ASSERT_EQ (run (state + "send-amp 3").exitCode, 0);
    ASSERT_EQ (run (state + "send-amp " + shellQuote (shouted) + " --slot 2").exitCode, 0);
    const CliRun amps = run (state + "info");
    EXPECT_NE (amps.out.find ("Amp:              " + third + "\n"), std::string::npos) << amps.out;
    EXPECT_NE (amps.out.find ("User amp 2:       " + last + "\n"), std::string::npos) << amps.out;
}

TEST_F (CliTest, SetThenGetAgreeInANewProcess)
{
    const std::string state = "--virtual-unit-state unit ";
    struct Case
    {
        const char* parameter;
        const char* input;
        const char* shown; // what `get` prints afterwards
    };
    const Case cases[] {
        { "EchoDelay", "500 ms", "500 ms\n" },
        { "GateThreshold", "-55 dB", "-55.0 dB\n" },
        { "ReverbType", "plate", "PLATE\n" },
        { "MainLevel", "-6.5 dB", "-6.5 dB\n" }, // a global setting
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.parameter);
        const CliRun before = run (state + "get " + c.parameter);
        ASSERT_EQ (before.exitCode, 0) << before.err;
        ASSERT_NE (before.out, c.shown); // the value really changes
        ASSERT_EQ (run (state + "set " + c.parameter + " " + c.input).exitCode, 0);
        const CliRun after = run (state + "get " + c.parameter);
        EXPECT_EQ (after.exitCode, 0) << after.err;
        EXPECT_EQ (after.out, c.shown);
    }

    // An edit lives in the edit buffer: loading another preset drops it unless it was saved.
    const std::string original = run (state + "get EchoDelay").out;
    ASSERT_EQ (run (state + "select 2").exitCode, 0);
    ASSERT_EQ (run (state + "select 1").exitCode, 0);
    EXPECT_NE (run (state + "get EchoDelay").out, original);
    EXPECT_EQ (run (state + "get MainLevel").out, "-6.5 dB\n"); // global settings are not per preset

    ASSERT_EQ (run (state + "set EchoDelay 420 ms").exitCode, 0);
    ASSERT_EQ (run (state + "save").exitCode, 0);
    ASSERT_EQ (run (state + "select 2").exitCode, 0);
    ASSERT_EQ (run (state + "select 1").exitCode, 0);
    EXPECT_EQ (run (state + "get EchoDelay").out, "420 ms\n");
}

TEST_F (CliTest, BackupRestoredOntoAFreshUnitGivesIdenticalRecords)
{
    // Make unit A differ from a fresh unit: the edit buffer's cabinet, a user
    // slot, and a stored preset.
    const std::string a = "--virtual-unit-state a ";
    ASSERT_TRUE (sox ("-n -r 44100 -c 1 -b 16 ir.wav synth 0.02 sine 300 fade q 0 0.02 0.015"));
    ASSERT_EQ (run (a + "select 3").exitCode, 0);
    ASSERT_EQ (run (a + "send-cab ir.wav --name Roomy").exitCode, 0);
    ASSERT_EQ (run (a + "save").exitCode, 0);
    ASSERT_EQ (run (a + "send-cab ir.wav --slot 2 --name Boxy").exitCode, 0);
    ASSERT_EQ (run (a + "send-amp 26 --slot 1").exitCode, 0);
    ASSERT_EQ (run (a + "backup a.k2u").exitCode, 0);

    const std::string b = "--virtual-unit-state b ";
    ASSERT_EQ (run (b + "info").exitCode, 0);
    const auto recordA = [&] (const std::string& name) { return readFileBytes (dir.file ("a/" + name)); };
    const auto recordB = [&] (const std::string& name) { return readFileBytes (dir.file ("b/" + name)); };
    // The records differ before the restore, so the comparison below means something.
    ASSERT_NE (recordA ("cabdata-0.bin"), recordB ("cabdata-0.bin"));
    ASSERT_NE (recordA ("cabname-3.bin"), recordB ("cabname-3.bin"));
    ASSERT_NE (recordA ("cabdata-5.bin"), recordB ("cabdata-5.bin"));
    ASSERT_NE (recordA ("ampdata-4.bin"), recordB ("ampdata-4.bin"));
    ASSERT_NE (recordA ("filter-4.bin"), recordB ("filter-4.bin"));

    const CliRun restored = run (b + "restore a.k2u");
    ASSERT_EQ (restored.exitCode, 0) << restored.err;
    EXPECT_TRUE (restored.err.empty()) << restored.err; // every preset found its built-in amp model

    for (const char* kind : { "preset", "ampname", "ampdata", "filter", "cabname", "cabdata" })
        for (int index = 0; index <= 7; ++index)
        {
            const std::string name = std::string (kind) + "-" + std::to_string (index) + ".bin";
            SCOPED_TRACE (name);
            EXPECT_EQ (recordA (name), recordB (name));
        }
    EXPECT_EQ (recordA ("globals-0.bin"), recordB ("globals-0.bin"));
}

// Preset 7 is a preset like the others on the demo unit: saved in its place,
// kept from one command to the next, backed up, listed by `show` and
// restored. A bundle made before (places 0-6) still restores exactly.
TEST_F (CliTest, PresetSevenIsSavedBackedUpAndRestored)
{
    const std::string a = "--virtual-unit-state a ";
    ASSERT_EQ (run (a + "select 7").exitCode, 0);
    ASSERT_EQ (run (a + "set EchoDelay 420 ms").exitCode, 0);
    const CliRun saved = run (a + "save");
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    EXPECT_TRUE (saved.err.empty()) << saved.err;
    ASSERT_EQ (run (a + "select 1").exitCode, 0);
    ASSERT_EQ (run (a + "select 7").exitCode, 0);
    EXPECT_EQ (run (a + "get EchoDelay").out, "420 ms\n");
    for (const char* name : { "preset-7.bin", "ampdata-7.bin", "cabname-7.bin" })
        EXPECT_TRUE (std::filesystem::exists (dir.file (std::string ("a/") + name))) << name;

    const CliRun backup = run (a + "backup a.k2u");
    ASSERT_EQ (backup.exitCode, 0) << backup.err;
    EXPECT_TRUE (backup.err.empty()) << backup.err;
    const CliRun shown = run ("show a.k2u");
    ASSERT_EQ (shown.exitCode, 0);
    std::vector<std::string> labels;
    std::istringstream lines (shown.out.substr (shown.out.find ("PRESET")));
    std::string line;
    std::getline (lines, line);
    while (std::getline (lines, line))
        labels.push_back (line.substr (0, line.find (' ')));
    EXPECT_EQ (labels, (std::vector<std::string> { "edited", "1", "2", "3", "4", "5", "6", "7" })) << shown.out;

    // Onto a fresh unit: place 7 arrives with the rest.
    const std::string b = "--virtual-unit-state b ";
    ASSERT_EQ (run (b + "info").exitCode, 0);
    ASSERT_NE (readFileBytes (dir.file ("a/preset-7.bin")), readFileBytes (dir.file ("b/preset-7.bin")));
    ASSERT_EQ (run (b + "restore a.k2u").exitCode, 0);
    EXPECT_EQ (readFileBytes (dir.file ("a/preset-7.bin")), readFileBytes (dir.file ("b/preset-7.bin")));
    EXPECT_EQ (readFileBytes (dir.file ("a/cabdata-7.bin")), readFileBytes (dir.file ("b/cabdata-7.bin")));

    // A bundle of places 0-6, as backups were made before: it restores those
    // places exactly and leaves preset 7 of the unit as it is.
    ASSERT_EQ (runCommand ("cd " + shellQuote (dir.path().string()) + " && cp a.k2u old.k2u && zip -qd old.k2u Ostrak_KarvellMk2_7.kvp").exitCode, 0);
    const std::string c = "--virtual-unit-state c ";
    ASSERT_EQ (run (c + "select 7").exitCode, 0);
    ASSERT_EQ (run (c + "set EchoDelay 250 ms").exitCode, 0);
    ASSERT_EQ (run (c + "save").exitCode, 0);
    const auto sevenBefore = readFileBytes (dir.file ("c/preset-7.bin"));
    const CliRun old = run (c + "restore old.k2u");
    ASSERT_EQ (old.exitCode, 0) << old.err;
    for (const char* kind : { "preset", "ampname", "ampdata", "filter", "cabname", "cabdata" })
        for (int index = 0; index <= 6; ++index)
        {
            const std::string name = std::string (kind) + "-" + std::to_string (index) + ".bin";
            EXPECT_EQ (readFileBytes (dir.file ("a/" + name)), readFileBytes (dir.file ("c/" + name))) << name;
        }
    EXPECT_EQ (readFileBytes (dir.file ("c/preset-7.bin")), sevenBefore);
}

// A unit that refuses to read place 7 still gets a backup of the rest, with
// one warning line; the log says why.
TEST_F (CliTest, BackupOfAUnitThatRefusesPresetSevenWarnsOnce)
{
    const CliRun backup = run ("--virtual-unit --virtual-unit-refuse preset:7 --verbose backup r.k2u");
    ASSERT_EQ (backup.exitCode, 0) << backup.err;
    std::vector<std::string> warnings;
    for (const auto& line : backup.errLines)
        if (line.rfind ("karvell-mk2: ", 0) == 0)
            warnings.push_back (line);
    EXPECT_EQ (warnings, (std::vector<std::string> { "karvell-mk2: warning: the unit refused to read preset 7; the backup holds the others" }))
        << backup.err;
    EXPECT_NE (backup.err.find ("WARNING: Backup without preset 7: the unit refused to read its place (7)"), std::string::npos) << backup.err;
    EXPECT_TRUE (parsesAsJson (run ("--json show r.k2u").out, "[p['index'] for p in d['presets']]==list(range(7))"));

    const CliRun quiet = run ("--virtual-unit --virtual-unit-refuse preset:7 backup q.k2u");
    ASSERT_EQ (quiet.exitCode, 0);
    EXPECT_EQ (quiet.errLines.size(), 1u) << quiet.err;
    EXPECT_EQ (run ("--virtual-unit --virtual-unit-refuse preset backup q.k2u").exitCode, 2);

    // The help says what a backup holds, as the README does.
    EXPECT_NE (run ("backup --help").out.find ("and the stored presets 1-7"), std::string::npos);
    EXPECT_NE (run ("--help").out.find ("backup holds presets 1-7 and the current preset"), std::string::npos);
}

// The demo unit is one unit per user: consecutive commands see what the
// ones before them did, the files live in the per-user state folder, and a
// documented reset brings the factory content back.
TEST_F (CliTest, DemoUnitRemembersBetweenCommands)
{
    ASSERT_EQ (run ("--virtual-unit select 3").exitCode, 0);
    EXPECT_NE (run ("--virtual-unit info").out.find ("Current preset:   3\n"), std::string::npos);
    ASSERT_EQ (run ("--virtual-unit set EchoDelay \"400 ms\"").exitCode, 0);
    EXPECT_EQ (run ("--virtual-unit get EchoDelay").out, "400 ms\n");
    EXPECT_TRUE (std::filesystem::is_regular_file (demoUnitFolder() + "/preset-0.bin"));
    EXPECT_TRUE (std::filesystem::is_regular_file (demoUnitFolder() + "/program"));
    EXPECT_FALSE (std::filesystem::exists (dir.file ("home/.local"))) << "XDG_STATE_HOME wins over the home folder";

    const CliRun reset = run ("--virtual-unit reset-virtual-unit");
    EXPECT_EQ (reset.exitCode, 0) << reset.err;
    EXPECT_TRUE (reset.out.empty() && reset.err.empty());
    EXPECT_EQ (run ("--virtual-unit get EchoDelay").out, "375 ms\n");
    EXPECT_NE (run ("--virtual-unit info").out.find ("Current preset:   1\n"), std::string::npos);

    // Only the demo unit can be reset, and the reset is documented.
    const CliRun hardware = run ("reset-virtual-unit");
    EXPECT_EQ (hardware.exitCode, 2);
    EXPECT_NE (hardware.err.find ("add --virtual-unit"), std::string::npos);
    EXPECT_NE (run ("--help").out.find ("reset-virtual-unit"), std::string::npos);

    // The same unit in a hidden state folder is a different unit, and it resets the same way.
    ASSERT_EQ (run ("--virtual-unit-state other set EchoDelay 420 ms").exitCode, 0);
    EXPECT_EQ (run ("--virtual-unit get EchoDelay").out, "375 ms\n");
    ASSERT_EQ (run ("--virtual-unit-state other reset-virtual-unit").exitCode, 0);
    EXPECT_EQ (run ("--virtual-unit-state other get EchoDelay").out, "375 ms\n");

    // Without XDG_STATE_HOME the unit lives under the home folder.
    const std::string home = dir.file ("home2");
    ASSERT_EQ (std::system (("cd " + shellQuote (dir.path().string()) + " && env -u XDG_STATE_HOME HOME=" + shellQuote (home)
                             + " XDG_RUNTIME_DIR=" + shellQuote (runtimeDir()) + " " + shellQuote (KARVELL_CLI_PATH)
                             + " --virtual-unit select 5 >/dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE (std::filesystem::is_regular_file (home + "/.local/state/karvell-mk2/virtual-unit/program"));
}

// The unit's lock covers the demo unit: while another program (the editor
// in its demo mode) uses it, commands and the reset are refused.
TEST_F (CliTest, DemoUnitInUseIsRefused)
{
    ASSERT_EQ (run ("--virtual-unit set EchoDelay 420 ms").exitCode, 0);
    Veltrinox::UnitLock lock;
    ASSERT_TRUE (lock.acquireInFolder (demoUnitFolder()).ok);
    for (const char* args : { "--virtual-unit info", "--virtual-unit reset-virtual-unit" })
    {
        SCOPED_TRACE (args);
        const CliRun r = run (args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "karvell-mk2: Another program of this user is using the unit\n");
    }
    lock.release();
    EXPECT_EQ (run ("--virtual-unit get EchoDelay").out, "420 ms\n"); // the refused reset changed nothing
}

// A demo unit folder that cannot hold the unit's lock is said as such, never
// as a unit in use, and nothing is read or written.
TEST_F (CliTest, UnusableLockFolderIsSaidAsSuch)
{
    const std::string open = dir.file ("open");
    std::filesystem::create_directories (open);
    std::filesystem::permissions (open, std::filesystem::perms::all);
    for (const char* args : { "--virtual-unit-state open info", "--virtual-unit-state open reset-virtual-unit" })
    {
        SCOPED_TRACE (args);
        const CliRun r = run (args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "karvell-mk2: Cannot use the lock folder " + open + ": others may write to it (mode 0777)\n");
    }
    EXPECT_TRUE (std::filesystem::is_empty (open));
}

// A demo unit whose store cannot be read whole is refused, and its files stay
// exactly as they were: the player's work is never replaced by a fresh unit.
TEST_F (CliTest, DemoUnitThatCannotBeReadIsRefusedAndLeftUntouched)
{
    ASSERT_EQ (run ("--virtual-unit-state kept set EchoDelay 420 ms").exitCode, 0);
    const std::string kept = dir.file ("kept");
    std::filesystem::remove (kept + "/preset-3.bin");
    std::filesystem::create_directory (kept + "/preset-3.bin"); // unreadable, even for root
    const auto before = std::filesystem::last_write_time (kept + "/preset-0.bin");

    for (const char* args : { "--virtual-unit-state kept get EchoDelay", "--virtual-unit-state kept set EchoDelay 300 ms" })
    {
        SCOPED_TRACE (args);
        const CliRun r = run (args);
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "karvell-mk2: Cannot read the virtual unit's record '" + kept + "/preset-3.bin': Is a directory\n");
        EXPECT_TRUE (r.out.empty()) << r.out;
    }
    EXPECT_EQ (std::filesystem::last_write_time (kept + "/preset-0.bin"), before);
    EXPECT_TRUE (std::filesystem::is_directory (kept + "/preset-3.bin"));
}

// A unit unplugged in the middle of a transfer: the command prints the
// failing step's own text, with the cause, every time (the link's failure
// report on the reader thread used to win now and then).
TEST_F (CliTest, UnpluggedUnitReportsTheFailingStep)
{
    struct Case
    {
        const char* record; // the unit leaves the bus while this record is being read
        const char* step;
        int runs;
    };
    const Case cases[] {
        { "ampdata:3", "Failed to get amp data", 50 },
        { "preset:5", "Failed to get preset data", 3 },
        { "cabdata:1", "Failed to get cabinet data", 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.record);
        for (int i = 0; i < c.runs; ++i)
        {
            const CliRun r = run (std::string ("--virtual-unit-state unit --virtual-unit-unplug ") + c.record + " backup b.k2u");
            ASSERT_EQ (r.exitCode, 1) << "run " << i;
            ASSERT_EQ (r.err, std::string ("karvell-mk2: ") + c.step + ": the unit was disconnected\n") << "run " << i;
            ASSERT_FALSE (std::filesystem::exists (dir.file ("b.k2u")));
        }
    }
}

TEST_F (CliTest, AnotherProgramHoldingTheUnitIsRefused)
{
    // A relative state folder is the same unit, and so the same lock, as its full path.
    std::filesystem::create_directories (dir.file ("held"));
    Veltrinox::UnitLock lock;
    ASSERT_TRUE (lock.acquireInFolder (dir.file ("held")).ok);

    const CliRun r = run ("--virtual-unit-state held info");
    EXPECT_EQ (r.exitCode, 1);
    EXPECT_EQ (r.err, "karvell-mk2: Another program of this user is using the unit\n");

    lock.release();
    EXPECT_EQ (run ("--virtual-unit-state held info").exitCode, 0);
}

TEST_F (CliTest, ConvertedCabinetsRoundTripThroughShow)
{
    struct Source
    {
        const char* file;
        const char* soxArgs;
    };
    const Source sources[] {
        { "stereo44k.wav", "-n -r 44100 -c 2 -b 24 stereo44k.wav synth 0.03 sine 200 sine 900 fade q 0 0.03 0.025" },
        { "mono48k.aiff", "-n -r 48000 -c 1 -b 16 mono48k.aiff synth 0.01 sine 500 fade q 0 0.01 0.008" },
        { "float96k.wav", "-n -r 96000 -c 2 -e floating-point -b 32 float96k.wav synth 0.02 sine 150 fade q 0 0.02 0.015" },
    };
    for (const auto& s : sources)
    {
        SCOPED_TRACE (s.file);
        ASSERT_TRUE (sox (s.soxArgs));
        const CliRun converted = run (std::string ("convert-cab ") + s.file + " out.cab --name 'Test IR #1'");
        ASSERT_EQ (converted.exitCode, 0) << converted.err;
        EXPECT_TRUE (converted.out.empty());

        // What the importer makes of the same file, sample for sample.
        Veltrinox::UserCabinetImporter::CabinetSamples expected {};
        ASSERT_TRUE (Veltrinox::UserCabinetImporter::importImpulseFile (dir.file (s.file), expected).ok);
        std::string expectedJson = "[";
        for (size_t i = 0; i < expected.size(); ++i)
        {
            char text[32];
            std::snprintf (text, sizeof (text), "%.9g", (double) expected[i]);
            expectedJson += (i ? "," : "") + std::string (text);
        }
        writeFileText (dir.file ("expected.json"), expectedJson + "]");

        const CliRun shown = run ("--json show out.cab");
        ASSERT_EQ (shown.exitCode, 0) << shown.err;
        EXPECT_TRUE (parsesAsJson (shown.out,
                                   "d['type']=='cabinet' and d['name']=='Test IR #1' and "
                                   "__import__('struct').pack('<2048f', *(d['impulses'][0]['samples'] + d['impulses'][1]['samples'])) == "
                                   "__import__('struct').pack('<2048f', *json.load(open('" + dir.file ("expected.json") + "')))"));

        const CliRun text = run ("show out.cab");
        EXPECT_NE (text.out.find ("Test IR #1"), std::string::npos) << text.out;
        EXPECT_NE (text.out.find ("Impulse 2:"), std::string::npos);
    }
}

TEST_F (CliTest, JsonStringsAreEscapedAndAlwaysValidUtf8)
{
    // Quotes and bytes that are not text must still give valid JSON.
    ASSERT_TRUE (sox ("-n -r 48000 -c 1 -b 16 ir.wav synth 0.01 sine 500 vol 0.5"));
    ASSERT_EQ (run ("convert-cab ir.wav q.cab --name 'a\"b{c}'").exitCode, 0);
    const CliRun shown = run ("--json show q.cab");
    ASSERT_EQ (shown.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (shown.out, "d['name']=='a\"b{c}'"));

    ASSERT_EQ (run ("convert-cab ir.wav r.cab --name \"$(printf 'x\\377\\001y')\"").exitCode, 0);
    const CliRun odd = run ("--json show r.cab");
    ASSERT_EQ (odd.exitCode, 0);
    EXPECT_TRUE (parsesAsJson (odd.out, "d['name'].startswith('x')"));
}

} // namespace
