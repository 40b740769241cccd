// Many commands over one connection: several parameters per command, `batch`
// and `watch`, run as real processes against a demo unit in the test's folder
// and checked against the records that unit saved.

#include "CliFixture.h"

#include "Protocol/CleanText.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <map>

namespace
{

using namespace KarvellMk2;
using KarvellMk2::VirtualUnit;
using KarvellMk2::VirtualUnitStore;
using Veltrinox::SegmentType;
namespace Data = Veltrinox::VeltrinoxData;

constexpr auto patience = std::chrono::seconds (20); // sanitizer builds are slow; a pass takes well under a second

const KarvellMk2::AmpModelTable& ampModels()
{
    static const KarvellMk2::AmpModelTable table (KarvellMk2::EmbeddedAmpModels::sourceFiles());
    return table;
}

// A JSON string literal of plain text (the cases below hold no control characters).
std::string jsonString (const std::string& text)
{
    std::string out = "\"";
    for (char c : text)
        out += (c == '"' || c == '\\') ? std::string ("\\") + c : std::string (1, c);
    return out + "\"";
}

const ParameterInfo& infoOf (KarvellMk2ParamID id)
{
    static const KarvellMk2::KarvellMk2ParamMap map;
    return *map.findParameter (id);
}

class CliSessionTest : public CliTest
{
protected:
    // The demo unit as `--virtual-unit-state NAME` left it.
    VirtualUnit& savedUnit (const std::string& name)
    {
        _unit = std::make_unique<VirtualUnit>();
        std::string error;
        EXPECT_TRUE (VirtualUnitStore (dir.file (name)).load (*_unit, &ampModels(), error)) << error;
        return *_unit;
    }

    // A parameter's raw value in a record of that unit (the edit buffer is preset 0).
    static float stored (const VirtualUnit& unit, int preset, KarvellMk2ParamID id)
    {
        const ParameterInfo& info = infoOf (id);
        const auto type = info.scope == ParameterScope::Globals ? SegmentType::Globals : SegmentType::Preset;
        const auto record = unit.getRecord (type, type == SegmentType::Globals ? 0 : preset);
        Data::ParameterBlock block;
        Data::unpackParameterBlock (record.data(), record.size(), block);
        const auto found = block.find ((uint32_t) info.valueKey);
        return found == block.end() ? NAN : found->second;
    }

    // Changes parameters of a saved demo unit's edit buffer and globals behind
    // the program's back, as if the unit had always held these values.
    void storeValues (const std::string& name, const std::map<KarvellMk2ParamID, float>& values)
    {
        VirtualUnitStore store (dir.file (name));
        VirtualUnit unit;
        std::string error;
        ASSERT_TRUE (store.load (unit, &ampModels(), error)) << error;
        for (const auto& [id, value] : values)
        {
            const ParameterInfo& info = infoOf (id);
            const auto type = info.scope == ParameterScope::Globals ? SegmentType::Globals : SegmentType::Preset;
            auto record = unit.getRecord (type, 0);
            Data::ParameterBlock block;
            Data::unpackParameterBlock (record.data(), record.size(), block);
            block[(uint32_t) info.valueKey] = value;
            ASSERT_TRUE (Data::packParameterBlock (block, record.size() / Data::parameterSlotSize, record.data()).ok);
            ASSERT_TRUE (unit.setRecord (type, 0, record));
        }
        ASSERT_TRUE (store.save (unit, error)) << error;
    }

