#include "CommandLine.h"

#include "Protocol/VeltrinoxResult.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace KarvellMk2
{
namespace Cli
{

namespace
{
    const char* const mainHelpHead =
        "Usage: karvell-mk2 [OPTION]... COMMAND [ARG]...\n"
        "Script a Karvell Mk2 amp modeller from the shell: back it up and restore it,\n"
        "move presets to and from files, read and set parameters, send amp models and\n"
        "cabinets, update its firmware, and convert impulse responses offline.\n";

    const char* const mainHelpOptions =
        "Options (accepted before or after the command):\n"
        "      --virtual-unit  work against the demo unit, a simulated unit that remembers\n"
        "                      its state between commands (see 'reset-virtual-unit')\n"
        "      --json          print machine-readable JSON on standard output\n"
        "      --verbose       show the diagnostic log on standard error\n"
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
        "  backup also holds the current preset with its unsaved edits, which 'show'\n"
        "  lists as 'edited'. In --json output a preset's \"number\" is that number (null\n"
        "  for the edited preset) and its \"index\" is the unit's own record index (0 for\n"
        "  the edited preset, otherwise the same as the number).\n"
        "\n"
        "Examples:\n"
        "  karvell-mk2 backup studio-$(date +%F).k2u\n"
        "  karvell-mk2 set GateThreshold -70 dB\n"
        "  karvell-mk2 --json get EchoDelay\n"
        "  karvell-mk2 convert-cab v30.wav v30.cab --name \"V30 4x12\"\n";

    // Commands that work without a unit are listed apart.
    bool isOffline (const Command& c)
    {
        return std::strcmp (c.name, "amps") == 0 || std::strcmp (c.name, "convert-cab") == 0 || std::strcmp (c.name, "show") == 0;
    }

    void printMainHelp (const CommandTable& table)
    {
        std::string text = mainHelpHead;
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
               + "\nGlobal options: --virtual-unit, --json, --verbose (see 'karvell-mk2 --help').\n");
    }

    // A negative number ("-70", "-.5") is an argument, not an option.
    bool looksLikeOption (const std::string& arg)
    {
        if (arg.size() < 2 || arg[0] != '-')
            return false;
        return ! (std::isdigit ((unsigned char) arg[1]) || arg[1] == '.');
    }

    bool takesValue (const Command& c, const std::string& name)
    {
        if (c.valueOptions != nullptr)
            for (auto* o = c.valueOptions; *o != nullptr; ++o)
                if (name == *o)
                    return true;
        return false;
    }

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
        if (std::strncmp (line, head, sizeof (head) - 1) != 0)
            return;
        const char* text = std::strstr (line + sizeof (head) - 1, ": ");
        if (text == nullptr)
            return;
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
        rememberError (line);
    }
}

std::string lastLoggedError()
{
    std::lock_guard<std::mutex> hold (lastErrorLock);
    return lastErrorText;
}

int runCommandLine (const CommandTable& table, int argc, const char* const* argv)
{
    GlobalOptions global;
    const Command* command = nullptr;
    bool wantHelp = false, wantVersion = false, optionsEnded = false;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> options;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (optionsEnded || ! looksLikeOption (arg))
        {
            if (command == nullptr)
            {
                for (size_t k = 0; k < table.count && command == nullptr; ++k)
                    if (arg == table.commands[k].name)
                        command = &table.commands[k];
                if (command == nullptr)
                    return usageError (nullptr, "unknown command '" + arg + "'");
            }
            else
            {
                arguments.push_back (arg);
            }
            continue;
        }

        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }
        if (arg == "-h" || arg == "--help")
        {
            wantHelp = true;
            continue;
        }

        if (arg.compare (0, 2, "--") != 0)
            return usageError (command, "unknown option '" + arg + "'");

        std::string name = arg.substr (2), value;
        const auto equals = name.find ('=');
        const bool inlineValue = equals != std::string::npos;
        if (inlineValue)
        {
            value = name.substr (equals + 1);
            name.resize (equals);
        }

        const bool hidden = name == "virtual-unit-state" || name == "virtual-unit-unplug";
        if (hidden || (command != nullptr && takesValue (*command, name)))
        {
            if (! inlineValue)
            {
                if (i + 1 >= argc)
                    return usageError (command, "option '--" + name + "' needs a value");
                value = argv[++i];
            }
            if (name == "virtual-unit-state")
                global.virtualUnitState = value;
            else if (name == "virtual-unit-unplug")
                global.virtualUnitUnplug = value;
            else
                options.emplace_back (name, value);
            continue;
        }

        if (inlineValue)
            return usageError (command, "option '--" + name + "' takes no value");
        if (name == "virtual-unit")
            global.virtualUnit = true;
        else if (name == "json")
            global.json = true;
        else if (name == "verbose")
            global.verbose = true;
        else if (name == "version" && command == nullptr)
            wantVersion = true;
        else
            return usageError (command, "unknown option '" + arg + "'");
    }

    if (wantHelp)
    {
        if (command != nullptr)
            printCommandHelp (*command);
        else
            printMainHelp (table);
        return exitSuccess;
    }
    if (wantVersion)
    {
        print (std::string ("karvell-mk2 ") + KARVELL_CLI_VERSION + "\n");
        return exitSuccess;
    }
    if (command == nullptr)
        return usageError (nullptr, "missing command");

    const int count = (int) arguments.size();
    if (count < command->minArguments)
        return usageError (command, "missing argument");
    if (command->maxArguments >= 0 && count > command->maxArguments)
        return usageError (command, "unexpected argument '" + arguments[(size_t) command->maxArguments] + "'");
    if (! global.virtualUnitState.empty() || ! global.virtualUnitUnplug.empty())
        global.virtualUnit = true;

    Veltrinox::ScopedLogSink sink (global.verbose ? &logToStderr : &dropLogLine, nullptr);
    Invocation invocation { *command, global, std::move (arguments), std::move (options) };
    int code = command->run (invocation);
    if (code == exitSuccess && virtualUnitSaveFailed())
        code = exitFailure;
    std::fflush (stdout);
    return code;
}

} // namespace Cli
} // namespace KarvellMk2
