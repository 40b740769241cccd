#pragma once

// Fixtures made by real tools (sox, Info-ZIP, Python) at test time: a
// private temporary folder and a way to run a command and take its output.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder
{
public:
    TempFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "karvell-test-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("mkdtemp failed");
        _path = pattern;
    }

    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::permissions (_path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all (_path, ignored);
    }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const std::filesystem::path& path() const noexcept { return _path; }
    std::string file (const std::string& name) const { return (_path / name).string(); }

private:
    std::filesystem::path _path;
};

// Quotes a word for /bin/sh.
inline std::string shellQuote (const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += (c == '\'') ? std::string ("'\\''") : std::string (1, c);
    return quoted + "'";
}

struct CommandOutput
{
    int exitCode = -1;
    std::string output; // standard output only
};

// Runs a /bin/sh command line and collects its standard output.
inline CommandOutput runCommand (const std::string& commandLine)
{
    CommandOutput result;
    std::FILE* pipe = ::popen (commandLine.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[65536];
    size_t n;
    while ((n = std::fread (buffer, 1, sizeof (buffer), pipe)) > 0)
        result.output.append (buffer, n);
    const int status = ::pclose (pipe);
    result.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    return result;
}

inline std::vector<unsigned char> readFileBytes (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return std::vector<unsigned char> ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
}

inline void writeFileBytes (const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
}

inline void writeFileText (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out << text;
}
