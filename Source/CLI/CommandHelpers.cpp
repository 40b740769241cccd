/*
 * Shared helpers for the command handlers: opening and reading size-limited regular files, parsing
 * small decimal numbers, turning a failed Result into a message for the user, and trimming a path
 * to a bare name. Each file helper reports failure as a one-line error that names the path.
 * readWholeFile builds on openRegularFile, and messageOf uses the last error line kept by the log
 * sink.
 */
#include "Commands.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace KarvellMk2
{
namespace Cli
{

std::FILE* openRegularFile (const std::string& path, std::string& error, size_t limit, size_t* size)
{
    // stat runs before fopen, so directories, devices and files over the limit are refused without
    // being opened.
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
    {
        error = "Cannot open '" + path + "': " + std::strerror (errno);
        return nullptr;
    }
    if (! S_ISREG (info.st_mode))
    {
        error = "Not a regular file: '" + path + "'";
        return nullptr;
    }
    if ((uint64_t) info.st_size > limit)
    {
        error = "File too large: '" + path + "'";
        return nullptr;
    }

    std::FILE* file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
    {
        error = "Cannot open '" + path + "': " + std::strerror (errno);
        return nullptr;
    }
    // The size reported is the one stat saw, and readWholeFile sizes its buffer from it.
    if (size != nullptr)
        *size = (size_t) info.st_size;
    return file;
}

bool readWholeFile (const std::string& path, std::vector<uint8_t>& bytes, std::string& error, size_t limit)
{
    size_t size = 0;
    std::FILE* file = openRegularFile (path, error, limit, &size);
    if (file == nullptr)
        return false;
    bytes.resize (size);
    // An empty file skips fread entirely. A file that shrank after stat reads short and fails the
    // check below.
    const size_t got = bytes.empty() ? 0 : std::fread (bytes.data(), 1, bytes.size(), file);
    const bool failed = std::ferror (file) != 0;
    std::fclose (file);
    if (failed || got != bytes.size())
    {
        error = "Cannot read '" + path + "'";
        return false;
    }
    return true;
}

bool parseIndex (const std::string& text, int lo, int hi, int& value)
{
    // Nine digits at most keeps atoi inside int range (999999999). The digit loop refuses signs,
    // blanks and "+3", while "07" parses as 7.
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    const int parsed = std::atoi (text.c_str());
    if (parsed < lo || parsed > hi)
        return false;
    value = parsed;
    return true;
}

std::string messageOf (const Veltrinox::Result& result)
{
    const std::string text = result.messageOrEmpty();
    // Only a message containing '%' is treated as an unfilled format. Any other message is
    // returned as it is.
    if (text.find ('%') != std::string::npos)
    {
        // A format: the raised line holds the filled-in text.
        const std::string logged = lastLoggedError();
        if (! logged.empty())
            return logged;
    }
    return text.empty() ? "Operation failed" : text;
}

std::string baseNameWithoutExtension (const std::string& path)
{
    const auto slash = path.find_last_of ('/');
    std::string name = slash == std::string::npos ? path : path.substr (slash + 1);
    const auto dot = name.find_last_of ('.');
    // dot > 0 keeps a leading-dot name whole: "dir/.cab" stays ".cab", while "x/v30.wav" gives
    // "v30".
    if (dot != std::string::npos && dot > 0)
        name.resize (dot);
    return name;
}

} // namespace Cli
} // namespace KarvellMk2