    // Every line of `text` parses as JSON and the Python expression `check`
    // holds for `lines`, the list of parsed objects, and `expected`, a string.
    static bool jsonLines (const std::string& text, const std::string& check, const std::string& expected = {})
    {
        TempFolder scratch;
        writeFileText (scratch.file ("lines.jsonl"), text);
        const std::string program = "import json,sys\n"
                                    "lines=[json.loads(l) for l in open(sys.argv[1]).read().split('\\n') if l != '']\n"
                                    "expected=sys.argv[2]\n"
                                    "sys.exit(0 if (" + check + ") else 1)\n";
        return std::system (("python3 -c " + shellQuote (program) + " " + shellQuote (scratch.file ("lines.jsonl")) + " "
                             + shellQuote (expected)).c_str()) == 0;
    }

private:
    std::unique_ptr<VirtualUnit> _unit;
};

// --- Several parameters at once ------------------------------------------------------------

TEST_F (CliSessionTest, GetOfSeveralParametersReadsTheUnitsValues)
{
    ASSERT_EQ (run ("--virtual-unit-state unit info").exitCode, 0); // the unit's records exist
    storeValues ("unit", { { GateThreshold, -47.0f }, { EchoDelay, 0.777f }, { ReverbType, 2.0f }, { MainLevel, -3.5f } });

    const CliRun text = run ("--virtual-unit-state unit get EchoDelay gatethreshold 65 MainLevel");
    ASSERT_EQ (text.exitCode, 0) << text.err;
    EXPECT_EQ (text.out, "EchoDelay      777 ms\n"
                         "GateThreshold  -47.0 dB\n"
                         "GateThreshold  -47.0 dB\n"
                         "MainLevel      -3.5 dB\n");

    const CliRun json = run ("--virtual-unit-state unit --json get GateThreshold EchoDelay ReverbType MainLevel");
    ASSERT_EQ (json.exitCode, 0) << json.err;
    EXPECT_TRUE (parsesAsJson (json.out, "list(d)==['GateThreshold','EchoDelay','ReverbType','MainLevel'] and "
                                         "d['GateThreshold']['value']==-47 and d['GateThreshold']['text']=='-47.0 dB' and "
                                         "abs(d['EchoDelay']['value']-0.777)<1e-6 and d['ReverbType']['value']==2 and "
                                         "d['MainLevel']['value']==-3.5")) << json.out;

    // One unknown name refuses the whole command before the unit is touched.
    const CliRun unknown = run ("--virtual-unit-state unit get GateThreshold Nonesuch EchoDelay");
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.out.empty());
    EXPECT_EQ (unknown.errLines.at (0), "karvell-mk2: unknown parameter 'Nonesuch'");
}

TEST_F (CliSessionTest, SetOfSeveralSendsNothingWhenOneValueIsWrong)
{
    const std::string state = "--virtual-unit-state unit ";
    const std::string query = state + "get GateThreshold EchoDelay ReverbType MainLevel";
    const CliRun before = run (query);
    ASSERT_EQ (before.exitCode, 0) << before.err;

    struct Case
    {
        const char* assignments;
        const char* error; // the whole first line on stderr
    };
    const Case cases[] {
        { "GateThreshold=-61dB EchoDelay=9999ms ReverbType=plate", "EchoDelay: Value out of range: '9999ms' (allowed: 1 ms to 1365 ms)" },
        { "GateThreshold=-61dB EchoDelay='401 ms' BoostType=1.5", "BoostType: Not a whole number: '1.5'" },
        { "MainLevel=-3dB Nonesuch=3", "unknown parameter 'Nonesuch'" },
        { "GateThreshold=-61dB ReportedLevel=1", "'ReportedLevel' is reported by the unit and cannot be set" },
        { "GateThreshold=-61 dB", "expected NAME=VALUE, not 'dB' (quote a value with spaces: EchoDelay=\"375 ms\")" },
        // The first wrong one is named, not the last.
        { "EchoDelay=0ms GateThreshold=-999dB", "EchoDelay: Value out of range: '0ms' (allowed: 1 ms to 1365 ms)" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.assignments);
        const CliRun r = run (state + "set " + c.assignments);
        EXPECT_EQ (r.exitCode, 2);
        EXPECT_TRUE (r.out.empty());
        ASSERT_FALSE (r.errLines.empty());
        EXPECT_EQ (r.errLines[0], std::string ("karvell-mk2: ") + c.error);
        EXPECT_EQ (run (query).out, before.out) << "nothing was sent";
    }

    const CliRun good = run (state + "--json set GateThreshold=-61dB EchoDelay=\"401 ms\" ReverbType=plate MainLevel=-3dB");
    ASSERT_EQ (good.exitCode, 0) << good.err;
    EXPECT_TRUE (parsesAsJson (good.out, "d['EchoDelay']['text']=='401 ms' and d['ReverbType']['text']=='PLATE' and len(d)==4"));
    EXPECT_EQ (run (query).out, "GateThreshold  -61.0 dB\nEchoDelay      401 ms\nReverbType     PLATE\nMainLevel      -3.0 dB\n");
}

