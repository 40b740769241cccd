#pragma once

// Parses karvell-mk2's command line against the command table and prints the
// help texts.

#include "Cli.h"

#include <optional>

namespace KarvellMk2
{
namespace Cli
{

struct CommandTable
{
    const Command* commands;
    size_t count;
};

// Runs the whole program: parses `argv`, prints help or a usage error, or
// runs the chosen command with the log routed as --verbose asks. Returns the
// exit code.
int runCommandLine (const CommandTable& table, int argc, const char* const* argv);

// Runs one line of a batch, split into words as a shell would (without the
// program name), with the batch's global options and on its shared unit.
// Failures are reported as any command reports them. Returns the exit code.
int runBatchLine (const std::vector<std::string>& words, const GlobalOptions& global, SharedUnit& shared);

} // namespace Cli
} // namespace KarvellMk2
