/*
 * Reads the history settings text file into a HistorySettings that starts from its defaults, so a
 * key changes only when its line parses. load first asks namedFileKind for the file's kind and
 * size, then reads it line by line. Each line loses everything from "#" on, is trimmed, and is
 * split at its first "="; the lowercased key picks parseSwitch or parsePositive. Every problem
 * goes through warn, which logs it and appends it to `warnings` when given, and load always
 * returns settings, never a failure.
 */
#include "HistorySettings.h"
#include "Files/UserFolders.h"

#include "NamedFileCheck.h"
#include "Protocol/VeltrinoxResult.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <limits>

#include <pwd.h>
#include <unistd.h>

namespace Veltrinox
{

namespace
{
    // Far beyond any real history, small enough that the byte count cannot overflow.
    constexpr int64_t largestCount = 1000000;
    // Even the largest value cannot overflow later: 1000000 megabytes times 1024 times 1024 is
    // about 1.05e12 bytes, far inside int64_t.
    constexpr int64_t largestMegabytes = 1000000;

    // A settings file is a few lines; anything much larger is not one.
    constexpr std::streamsize largestFile = 64 * 1024;

    std::string trim (const std::string& text)
    {
        size_t first = 0, last = text.size();
        while (first < last && std::isspace ((unsigned char) text[first]))
            ++first;
        while (last > first && std::isspace ((unsigned char) text[last - 1]))
            --last;
        return text.substr (first, last - first);
    }

    std::string lowerCase (std::string text)
    {
        for (auto& c : text)
            c = (char) std::tolower ((unsigned char) c);
        return text;
    }

    bool parseSwitch (const std::string& value, bool& result)
    {
        const std::string v = lowerCase (value);
        if (v == "on")
            result = true;
        else if (v == "off")
            result = false;
        else
            return false;
        return true;
    }

    // Decimal digits only: "1e3", "-5", "0x10" and "12abc" are all typos.
    bool parsePositive (const std::string& value, int64_t largest, int64_t& result)
    {
        // Twelve digits at most (999999999999) keeps n * 10 from overflowing int64_t inside the
        // loop; "0" passes the digit check but is refused by n < 1 below.
        if (value.empty() || value.size() > 12)
            return false;
        int64_t n = 0;
        for (char c : value)
        {
            if (c < '0' || c > '9')
                return false;
            n = n * 10 + (c - '0');
        }
        if (n < 1 || n > largest)
            return false;
        result = n;
        return true;
    }

    // Control characters and odd bytes from the file never reach a terminal raw.
    std::string printable (const std::string& text)
    {
        std::string out;
        // Only the first 60 bytes are shown, and every byte outside 0x20-0x7e, UTF-8 included,
        // becomes '?'.
        for (unsigned char c : text.substr (0, 60))
            out += (c < 0x20 || c >= 0x7f) ? '?' : (char) c;
        return out;
    }
} // namespace

juce::File HistorySettings::defaultFile()
{
    return productFolder (UserFolder::Config).getChildFile ("history.conf");
}

HistorySettings HistorySettings::load (const juce::File& file, std::vector<std::string>* warnings)
{
    HistorySettings settings;
    const std::string path = file.getFullPathName().toStdString();
    auto warn = [&] (const std::string& text)
    {
        logMessage (LogLevel::Warning, "%s", text.c_str());
        if (warnings != nullptr)
            warnings->push_back (text);
    };

    uint64_t size = 0;
    // `size` is filled here and used by the size check below; a missing file returns the defaults
    // without any warning.
    const NamedFileKind kind = namedFileKind (path, &size);
    if (kind == NamedFileKind::Missing)
        return settings;
    if (kind != NamedFileKind::Regular)
    {
        const std::string why = whyNotARegularFile (path);
        warn ((why.empty() ? "Cannot read '" + path + "'" : why) + "; the history keeps its defaults");
        return settings;
    }
    // Checked before opening, so a huge or endless file is never read into memory.
    if (size > (uint64_t) largestFile)
    {
        warn ("'" + path + "' is too large for a settings file; the history keeps its defaults");
        return settings;
    }

    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        warn ("Cannot read '" + path + "'; the history keeps its defaults");
        return settings;
    }

    std::string line;
    for (int number = 1; std::getline (in, line); ++number)
    {
        // Named by file name only; numbers count every line read, blank and comment lines
        // included.
        const std::string where = file.getFileName().toStdString() + " line " + std::to_string (number) + ": ";
        // A "#" ends the line wherever it appears, so no value can contain one.
        if (const size_t hash = line.find ('#'); hash != std::string::npos)
            line.erase (hash);
        line = trim (line);
        if (line.empty())
            continue;

        // Only the first "=" splits, so "a = b = c" gives the value "b = c", which then fails its
        // parser.
        const size_t equals = line.find ('=');
        if (equals == std::string::npos)
        {
            warn (where + "'" + printable (line) + "' is not \"key = value\"; skipped");
            continue;
        }
        // The key is lowercased here and switch values inside parseSwitch, so "History = ON" is
        // accepted.
        const std::string key = lowerCase (trim (line.substr (0, equals)));
        const std::string value = trim (line.substr (equals + 1));

        bool flag = false;
        int64_t number64 = 0;
        // A key given twice keeps its last valid value, since each good line simply assigns again.
        if (key == "history" || key == "daily-snapshot")
        {
            if (! parseSwitch (value, flag))
            {
                warn (where + key + " must be on or off, not '" + printable (value) + "'; the default is kept");
                continue;
            }
            (key == "history" ? settings.enabled : settings.dailySnapshot) = flag;
        }
        else if (key == "max-snapshots")
        {
            if (! parsePositive (value, largestCount, number64))
            {
                warn (where + "max-snapshots must be a whole number from 1 to " + std::to_string (largestCount) + ", not '"
                      + printable (value) + "'; the default is kept");
                continue;
            }
            // The cast cannot truncate: parsePositive has already capped the value at
            // largestCount.
            settings.maxSnapshots = (int) number64;
        }
        else if (key == "max-megabytes")
        {
            if (! parsePositive (value, largestMegabytes, number64))
            {
                warn (where + "max-megabytes must be a whole number from 1 to " + std::to_string (largestMegabytes) + ", not '"
                      + printable (value) + "'; the default is kept");
                continue;
            }
            // Megabytes become bytes, for example 200 gives 200 * 1024 * 1024 = 209715200.
            settings.maxBytes = number64 * 1024 * 1024;
        }
        else
        {
            warn (where + "unknown key '" + printable (key) + "'; skipped");
        }
    }
    return settings;
}

} // namespace Veltrinox