// --- batch ----------------------------------------------------------------------------------

TEST_F (CliSessionTest, BatchRunsAWholeSessionOnOneConnection)
{
    std::filesystem::create_directories (dir.file ("scripts"));
    writeFileText (dir.file ("scripts/gig.txt"),
                   "# lead sound on preset 3\n"
                   "select 3\n"
                   "\n"
                   "   set GateThreshold -65 dB\n"
                   "set EchoDelay=\"420 ms\" 'ReverbType=PLATE'   # two at once\n"
                   "get EchoDelay\r\n" // a line from a Windows editor
                   "save\n"
                   "export-preset 'lead one.k2p'\n"
                   "backup all.k2u\n"
                   "select 2");        // no final line feed

    // --verbose: the log shows every refresh.
    const CliRun r = run ("--virtual-unit-state unit --verbose batch scripts/gig.txt");
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_EQ (r.out, "420 ms\n");
    size_t refreshes = 0;
    for (const auto& line : r.errLines)
        refreshes += line.find ("Starting refresh") != std::string::npos ? 1 : 0;
    EXPECT_EQ (refreshes, 1u) << r.err;
    EXPECT_EQ (r.err.find ('\r'), std::string::npos) << "no progress bar off a terminal";
    EXPECT_EQ (r.err.find ("karvell-mk2: "), std::string::npos) << r.err;

    // The unit's records: preset 3 saved with the edits, preset 2 current.
    const VirtualUnit& unit = savedUnit ("unit");
    EXPECT_EQ (unit.getCurrentProgram(), 2);
    EXPECT_EQ (stored (unit, 3, GateThreshold), -65.0f);
    EXPECT_EQ (stored (unit, 3, EchoDelay), 0.42f);
    EXPECT_EQ (stored (unit, 3, ReverbType), 5.0f); // PLATE
    EXPECT_NE (stored (unit, 2, EchoDelay), 0.42f);
    EXPECT_EQ (stored (unit, 0, EchoDelay), stored (unit, 2, EchoDelay)) << "the edit buffer holds preset 2";

    // Files land in the current folder, not beside the batch file.
    EXPECT_FALSE (std::filesystem::exists (dir.file ("scripts/lead one.k2p")));
    const CliRun preset = run ("--json show 'lead one.k2p'");
    ASSERT_EQ (preset.exitCode, 0) << preset.err;
    EXPECT_TRUE (parsesAsJson (preset.out, "{p['name']: p['text'] for p in d['parameters']}['GateThreshold']=='-65.0 dB' and "
                                           "{p['name']: p['text'] for p in d['parameters']}['EchoDelay']=='420 ms'"));
    const CliRun bundle = run ("--json show all.k2u");
    ASSERT_EQ (bundle.exitCode, 0) << bundle.err;
    EXPECT_TRUE (parsesAsJson (bundle.out, "[{q['name']: q['value'] for q in p['parameters']}['GateThreshold'] for p in d['presets'] "
                                           "if p['number']==3]==[-65]"));

    // The same session from standard input, with --json: one object per command line.
    const CliRun json = run ("--virtual-unit-state again --json batch", shellQuote (dir.file ("scripts/gig.txt")));
    ASSERT_EQ (json.exitCode, 0) << json.err;
    EXPECT_TRUE (jsonLines (json.out, "[l['line'] for l in lines]==[2,4,5,6,7,8,9,10] and all(l['exitCode']==0 for l in lines) and "
                                      "lines[0]['output']=={'currentPreset': 3} and lines[3]['output']['text']=='420 ms' and "
                                      "lines[1]['command']=='set GateThreshold -65 dB' and lines[4]['output']=={'done': 'save'}"))
        << json.out;
}

