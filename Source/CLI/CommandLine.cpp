/*
 * Sorts command-line words into a command, its arguments and its options, prints the main help,
 * per-command help or version, and runs the chosen handler under a log sink. parseWords serves
 * both the whole program and single batch lines. runCommandLine records the table in activeTable,
 * which runBatchLine needs, so batch lines only work once runCommandLine has run. Both log sinks
 * keep the last "Error at" line for lastLoggedError. Setting any hidden virtual-unit option
 * switches --virtual-unit on.
 */
#include "CommandLine.h"

#include "Commands.h"

#include "Protocol/VeltrinoxResult.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace KarvellMk2
{
namespace Cli
{

namespace
{
    // A relative folder is taken from where the tool was started, once, so
    // that every later use (and the unit's lock) names the same place.
    std::string absolutePath (const std::string& path)
    {
        std::error_code failed;
        // An empty path stays empty. If absolute() fails, the path is returned unchanged.
        const auto absolute = path.empty() ? std::filesystem::path() : std::filesystem::absolute (path, failed);
        return failed || absolute.empty() ? path : absolute.string();
    }

    const char* const mainHelpHead =
        "Usage: karvell-mk2 [OPTION]... COMMAND [ARG]...\n"
        "Script a Karvell Mk2 amp modeller from the shell: back it up and restore it,\n"
        "move presets to and from files, read and set parameters, send amp models and\n"
        "cabinets, update its firmware, and convert impulse responses offline. Run many\n"
        "commands over one connection with 'batch', and follow the unit with 'watch'.\n"
        "Whatever a command overwrites on the unit is kept first; 'history' lists those\n"
        "copies and puts them back.\n";

    const char* const mainHelpOptions =
        "Options (accepted before or after the command):\n"
        "      --virtual-unit  work against the demo unit, a simulated unit that remembers\n"
        "                      its state between commands (see 'reset-virtual-unit')\n"
        "      --json          print machine-readable JSON on standard output\n"
        "      --verbose       show the diagnostic log on standard error\n"
        "      --no-history    keep no copy of what this command overwrites on the unit\n"
        "                      (see 'history')\n"
        "  -h, --help          display this help and exit\n"
        "      --version       output version information and exit\n"
        "\n"
        "Run 'karvell-mk2 COMMAND --help' for the details of one command.\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  the operation failed (the reason is on standard error)\n"
        "  2  the command line is wrong\n"
        "  3  no unit was found\n"
        "\n"
        "Preset numbers:\n"
        "  Presets are numbered 1-7 everywhere, as 'select' and 'info' number them. A\n"
        "  backup holds presets 1-7 and the current preset with its unsaved edits,\n"
        "  which 'show' lists as 'edited'. In --json output a preset's \"number\" is\n"
        "  that number (null for the edited preset) and its \"index\" is the unit's own\n"
        "  record index (0 for the edited preset, otherwise the same as the number).\n"
        "\n"
        "Examples:\n"
        "  karvell-mk2 backup studio-$(date +%F).k2u\n"
        "  karvell-mk2 set GateThreshold -70 dB\n"
        "  karvell-mk2 --json get EchoDelay\n"
        "  karvell-mk2 set GateThreshold=-70dB EchoDelay=\"375 ms\"\n"
        "  karvell-mk2 batch session.txt\n"
        "  karvell-mk2 --json watch\n"
        "  karvell-mk2 convert-cab v30.wav v30.cab --name \"V30 4x12\"\n"
        "  karvell-mk2 history restore 20261214-004512-3f9a\n";

    // Commands that work without a unit are listed apart.
    bool isOffline (const Command& c)
    {
        return std::strcmp (c.name, "amps") == 0 || std::strcmp (c.name, "convert-cab") == 0 || std::strcmp (c.name, "show") == 0
               || std::strcmp (c.name, "history") == 0;
    }

    void printMainHelp (const CommandTable& table)
    {
        std::string text = mainHelpHead;
        // Two passes over the table: unit commands first, then offline ones. Each keeps table
        // order, and formatTable aligns the synopsis column against the summaries.
        for (int offline = 0; offline < 2; ++offline)
        {
            text += offline ? "\nOffline commands:\n" : "\nUnit commands (need a unit on USB, or --virtual-unit):\n";
            std::vector<std::vector<std::string>> rows;
            for (size_t i = 0; i < table.count; ++i)
                if (isOffline (table.commands[i]) == (offline == 1))
                    rows.push_back ({ "  " + std::string (table.commands[i].name) + " " + table.commands[i].synopsis,
                                      table.commands[i].summary });
            text += formatTable (rows);
        }
        text += "\n";
        text += mainHelpOptions;
        print (text);
    }

    void printCommandHelp (const Command& c)
    {
        print (std::string ("Usage: karvell-mk2 [OPTION]... ") + c.name + " " + c.synopsis + "\n" + c.summary + ".\n\n" + c.help
               + "\nGlobal options: --virtual-unit, --json, --verbose, --no-history (see 'karvell-mk2 --help').\n");
    }

    // A negative number ("-70", "-.5") is an argument, not an option.
    bool looksLikeOption (const std::string& arg)
    {
        // A lone "-" is an argument. "--" counts as an option here, and parseWords then treats it
        // as the end marker.
        if (arg.size() < 2 || arg[0] != '-')
            return false;
        return ! (std::isdigit ((unsigned char) arg[1]) || arg[1] == '.');
    }

    // Whether `name` is in a command's null-ended option list (which may be absent).
    bool listed (const char* const* options, const std::string& name)
    {
        // Each option list ends with a null entry; a command with no list has a null pointer and
        // matches nothing.
        if (options != nullptr)
            for (auto* o = options; *o != nullptr; ++o)
                if (name == *o)
                    return true;
        return false;
    }

    bool takesValue (const Command& c, const std::string& name) { return listed (c.valueOptions, name); }

    // The log line sinks: with --verbose every line goes to stderr, otherwise
    // nowhere. Without a sink the library would log to stdout, which carries
    // the command's data.
    std::mutex lastErrorLock; // guards lastErrorText; taken alone, from any logging thread
    std::string lastErrorText;

    // Failure messages are printf formats ("Failed to find amp data for id:%d");
    // the filled-in text only exists in the raised failure's log line, so the
    // sink keeps the last one for the one-line error the user sees.
    void rememberError (const char* line)
    {
        static const char head[] = "Error at ";
        // Only lines starting "Error at " are kept. The stored text is everything after the first
        // ": " that follows the head, so the location part is dropped.
        if (std::strncmp (line, head, sizeof (head) - 1) != 0)
            return;
        const char* text = std::strstr (line + sizeof (head) - 1, ": ");
        if (text == nullptr)
            return;
        // The lock covers only the assignment, because log lines may arrive from other threads.
        std::lock_guard<std::mutex> hold (lastErrorLock);
        lastErrorText = text + 2;
    }

    void logToStderr (void*, const char* line)
    {
        rememberError (line);
        std::fprintf (stderr, "%s\n", line);
    }

    void dropLogLine (void*, const char* line)
    {
        // Even with logging silenced, the failure text is still remembered for messageOf.
        rememberError (line);
    }
}

std::string lastLoggedError()
{
    std::lock_guard<std::mutex> hold (lastErrorLock);
    return lastErrorText;
}

namespace
{
    const CommandTable* activeTable = nullptr; // set once by runCommandLine, before any command runs

    bool takesFlag (const Command& c, const std::string& name) { return listed (c.flagOptions, name); }

    bool isGlobalOption (const std::string& name)
    {
        // The hidden virtual-unit options count as global here, so a batch line refuses them like
        // the documented ones.
        return name == "virtual-unit" || name == "json" || name == "verbose" || name == "no-history" || name == "version"
               || name == "help"
               || name == "virtual-unit-state" || name == "virtual-unit-unplug" || name == "virtual-unit-script"
               || name == "virtual-unit-latency-us" || name == "virtual-unit-refuse";
    }

    struct ParsedCommand
    {
        // Null until the first non-option word; parseWords fails on an unknown command rather than
        // leaving it null.
        const Command* command = nullptr;
        GlobalOptions global;
        bool wantHelp = false;
        bool wantVersion = false;
        std::vector<std::string> arguments;
        // Command options in the order given, as name and value pairs; a flag has an empty value.
        std::vector<std::pair<std::string, std::string>> options;
    };

    // Sorts the words (without the program name) into command, arguments and
    // options. In a batch line the global options are the batch's: they are
    // refused there. Returns exitSuccess, or the reported usage error's code.
    int parseWords (const CommandTable& table, const std::vector<std::string>& words, bool inBatch, ParsedCommand& out)
    {
        bool optionsEnded = false;
        for (size_t i = 0; i < words.size(); ++i)
        {
            const std::string& arg = words[i];

            if (optionsEnded || ! looksLikeOption (arg))
            {
                // The first plain word must name a command, and every later plain word is an
                // argument. A command's own options are only recognised after its name; before it,
                // out.command is null and they are reported as unknown.
                if (out.command == nullptr)
                {
                    for (size_t k = 0; k < table.count && out.command == nullptr; ++k)
                        if (arg == table.commands[k].name)
                            out.command = &table.commands[k];
                    if (out.command == nullptr)
                        return usageError (nullptr, "unknown command '" + arg + "'");
                }
                else
                {
                    out.arguments.push_back (arg);
                }
                continue;
            }

            if (arg == "--")
            {
                // Words after "--" are plain, so "-x" or "--name" become arguments.
                optionsEnded = true;
                continue;
            }
            // In a batch line "-h" is not taken here and fails below as an unknown option.
            if (arg == "-h" && ! inBatch)
            {
                out.wantHelp = true;
                continue;
            }
            if (arg.compare (0, 2, "--") != 0)
                return usageError (out.command, "unknown option '" + arg + "'");

            // "--name=value" is split at the first '='; the value may itself contain '='.
            std::string name = arg.substr (2), value;
            const auto equals = name.find ('=');
            const bool inlineValue = equals != std::string::npos;
            if (inlineValue)
            {
                value = name.substr (equals + 1);
                name.resize (equals);
            }

            // A command's own option wins over a global one of the same name, so a batch line may
            // use it.
            const bool isCommandOption = out.command != nullptr && (takesValue (*out.command, name) || takesFlag (*out.command, name));
            if (inBatch && isGlobalOption (name) && ! isCommandOption)
                return usageError (out.command, "option '--" + name + "' cannot be given on a batch line"
                                                + std::string (name == "help" || name == "version" ? "" : " (give it to 'batch' itself)"));

            // Hidden options take a value whatever the command, and may appear before the command
            // name.
            const bool hidden = name == "virtual-unit-state" || name == "virtual-unit-unplug" || name == "virtual-unit-script"
                                || name == "virtual-unit-latency-us" || name == "virtual-unit-refuse";
            if (hidden || (out.command != nullptr && takesValue (*out.command, name)))
            {
                if (! inlineValue)
                {
                    // The next word is taken as the value even if it looks like an option: "--name
                    // --json" gives the value "--json".
                    if (i + 1 >= words.size())
                        return usageError (out.command, "option '--" + name + "' needs a value");
                    value = words[++i];
                }
                if (name == "virtual-unit-state")
                    out.global.virtualUnitState = absolutePath (value);
                else if (name == "virtual-unit-unplug")
                    out.global.virtualUnitUnplug = value;
                else if (name == "virtual-unit-script")
                    out.global.virtualUnitScript = value;
                else if (name == "virtual-unit-refuse")
                    out.global.virtualUnitRefuse = value;
                else if (name == "virtual-unit-latency-us")
                {
                    int latency = 0;
                    // parseIndex also refuses more than nine digits and any sign, so "-5" and
                    // "1e3" are usage errors.
                    if (! parseIndex (value, 0, 1000000, latency))
                        return usageError (nullptr, "--virtual-unit-latency-us takes microseconds from 0 to 1000000");
                    out.global.virtualUnitLatencyUs = latency;
                }
                else
                    out.options.emplace_back (name, value);
                continue;
            }

            if (inlineValue)
                return usageError (out.command, "option '--" + name + "' takes no value");
            // Command flags are checked before the global names, so the command's meaning is used
            // for a shared name.
            if (out.command != nullptr && takesFlag (*out.command, name))
                out.options.emplace_back (name, std::string());
            else if (name == "help")
                out.wantHelp = true;
            else if (name == "virtual-unit")
                out.global.virtualUnit = true;
            else if (name == "json")
                out.global.json = true;
            else if (name == "verbose")
                out.global.verbose = true;
            else if (name == "no-history")
                out.global.noHistory = true;
            else if (name == "version" && out.command == nullptr)
                out.wantVersion = true;
            else
                return usageError (out.command, "unknown option '" + arg + "'");
        }
        return exitSuccess;
    }

    int checkArgumentCount (const ParsedCommand& parsed)
    {
        if (parsed.command == nullptr)
            return usageError (nullptr, "missing command");
        const Command& command = *parsed.command;
        const int count = (int) parsed.arguments.size();
        if (count < command.minArguments)
            return usageError (&command, "missing argument");
        // A negative maxArguments means no upper limit. Otherwise the first surplus word is named:
        // with a maximum of 2 and three arguments, the third is reported.
        if (command.maxArguments >= 0 && count > command.maxArguments)
            return usageError (&command, "unexpected argument '" + parsed.arguments[(size_t) command.maxArguments] + "'");
        return exitSuccess;
    }

    // Commands that cannot be one line of a batch, and why.
    struct NotInBatch
    {
        const char* name;
        const char* reason;
    };
    // Checked by name after a batch line has parsed, so usage errors in the line are reported
    // first.
    constexpr NotInBatch notInBatch[] {
        { "batch", "'batch' cannot run inside a batch" },
        { "watch", "'watch' cannot run inside a batch (it runs until it is stopped)" },
        { "reset-virtual-unit", "'reset-virtual-unit' cannot run inside a batch (the batch is using the demo unit)" },
    };
}

int runCommandLine (const CommandTable& table, int argc, const char* const* argv)
{
    activeTable = &table;
    ParsedCommand parsed;
    // argv[0], the program name, is skipped when present; argc of 0 yields an empty word list.
    if (const int code = parseWords (table, std::vector<std::string> (argv + (argc > 0 ? 1 : 0), argv + argc), false, parsed);
        code != exitSuccess)
        return code;

    // Help is handled before the argument count is checked, so "COMMAND --help" works without the
    // command's required arguments. Help also takes precedence over --version.
    if (parsed.wantHelp)
    {
        if (parsed.command != nullptr)
            printCommandHelp (*parsed.command);
        else
            printMainHelp (table);
        return exitSuccess;
    }
    if (parsed.wantVersion)
    {
        print (std::string ("karvell-mk2 ") + KARVELL_CLI_VERSION + "\n");
        return exitSuccess;
    }
    if (const int code = checkArgumentCount (parsed); code != exitSuccess)
        return code;

    GlobalOptions& global = parsed.global;
    // A latency of 0 alone does not switch the demo unit on, because only a positive value counts.
    if (! global.virtualUnitState.empty() || ! global.virtualUnitUnplug.empty() || ! global.virtualUnitScript.empty()
        || ! global.virtualUnitRefuse.empty() || global.virtualUnitLatencyUs > 0)
        global.virtualUnit = true;

    // The sink is held for the whole run, so the handler's failures are both remembered and routed
    // as --verbose asks.
    Veltrinox::ScopedLogSink sink (global.verbose ? &logToStderr : &dropLogLine, nullptr);
    Invocation invocation { *parsed.command, global, std::move (parsed.arguments), std::move (parsed.options) };
    int code = parsed.command->run (invocation);
    // A command that succeeded still exits with failure if saving the demo unit's state failed.
    if (code == exitSuccess && virtualUnitSaveFailed())
        code = exitFailure;
    std::fflush (stdout);
    return code;
}

int runBatchLine (const std::vector<std::string>& words, const GlobalOptions& global, SharedUnit& shared)
{
    // Fails when runCommandLine has not recorded a table, for example if a batch line is run
    // outside a program run.
    if (activeTable == nullptr)
        return fail (exitFailure, "no command table");
    ParsedCommand parsed;
    if (const int code = parseWords (*activeTable, words, true, parsed); code != exitSuccess)
        return code;
    if (const int code = checkArgumentCount (parsed); code != exitSuccess)
        return code;
    for (const auto& refused : notInBatch)
        if (std::strcmp (parsed.command->name, refused.name) == 0)
            return usageError (parsed.command, refused.reason);

    // The line's own parsed global options are dropped; the batch's options and shared unit are
    // used instead.
    Invocation invocation { *parsed.command, global, std::move (parsed.arguments), std::move (parsed.options), &shared };
    return parsed.command->run (invocation);
}

} // namespace Cli
} // namespace KarvellMk2
