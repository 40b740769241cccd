#pragma once

// The handlers of karvell-mk2's sub-commands, and helpers they share.

#include "Cli.h"

#include "Protocol/VeltrinoxResult.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace KarvellMk2
{
namespace Cli
{

// Offline commands (OfflineCommands.cpp).
int runAmps (Invocation&);
int runConvertCab (Invocation&);
int runShow (Invocation&);

// The tone history (HistoryCommands.cpp): offline, but for putting a copy back.
int runHistory (Invocation&);

// Unit commands (UnitCommands.cpp).
int runInfo (Invocation&);
int runBackup (Invocation&);
int runRestore (Invocation&);
int runExportPreset (Invocation&);
int runImportPreset (Invocation&);
int runSave (Invocation&);
int runSelect (Invocation&);
int runGet (Invocation&);
int runSet (Invocation&);
int runSendAmp (Invocation&);
int runSendCab (Invocation&);
int runUpdateFirmware (Invocation&);
int runResetVirtualUnit (Invocation&);

// Many commands on one connection (Batch.cpp), and following the unit (Watch.cpp).
int runBatch (Invocation&);
int runWatch (Invocation&);

// Splits one line of a batch into words as a shell splits a simple command
// (blanks, '...', "...", backslash, # comments), evaluating nothing: text a
// shell would expand or act on ($, `, |, ;, &, <, >, (, ), *, ?, [, {, }, a
// leading ~) is refused unless quoted. False with a reason in `error`.
bool splitBatchLine (const std::string& line, std::vector<std::string>& words, std::string& error);

// --- Shared helpers (CommandHelpers.cpp) ----------------------------------------

// Opens a regular file of at most `limit` bytes for reading (the caller
// closes it). On failure null, and `error` is a one-line reason naming the file.
std::FILE* openRegularFile (const std::string& path, std::string& error, size_t limit = 64u * 1024u * 1024u,
                            size_t* size = nullptr);

// Reads a whole regular file (at most `limit` bytes). On failure `error` is a
// one-line reason naming the file.
bool readWholeFile (const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                    size_t limit = 64u * 1024u * 1024u);

// Parses a whole decimal integer in [lo, hi]; false otherwise.
bool parseIndex (const std::string& text, int lo, int hi, int& value);

// The message of a failed Result for the user (never empty).
std::string messageOf (const Veltrinox::Result& result);

// A file name's last component without its extension.
std::string baseNameWithoutExtension (const std::string& path);

} // namespace Cli
} // namespace KarvellMk2