// A line that fails stops the batch: the lines before it ran, none after it
// did. With --keep-going the rest run and the batch still fails.
TEST_F (CliSessionTest, BatchStopsAtTheFirstFailingLine)
{
    struct Case
    {
        const char* line;
        int exitCode;
        const char* error;
    };
    const Case cases[] {
        { "set EchoDelay 9999 ms", 2, "Value out of range: '9999 ms' (allowed: 1 ms to 1365 ms)" },
        { "set GateThreshold=-50dB EchoDelay=9999ms", 2, "EchoDelay: Value out of range: '9999ms' (allowed: 1 ms to 1365 ms)" },
        { "frobnicate 3", 2, "unknown command 'frobnicate'" },
        { "select", 2, "missing argument" },
        { "set EchoDelay=\"410 ms", 2, "unterminated double quote" },
        { "export-preset $HOME/x.k2p", 2, "'$' is shell syntax, which a batch does not run; quote it to mean the character itself" },
        { "export-preset *.k2p", 2, "'*' is shell syntax, which a batch does not run; quote it to mean the character itself" },
        { "show a.k2p | tee b", 2, "'|' is shell syntax, which a batch does not run; quote it to mean the character itself" },
        { "import-preset missing.k2p", 1, "Cannot open 'missing.k2p': No such file or directory" },
        { "reset-virtual-unit", 2, "'reset-virtual-unit' cannot run inside a batch (the batch is using the demo unit)" },
        { "batch other.txt", 2, "'batch' cannot run inside a batch" },
        { "get --json EchoDelay", 2, "option '--json' cannot be given on a batch line (give it to 'batch' itself)" },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        writeFileText (dir.file ("b.txt"), std::string ("select 5\n") + c.line + "\nset EchoDelay 401 ms\nset GateThreshold -61 dB\n");
        const std::string expected = std::string ("karvell-mk2: line 2 (") + c.line + "): " + c.error + "\n";

        const std::string stopping = "stop" + std::to_string (n);
        const CliRun stopped = run ("--virtual-unit-state " + stopping + " batch b.txt");
        EXPECT_EQ (stopped.exitCode, c.exitCode);
        EXPECT_EQ (stopped.err, expected);
        {
            const VirtualUnit& unit = savedUnit (stopping);
            EXPECT_EQ (unit.getCurrentProgram(), 5) << "the line before ran";
            EXPECT_NE (stored (unit, 0, EchoDelay), 0.401f) << "no line after ran";
            EXPECT_NE (stored (unit, 0, GateThreshold), -61.0f) << "no line after ran";
        }

        const std::string going = "go" + std::to_string (n++);
        const CliRun kept = run ("--virtual-unit-state " + going + " --json batch --keep-going b.txt");
        EXPECT_EQ (kept.exitCode, 1);
        EXPECT_EQ (kept.err, expected);
        {
            const VirtualUnit& unit = savedUnit (going);
            EXPECT_EQ (unit.getCurrentProgram(), 5);
            EXPECT_EQ (stored (unit, 0, EchoDelay), 0.401f);
            EXPECT_EQ (stored (unit, 0, GateThreshold), -61.0f);
        }
        EXPECT_TRUE (jsonLines (kept.out, "[(l['line'], l['exitCode']) for l in lines]==[(1,0),(2," + std::to_string (c.exitCode)
                                          + "),(3,0),(4,0)] and json.loads(expected)==[lines[1]['command'], lines[1]['error']] "
                                          "and 'output' not in lines[1]",
                                "[" + jsonString (c.line) + ", " + jsonString (c.error) + "]"))
            << kept.out;
    }
}

