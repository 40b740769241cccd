// karvell-mk2: the Karvell Mk2 from the shell. Each row of the table below is
// one sub-command: its name, synopsis, summary, help text and handler. A new
// command also needs a line in three hand-kept lists: `isOffline` and
// `notInBatch` (CommandLine.cpp) and the bash completion's command list
// (packaging/linux/karvell-mk2.bash-completion).

#include "CommandLine.h"
#include "Commands.h"
#include "HistorySetup.h"
#include "ParameterNames.h"

#include <cstdio>
#include <cstring>

namespace
{
using namespace KarvellMk2::Cli;

// Each option list is a run of option names ended by nullptr. The help texts show them as --slot
// and --name; both are written with a value after them ("--slot N", "--name NAME").
const char* const slotOption[] { "slot", nullptr };
const char* const nameOption[] { "name", nullptr };
// Only send-cab takes both a slot and a name. Its list holds both names in one array, ended by a
// single nullptr.
const char* const slotAndNameOption[] { "slot", "name", nullptr };
// Used by batch, placed after its handler. The help texts write --keep-going with no value, unlike
// --slot and --name.
const char* const keepGoingOption[] { "keep-going", nullptr };
// Used by history, where --force applies to its restore form. Like keep-going, it takes no value
// and sits after the handler.
const char* const forceOption[] { "force", nullptr };

// Each entry holds, in order: the name, the synopsis, the one-line summary, the help text, a list
// of options taking a value (or nullptr), and two counts. The counts match each synopsis's
// positional words: info 0 0, convert-cab 2 2, batch 0 1 for its optional FILE, history 0 3 for
// "export ID FILE". get and set use -1, which pairs with their open-ended "PARAM..." synopsis.
// Next comes the handler. batch and history add a further list after the handler, holding options
// written without a value.
const Command commands[] {
    { "info", "", "Show the unit's versions, state, current preset and user slots",
      "Finds the unit and prints its system and DSP firmware versions, its type and\n"
      "state, the current preset with its amp and cabinet, and the names in the three\n"
      "user amp and cabinet slots.\n",
      nullptr, 0, 0, runInfo },

    { "backup", "FILE.k2u", "Back the whole unit up into a bundle",
      "Reads the global settings, the current preset with its unsaved edits ('edited')\n"
      "and the stored presets 1-7, each with its amp and cabinet, and writes them to\n"
      "FILE.k2u (a zip bundle). A unit that refuses to read preset 7 gets a backup\n"
      "without it and a warning. An existing file is replaced only once the new one\n"
      "is complete. Shows a progress bar on a terminal.\n",
      nullptr, 1, 1, runBackup },

    { "restore", "FILE.k2u", "Restore the whole unit from a bundle",
      "Writes the global settings and every preset of FILE.k2u to the unit, each to\n"
      "the place it was backed up from and with the built-in amp model it names\n"
      "(bundles without preset 7 leave it as it is). Shows a progress bar on a\n"
      "terminal.\n",
      nullptr, 1, 1, runRestore },

    { "export-preset", "FILE.k2p", "Save the current preset to a file",
      "Reads the unit's current (edited) preset with its amp and cabinet and writes\n"
      "it to FILE.k2p.\n",
      nullptr, 1, 1, runExportPreset },

    { "import-preset", "FILE.k2p", "Load a preset file into the current preset",
      "Writes the preset in FILE.k2p, with the built-in amp model it names and its\n"
      "cabinet, into the unit's current preset. Use 'save' to store it.\n",
      nullptr, 1, 1, runImportPreset },

    { "save", "", "Store the edited preset in its place",
      "Stores the current preset, with every edit made to it, in the unit's preset\n"
      "memory at the place it was selected from.\n",
      nullptr, 0, 0, runSave },

    { "select", "N", "Change the current preset (1-7)",
      "Makes preset N (1-7) the unit's current preset. Unsaved edits to the previous\n"
      "preset are lost.\n",
      nullptr, 1, 1, runSelect },

    { "get", "PARAM...", "Print parameters' values",
      "Prints the value of each PARAM in the units the editor shows: one value alone,\n"
      "several as a NAME VALUE table in the order given. PARAM is a parameter name\n"
      "such as GateThreshold or EchoDelay (any letter case), or its numeric id.\n"
      "'karvell-mk2 show' of a preset file lists every preset parameter's name.\n"
      "With --json one parameter is an object {\"name\", \"id\", \"value\", \"text\",\n"
      "\"unit\"}; several are one object keyed by name. All are read over one\n"
      "connection.\n"
      "\n"
      "Examples:\n"
      "  karvell-mk2 get EchoDelay\n"
      "  karvell-mk2 --json get GateThreshold EchoDelay ReverbType\n",
      nullptr, 1, -1, runGet },

    { "set", "PARAM VALUE | PARAM=VALUE...", "Set one or more parameters",
      "Sets PARAM (a name or id, as for 'get') to VALUE, written as the editor shows\n"
      "it: a number with or without the parameter's unit (\"-70 dB\", \"375 ms\",\n"
      "\"50 %\"), a choice name (\"PLATE\"), or on/off for switches. A value outside\n"
      "the parameter's range is refused. Preset parameters change the current preset\n"
      "(use 'save' to store it); global settings take effect at once.\n"
      "\n"
      "Several parameters are given as PARAM=VALUE words (quote a value with spaces).\n"
      "Every value is checked first: if any is wrong, nothing is sent and the first\n"
      "wrong one is named (exit status 2). All are sent over one connection, in the\n"
      "order given.\n"
      "\n"
      "Examples:\n"
      "  karvell-mk2 set GateThreshold -70 dB\n"
      "  karvell-mk2 set EchoDelay \"375 ms\"\n"
      "  karvell-mk2 set ReverbType PLATE\n"
      "  karvell-mk2 set GateThreshold=-70dB EchoDelay=\"375 ms\" ReverbEnable=on\n",
      nullptr, 1, -1, runSet },

    { "batch", "[FILE] [--keep-going]", "Run commands from a file or standard input",
      "Runs the commands in FILE (standard input when FILE is missing or '-'), one a\n"
      "line, written as on the command line without 'karvell-mk2':\n"
      "\n"
      "  select 3\n"
      "  set GateThreshold=-70dB EchoDelay=\"375 ms\"\n"
      "  export-preset lead.k2p\n"
      "  # a comment; blank lines are skipped\n"
      "\n"
      "All lines run over one connection to the unit, opened (with its settle pause\n"
      "and refresh) when the first line needs it, so a whole session costs one\n"
      "settle pause. Words are split as a shell splits them, with '...' and \"...\"\n"
      "quotes and backslash escapes, but nothing is expanded: variables, wildcards,\n"
      "pipes and redirections are refused unless quoted. Relative file names are\n"
      "taken from the current folder. 'batch', 'watch' and 'reset-virtual-unit'\n"
      "cannot be lines of a batch, and the global options belong to the batch\n"
      "itself (karvell-mk2 --json batch FILE).\n"
      "\n"
      "The batch stops at the first line that fails, naming it (line number and\n"
      "text) with its message, and exits with that line's status; no later line\n"
      "runs.\n"
      "\n"
      "  --keep-going   run every line even after one failed; exit 1 if any did\n"
      "\n"
      "With --json each line that runs prints one JSON object on a line of its own\n"
      "(JSON Lines): \"line\" (its number), \"command\" (its text), \"exitCode\", and\n"
      "\"output\" (the command's own JSON, or null) or \"error\" (its message).\n",
      nullptr, 0, 1, runBatch, keepGoingOption },

    { "watch", "", "Print each change the unit reports, until stopped",
      "Reads the unit, then prints one line for each change it reports while the\n"
      "player uses it: knobs and switches, another preset, the level and the amp and\n"
      "cabinet it has loaded.\n"
      "\n"
      "  parameter NAME VALUE TEXT   a parameter (VALUE as stored, TEXT as shown)\n"
      "  preset N                    preset N (1-7) was loaded\n"
      "  amp N NAME                  the loaded amp (N: its position; - for none)\n"
      "  cabinet N NAME              the loaded cabinet\n"
      "\n"
      "Each line is written at once. Reports of one parameter that come faster than\n"
      "they can be printed collapse to the latest value, which is never lost. Runs\n"
      "until interrupted (Ctrl-C, SIGINT or SIGTERM: exit status 0) or until the\n"
      "unit leaves or fails (exit status 1, with the reason). No other program can\n"
      "use the unit meanwhile.\n"
      "\n"
      "With --json each change is one JSON object on a line of its own (JSON Lines):\n"
      "  {\"event\": \"parameter\", \"name\": \"EchoDelay\", \"id\": 194, \"value\": 0.4,\n"
      "   \"text\": \"400 ms\", \"unit\": \"ms\"}\n"
      "  {\"event\": \"preset\", \"number\": 3}\n"
      "  {\"event\": \"amp\", \"number\": 5, \"name\": NAME}   (\"cabinet\" likewise)\n"
      "\n"
      "Example:\n"
      "  karvell-mk2 --json watch | jq --unbuffered -r 'select(.event == \"parameter\") | .text'\n",
      nullptr, 0, 0, runWatch },

    { "send-amp", "MODEL [--slot 1-3]", "Send a built-in amp model",
      "Sends built-in amp MODEL, given by name or by position (see 'amps'), to the\n"
      "current preset, or with --slot to user amp slot 1-3.\n"
      "\n"
      "  --slot N   user amp slot 1-3 instead of the current preset\n",
      slotOption, 1, 1, runSendAmp },

    { "send-cab", "FILE [--slot 1-3] [--name NAME]", "Send a cabinet impulse response",
      "Sends a cabinet to the current preset, or with --slot to user cabinet slot\n"
      "1-3. FILE is an impulse response (WAV or AIFF, converted to the unit's format)\n"
      "or a cabinet data file (.cab).\n"
      "\n"
      "  --slot N      user cabinet slot 1-3 instead of the current preset\n"
      "  --name NAME   the cabinet's name (at most 15 characters; default: the file's\n"
      "                name, or the name stored in a .cab file)\n",
      slotAndNameOption, 1, 1, runSendCab },

    { "update-firmware", "FILE.ldr", "Update the unit's DSP firmware",
      "Streams the firmware image FILE.ldr to the unit with a progress bar, then\n"
      "waits for the unit to restart and come back (switch it off and on when it asks\n"
      "for that) and checks it.\n",
      nullptr, 1, 1, runUpdateFirmware },

    { "reset-virtual-unit", "", "Bring the demo unit back to its factory state",
      "With --virtual-unit: forgets every change made to the demo unit (presets,\n"
      "settings, user slots, the current preset), so the next command sees it fresh\n"
      "from the factory. The demo unit keeps its state per user in\n"
      "$XDG_STATE_HOME/karvell-mk2/virtual-unit (by default\n"
      "~/.local/state/karvell-mk2/virtual-unit), shared with the editor's demo mode.\n",
      nullptr, 0, 0, runResetVirtualUnit },

    { "amps", "", "List the built-in amp models",
      "Lists the built-in amp models with their positions (for 'send-amp') and ids.\n",
      nullptr, 0, 0, runAmps },

    { "convert-cab", "IN.wav OUT.cab [--name NAME]", "Convert an impulse response to a cabinet file",
      "Converts an impulse response (WAV or AIFF, mono or stereo, any sample rate)\n"
      "into a cabinet data file for the unit: two impulses of 1024 samples at 48 kHz.\n"
      "Prints nothing on success.\n"
      "\n"
      "  --name NAME   the cabinet's name (default: the input file's name); cut to\n"
      "                15 characters, unsupported characters become '?'\n",
      nameOption, 2, 2, runConvertCab },

    { "show", "FILE", "Show a preset, globals, cabinet or backup file",
      "Prints a preset (.k2p), globals, cabinet (.cab), amp-model or backup (.k2u)\n"
      "file as a readable table: parameter names and values with units, the amp and\n"
      "the cabinet.\n"
      "\n"
      "A backup's presets are numbered as 'select' numbers them (1-7); the current\n"
      "preset with its unsaved edits is listed as 'edited'. With --json each preset\n"
      "has \"number\" (1-7, null for the edited one) and \"index\" (the unit's own\n"
      "record index: 0 for the edited preset, otherwise the number).\n",
      nullptr, 1, 1, runShow },

    { "history", "[export ID FILE | restore ID]", "List the copies kept before overwrites; export or put one back",
      "Before anything stored on the unit is overwritten (a save over a stored\n"
      "preset, a restore, an amp model or cabinet sent to a user slot, a firmware\n"
      "update, a put-back), the editor and this tool keep a copy of what was there: a\n"
      "snapshot. If that copy cannot be kept, the overwrite does not happen and the\n"
      "command fails (a firmware update only warns and goes on). --no-history skips\n"
      "the copy for one command.\n"
      "\n"
      "Without arguments, lists the snapshots, newest first: id, time (local), the\n"
      "operation that kept it, the place (a preset, the whole unit, or a user amp or\n"
      "cabinet slot), the unit it came from (demo or real) and the amp and cabinet\n"
      "names. Needs no unit.\n"
      "\n"
      "  export ID FILE   write snapshot ID to FILE (needs no unit)\n"
      "  restore ID       put snapshot ID back where it came from\n"
      "  --force          with restore: put back a snapshot taken from a unit of the\n"
      "                   other kind (the demo unit's on a real one, or the other way\n"
      "                   round), which is refused without it\n"
      "\n"
      "export writes the type FILE's extension names: a preset as .k2p (as\n"
      "export-preset writes it) or .k2u (a bundle keeping every record, user amp\n"
      "models included), the whole unit as .k2u, an amp slot as .k2a (an amp-model\n"
      "data file), a cabinet slot as .cab. restore puts a preset back to its place,\n"
      "the whole unit as a restore does, a slot to its slot, keeping a snapshot of\n"
      "what it overwrites first; it shows a progress bar on a terminal.\n"
      "\n"
      "Snapshots live in $XDG_DATA_HOME/karvell-mk2/history (by default\n"
      "~/.local/share/karvell-mk2/history), one file each plus index.txt, shared\n"
      "with the editor's History window. The settings file\n"
      "$XDG_CONFIG_HOME/karvell-mk2/history.conf (by default\n"
      "~/.config/karvell-mk2/history.conf) holds \"key = value\" lines: history =\n"
      "on|off, daily-snapshot = on|off, max-snapshots = 500, max-megabytes = 200.\n"
      "The oldest snapshots go first beyond these bounds, but never the newest of a\n"
      "place.\n"
      "\n"
      "With --json the list is an array of objects, newest first:\n"
      "  \"id\"         the snapshot's id (for export and restore)\n"
      "  \"time\"       when it was kept, ISO 8601 in UTC (\"2026-12-14T00:45:12.345Z\")\n"
      "  \"timeMs\"     the same in milliseconds since 1970\n"
      "  \"operation\"  save, restore, amp-slot, cab-slot, firmware, discard, daily or\n"
      "               put-back\n"
      "  \"place\"      the place as text (\"preset 3\", \"edit buffer\", \"unit\",\n"
      "               \"amp slot 2\", \"cabinet slot 1\")\n"
      "  \"kind\"       preset, unit, amp-slot or cab-slot\n"
      "  \"number\"     the preset (1-7) or slot (1-3); null for the edit buffer and\n"
      "               the whole unit\n"
      "  \"amp\", \"cabinet\"  the names kept with it (may be empty)\n"
      "  \"file\"       the snapshot's file; \"bytes\" its size\n"
      "  \"unit\"       {\"demo\": true or false, \"systemVersion\", \"dspVersion\"}\n"
      "export prints {\"id\", \"place\", \"file\"}; restore {\"done\", \"id\", \"place\"}.\n"
      "\n"
      "Examples:\n"
      "  karvell-mk2 history\n"
      "  karvell-mk2 history export 20261214-004512-3f9a lead-before.k2p\n"
      "  karvell-mk2 history restore 20261214-004512-3f9a\n",
      nullptr, 0, 3, runHistory, forceOption },
};
} // namespace

