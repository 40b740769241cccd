#pragma once

// What every sub-command of karvell-mk2 shares: exit codes, the parsed
// command line, and the output channels (data on stdout, messages and the
// optional diagnostic log on stderr).

#include "JsonWriter.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace KarvellMk2
{
namespace Cli
{

constexpr const char* programName = "karvell-mk2";

enum ExitCode : int
{
    exitSuccess = 0,
    exitFailure = 1, // the operation failed; the reason is on stderr
    exitUsage = 2,   // the command line is wrong
    exitNoUnit = 3   // no unit was found
};

struct GlobalOptions
{
    bool virtualUnit = false;
    bool json = false;
    bool verbose = false;
    bool noHistory = false;        // this command keeps no copy of what it overwrites on the unit
    std::string virtualUnitState;  // hidden: the virtual unit's folder instead of the per-user one (tests)
    std::string virtualUnitUnplug; // hidden: "<record>:<index>", the virtual unit leaves the bus while
                                   // that record is being read (tests of an unplugged unit)
    std::string virtualUnitRefuse; // hidden: "<record>:<index>", the virtual unit NACKs the first request
                                   // for that record (tests of a unit that refuses a place)
    std::string virtualUnitScript; // hidden: a file of things the player does on the virtual unit,
                                   // played while `watch` runs (tests; see VirtualUnitScript.h)
    int virtualUnitLatencyUs = 0;  // hidden: the virtual unit holds every reply this long (benchmarks)
};

struct Invocation;
class SharedUnit;

struct Command
{
    const char* name;
    const char* synopsis;           // the arguments after the name
    const char* summary;            // one line for the command list
    const char* help;               // the body of `COMMAND --help`
    const char* const* valueOptions; // options of this command that take a value, null-terminated; may be null
    int minArguments;
    int maxArguments;               // -1: any number
    int (*run) (Invocation&);
    const char* const* flagOptions = nullptr; // options of this command without a value, null-terminated
};

struct Invocation
{
    const Command& command;
    GlobalOptions global;
    std::vector<std::string> arguments;
    std::vector<std::pair<std::string, std::string>> options; // as given, without the leading "--"
                                                              // (a flag option's value is empty)
    SharedUnit* sharedUnit = nullptr; // a batch's one connection; null: the command opens its own

    // The last value given for an option, or null.
    const std::string* option (const std::string& name) const;
    bool hasOption (const std::string& name) const { return option (name) != nullptr; }
};

// --- Output ------------------------------------------------------------------

// "karvell-mk2: <message>" on stderr; returns `code` so handlers can
// `return fail (exitFailure, ...)`.
int fail (int code, const std::string& message);

// A usage error: the message and a hint to the command's help.
int usageError (const Command* command, const std::string& message);

// Writes to stdout as it is.
void print (const std::string& text);

// The text of the last failure raised anywhere in the program, with its
// arguments filled in (empty if none).
std::string lastLoggedError();

// Prints the finished JSON document on stdout.
void printJson (const JsonWriter& json);

// While one exists, what commands print on stdout is collected in `data`
// (when not null) instead, and the text of the first failure they report
// (fail, usageError) goes to `failure` instead of stderr, without the hint to
// the help. A batch runs each line inside one. Main thread only; not nested.
class OutputRedirect
{
public:
    OutputRedirect (std::string* data, std::string* failure);
    ~OutputRedirect();

    OutputRedirect (const OutputRedirect&) = delete;
    OutputRedirect& operator= (const OutputRedirect&) = delete;
};

// True once the demo unit's state could not be saved when a command's
// session ended (the reason was printed then): the command has failed.
bool virtualUnitSaveFailed();

// A progress bar on stderr while it is a terminal; nothing otherwise, so
// scripts and logs see no carriage-return noise. Safe to update from the
// service's worker thread.
class ProgressBar
{
public:
    explicit ProgressBar (std::string label);
    ~ProgressBar(); // ends the line if anything was drawn

    void update (double fraction);
    void finish(); // draws 100 % (when shown) and ends the line

    std::function<void (double)> callback() { return [this] (double f) { update (f); }; }

private:
    std::mutex _lock; // guards the drawing state; taken alone
    const std::string _label;
    const bool _shown;
    int _lastPercent = -1;
    bool _finished = false;
};

// Left-aligned text columns with two spaces between them.
std::string formatTable (const std::vector<std::vector<std::string>>& rows);

} // namespace Cli
} // namespace KarvellMk2