// Words as a shell splits a simple command; nothing a shell would expand.
TEST_F (CliSessionTest, BatchLinesAreSplitLikeAShellButNothingIsExpanded)
{
    struct Case
    {
        const char* line;
        const char* shown; // what `get EchoDelay` prints after it
    };
    const Case cases[] {
        { "set EchoDelay \"402 ms\"", "402 ms" },
        { "set EchoDelay '403 ms'", "403 ms" },
        { "set EchoDelay 404\\ ms", "404 ms" },
        { "set EchoDelay=\"405\"' ms'", "405 ms" },
        { "\tset   EchoDelay\t406 ms   # a comment", "406 ms" },
        { "set EchoDelay#1 407 ms", "" }, // '#' inside a word is no comment: an unknown parameter
        { "set EchoDelay 408 ms'", "" },  // an unterminated quote
        { "set EchoDelay \"$((400+9)) ms\"", "" },
        { "set EchoDelay `echo 410` ms", "" },
        { "set EchoDelay 411 ms; select 2", "" },
        { "export-preset ~/lead.k2p", "" },
        { "set EchoDelay 412 ms \\", "" },
        { "set EchoDelay '413\x1b[2J ms'", "" }, // a terminal escape, even quoted
        { "set EchoDelay 414\\\x1b[2J ms", "" }, // escaped with a backslash: still refused
        { "set EchoDelay \"415\\\x1b[2J ms\"", "" }, // the same inside double quotes
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.line);
        writeFileText (dir.file ("b.txt"), std::string (c.line) + "\nget EchoDelay\n");
        const CliRun r = run ("--virtual-unit-state unit batch b.txt");
        if (*c.shown != '\0')
        {
            EXPECT_EQ (r.exitCode, 0) << r.err;
            EXPECT_EQ (r.out, std::string (c.shown) + "\n");
        }
        else
        {
            EXPECT_EQ (r.exitCode, 2);
            EXPECT_TRUE (r.out.empty()) << r.out;
            EXPECT_EQ (r.errLines.size(), 1u) << r.err;
            std::string shown = c.line; // control characters never reach the terminal
            for (char& ch : shown)
                ch = (unsigned char) ch < 0x20 ? '?' : ch;
            EXPECT_EQ (r.err.rfind ("karvell-mk2: line 1 (" + shown + "): ", 0), 0u) << r.err;
        }
    }
    EXPECT_FALSE (std::filesystem::exists (dir.file ("home/lead.k2p")));
}

// Whatever a line holds, a message never puts a control character, a C1
// control or a broken byte on the terminal; other characters stay as written.
TEST_F (CliSessionTest, BatchMessagesCarryNoControlCharactersOrBrokenBytes)
{
    struct Case
    {
        const char* line;
        const char* quoted; // what the message shows of it
    };
    const Case cases[] {
        { "set Echo\xc2\x9b" "2JDelay 1", "set Echo?2JDelay 1" },     // C1 CSI in an unknown parameter's name
        { "select \xff\xfe\xc0\xaf", "select ????" },               // not UTF-8
        { "set EchoDelay '\xe2\x80\x94\x1b[2J'", "set EchoDelay '\xe2\x80\x94?[2J'" }, // "—" kept, ESC refused
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.quoted);
        writeFileText (dir.file ("b.txt"), std::string (c.line) + "\n");
        const CliRun r = run ("--virtual-unit-state unit batch b.txt");
        EXPECT_NE (r.exitCode, 0);
        EXPECT_NE (r.err.find ("karvell-mk2: line 1 (" + std::string (c.quoted) + "): "), std::string::npos) << r.err;
        EXPECT_EQ (Veltrinox::cleanText (r.err.substr (0, r.err.size() - 1)) + "\n", r.err) << r.err;

        // The JSON report keeps the line, escaped: no control byte on the terminal either.
        const CliRun json = run ("--virtual-unit-state unit --json batch b.txt");
        EXPECT_FALSE (json.out.empty());
        EXPECT_EQ (Veltrinox::cleanText (json.out.substr (0, json.out.size() - 1)) + "\n", json.out) << json.out;
    }
}