// The two hidden words are checked before the command table is consulted. They need exactly one
// argument (argc == 2), so any extra word falls through to runCommandLine. There it is handled
// like any other unknown input.
int main (int argc, char** argv)
{
    // Hidden, for the shell completion: every parameter name, one a line, so
    // the completion never drifts from the catalogue.
    if (argc == 2 && std::strcmp (argv[1], "__complete-parameters") == 0)
    {
        // Prints each row's name from parameterNames, one per line and in table order. The
        // completion script therefore offers the same names that parameterNames holds. Nothing
        // here touches a unit or the service.
        for (const auto& row : KarvellMk2::Cli::parameterNames)
            std::printf ("%s\n", row.name);
        // Exits at once with 0 without reaching runCommandLine. No session is opened, no option is
        // parsed and the command table is never consulted.
        return 0;
    }

    // Hidden, for the shell completion: the snapshot ids, newest first.
    if (argc == 2 && std::strcmp (argv[1], "__complete-snapshots") == 0)
    {
        // Standard output carries the ids: a skipped index line is logged nowhere.
        const Veltrinox::ScopedLogSink quiet ([] (void*, const char*) {}, nullptr);
        // list fills this vector. The loop below only reads each entry's id; the other fields of a
        // SnapshotEntry are ignored.
        std::vector<Veltrinox::SnapshotEntry> entries;
        // Opens the snapshot store and lists it into entries, newest first as the hidden word's
        // comment says. The quiet sink built just above is still in scope here. Anything the
        // listing logs is therefore dropped rather than written where the completion reads.
        KarvellMk2::Cli::openToneHistory()->list (entries);
        // Each id goes out bare on its own line, so a completion script can split the output on
        // newlines. When the store lists nothing, the loop prints nothing and the exit status
        // below is still 0.
        for (const auto& entry : entries)
            std::printf ("%s\n", entry.id.c_str());
        // Returns 0 whether or not any id was printed, so an empty history gives the completion an
        // empty list rather than an error.
        return 0;
    }

    // The braced pair is the table's first entry and its entry count. The count is worked out with
    // sizeof at compile time: the array's byte size divided by one entry's gives 19 for the rows
    // above. Adding or removing a row therefore needs no count to be changed by hand.
    return runCommandLine ({ commands, sizeof (commands) / sizeof (commands[0]) }, argc, argv);
}
