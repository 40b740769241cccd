#pragma once

// A path the player names (on the command line, in a file dialog, or handed
// over by a second start) may be anything: a named pipe whose opening waits
// for a writer that never comes, a device that never ends, a folder. Such a
// path is refused, with a message that says what it is, before anything
// opens it; looking at it (stat) never waits for anyone.

#include <cstdint>
#include <string>

namespace Veltrinox
{

enum class NamedFileKind
{
    Regular,
    Missing,
    Folder,
    Fifo,
    Device,
    Socket,
    Unreadable, // cannot be looked at (permissions, a name too long, ...)
    Other
};

// What the path names, following symbolic links. `size` gets a regular
// file's size.
NamedFileKind namedFileKind (const std::string& path, uint64_t* size = nullptr);

// The message that refuses a path that names something other than a regular
// file, naming it (cleaned of control characters): "Cannot open 'x': it is a
// named pipe (FIFO), not a file". Empty for a regular file, and for a path
// that names nothing or cannot be looked at: opening it fails at once and
// says so in its own words.
std::string whyNotARegularFile (const std::string& path);

} // namespace Veltrinox