// --- watch ----------------------------------------------------------------------------------

TEST_F (CliSessionTest, WatchPrintsABurstOfReportsAndEndsWhenTheUnitLeaves)
{
    // 2 x 3000 reports as fast as the unit can send them: far more than are
    // printed one by one, so the queue collapses them, but never the last.
    // After the bursts nothing makes the service reload: their last values
    // reach the printer through its queue alone.
    writeFileText (dir.file ("player.txt"), "preset 4\n"
                                            "status level=51 amp=3 cabinet=2\n"
                                            "sleep 100\n"
                                            "burst EchoDelay 3000 0.1 0.5\n"
                                            "burst GateThreshold 3000 -80 -42\n"
                                            "param ReverbType 5\n"
                                            "sleep 300\n"
                                            "unplug\n");
    for (const bool json : { true, false })
    {
        SCOPED_TRACE (json ? "--json" : "text");
        const std::string state = json ? "json" : "text";
        const CliRun r = run ("--virtual-unit-state " + state + " --virtual-unit-script player.txt " + (json ? "--json " : "") + "watch");
        EXPECT_EQ (r.exitCode, 1);
        EXPECT_EQ (r.err, "karvell-mk2: A communication error occurred: the unit was disconnected\n");

        if (json)
        {
            EXPECT_TRUE (jsonLines (r.out,
                                    "{'event': 'preset', 'number': 4} in lines and "
                                    "all(set(l)=={'event','name','id','value','text','unit'} for l in lines if l['event']=='parameter') and "
                                    "{l['name']: (l['value'], l['text']) for l in lines if l['event']=='parameter'}['EchoDelay']==(0.5, '500 ms') and "
                                    "{l['name']: l['text'] for l in lines if l['event']=='parameter'}['GateThreshold']=='-42.0 dB' and "
                                    "{l['name']: l['text'] for l in lines if l['event']=='parameter'}['ReverbType']=='PLATE' and "
                                    "{l['name']: l['value'] for l in lines if l['event']=='parameter'}['ReportedLevel']==0.2 and "
                                    "[l['number'] for l in lines if l['event']=='amp'][-1]==3 and "
                                    "[l['number'] for l in lines if l['event']=='cabinet'][-1]==2"))
                << r.out;
        }
        else
        {
            std::map<std::string, std::string> last; // first word and parameter name -> the whole line
            std::istringstream lines (r.out);
            for (std::string line; std::getline (lines, line);)
            {
                const auto first = line.find (' ');
                const auto second = line.find (' ', first + 1);
                last[line.substr (0, line.rfind ("parameter ", 0) == 0 ? second : first)] = line;
            }
            EXPECT_EQ (last["parameter EchoDelay"], "parameter EchoDelay 0.5 500 ms") << r.out;
            EXPECT_EQ (last["parameter GateThreshold"], "parameter GateThreshold -42 -42.0 dB") << r.out;
            EXPECT_EQ (last["parameter ReverbType"], "parameter ReverbType 5 PLATE") << r.out;
            EXPECT_EQ (last["preset"], "preset 4") << r.out;
        }

        // What the player did is in the unit, as on a real one.
        const VirtualUnit& unit = savedUnit (state);
        EXPECT_EQ (unit.getCurrentProgram(), 4);
        EXPECT_EQ (stored (unit, 0, EchoDelay), 0.5f);
        EXPECT_EQ (stored (unit, 0, GateThreshold), -42.0f);
    }
}

// A watch ends cleanly when asked to, and keeps every other program off the
// unit while it runs.
TEST_F (CliSessionTest, WatchEndsCleanlyOnSignalsAndHoldsTheUnitMeanwhile)
{
    writeFileText (dir.file ("player.txt"), "param EchoDelay 0.4\n");
    for (const int signal : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signal);
        const std::string state = "unit" + std::to_string (signal);
        const std::string out = state + ".out", err = state + ".err";
        BackgroundRun watch (commandLine ("--virtual-unit-state " + state + " --virtual-unit-script player.txt --json watch",
                                          "/dev/null", out, err));
        ASSERT_TRUE (watch.started());
        ASSERT_TRUE (watch.waitForText (dir.file (out), "EchoDelay", patience)) << readText (dir.file (err));

        const CliRun other = run ("--virtual-unit-state " + state + " get EchoDelay");
        EXPECT_EQ (other.exitCode, 1);
        EXPECT_EQ (other.err, "karvell-mk2: Another program of this user is using the unit\n");

        watch.signal (signal);
        EXPECT_EQ (watch.wait (patience), 0);
        const CliRun watched = collect (0, out, err);
        EXPECT_TRUE (watched.err.empty()) << watched.err;
        EXPECT_TRUE (jsonLines (watched.out, "lines==[{'event': 'parameter', 'name': 'EchoDelay', 'id': 194, 'value': 0.4, "
                                             "'text': '400 ms', 'unit': 'ms'}]"))
            << watched.out;

        // The unit is free again, and what happened on it was kept.
        EXPECT_EQ (run ("--virtual-unit-state " + state + " get EchoDelay").out, "400 ms\n");
    }
}

// The demo unit's lock is the unit's, not the runtime folder's: a program
// started from the desktop and one started from cron or `su -` (no
// XDG_RUNTIME_DIR) are refused against each other, either way round.
TEST_F (CliSessionTest, ProgramsWithAndWithoutARuntimeFolderShareTheUnitLock)
{
    const auto withoutRuntime = [] (std::string command)
    {
        const auto at = command.find ("&& exec ");
        return command.insert (at, "&& unset XDG_RUNTIME_DIR ");
    };
    struct Case
    {
        const char* what;
        bool watchHasRuntime;
    };
    // Each watch turns a knob to a new value: printed once it holds the unit.
    writeFileText (dir.file ("with.txt"), "param EchoDelay 0.4\n");
    writeFileText (dir.file ("without.txt"), "param EchoDelay 0.3\n");
    for (const Case c : { Case { "the watch has a runtime folder", true }, Case { "the watch has none", false } })
    {
        SCOPED_TRACE (c.what);
        const std::string name = c.watchHasRuntime ? "with" : "without", out = name + ".out", err = name + ".err";
        const std::string watchCommand = commandLine ("--virtual-unit --virtual-unit-script " + name + ".txt --json watch", "/dev/null", out, err);
        BackgroundRun watch (c.watchHasRuntime ? watchCommand : withoutRuntime (watchCommand));
        ASSERT_TRUE (watch.started());
        ASSERT_TRUE (watch.waitForText (dir.file (out), "EchoDelay", patience)) << readText (dir.file (err));

        const std::string otherCommand = commandLine ("--virtual-unit get EchoDelay", "/dev/null", "out.txt", "err.txt");
        const int status = std::system ((c.watchHasRuntime ? withoutRuntime (otherCommand) : otherCommand).c_str());
        const CliRun other = collect (WIFEXITED (status) ? WEXITSTATUS (status) : -1, "out.txt", "err.txt");
        EXPECT_EQ (other.exitCode, 1);
        EXPECT_EQ (other.err, "karvell-mk2: Another program of this user is using the unit\n");

        watch.signal (SIGTERM);
        EXPECT_EQ (watch.wait (patience), 0);
    }
}

} // namespace
