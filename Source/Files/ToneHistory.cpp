/*
 * Keeps a history of tone snapshots in one folder. Each keep writes a snapshot file under a fresh
 * id, then takes an flock on the lock file and rereads the index. It appends a line, drops the
 * oldest entries over the count and byte bounds, rewrites the index by a safe replace and deletes
 * the dropped files last. Listing, finding, loading and exporting only read: they parse the index
 * without the lock and check each named file again before opening it. Lines this program cannot
 * parse stay in the index across keeps, but are never listed, counted or dropped.
 */
#include "ToneHistory.h"
#include "Files/UserFolders.h"

#include "BackupArchive.h"
#include "IOUtils.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Veltrinox
{

using namespace VeltrinoxData;
using namespace VeltrinoxDataFile;

// ---------------------------------------------------------------------------
// The index, "index.txt": a header line, then one line per snapshot, oldest
// kept first. Each line is tab-separated fields, the first the line's format
// version ("1"); every text field is percent-escaped (a '%', a tab, a line
// end, any control or non-ASCII byte becomes %XX), so no name can break a
// line or the file. A reader skips a line it cannot read, and a writer
// carries such a line over unchanged: a newer program's lines survive an
// older program's keep.
//
//   1 id timeMs operation place number ampName cabName file bytes unit systemVersion dspVersion reportedType
//
// place: "preset", "unit", "amp-slot", "cab-slot"; unit: "demo" or "real";
// versions "a.b.c.d". Fields after the last are ignored (later additions).
// ---------------------------------------------------------------------------

namespace
{
    // Neither the index nor the lock file passes isPlainFileName, so neither can be taken for a
    // snapshot file.
    const char* const indexName = "index.txt";
    const char* const lockName = "index.lock";
    // Written as the first line of every rewrite. A reader skips any line starting with '#', so
    // the header is never carried over as a line.
    const char* const indexHeader = "# karvell-mk2 tone history index, format 1";
    const char* const lineVersion = "1";
    // The count of fields formatLine writes and parseLine needs at least. parseLine reads f[0] to
    // f[13] by position, so both must keep the same order.
    constexpr size_t fieldCount = 14;

    // Snapshot files are tens of kilobytes (a whole unit with a firmware
    // image a few hundred); the index, about 150 bytes a line.
    constexpr int64_t largestSnapshotFile = 16 * 1024 * 1024;
    // An index larger than this, or a snapshot file larger than largestSnapshotFile, is refused
    // rather than read into memory.
    constexpr int64_t largestIndex = 64 * 1024 * 1024;

    // Upper-case letters are not id characters, so 'ABC' is no id at all.
    bool isIdCharacter (char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-'; }

    bool isValidId (const std::string& id)
    {
        // At most 64 characters; the ids newId makes are 24.
        return ! id.empty() && id.size() <= 64 && std::all_of (id.begin(), id.end(), isIdCharacter);
    }

    // Only names this store makes: an id and one of its three extensions. A
    // path, a hidden file or the index itself is never read, exported or deleted.
    bool isPlainFileName (const std::string& name)
    {
        // The last dot splits the name. In 'a.b.k2u' the stem is 'a.b', whose dot is no id
        // character, so the name fails.
        const size_t dot = name.rfind ('.');
        if (dot == std::string::npos || ! isValidId (name.substr (0, dot)))
            return false;
        const std::string extension = name.substr (dot);
        return extension == ".k2u" || extension == ".k2a" || extension == ".cab";
    }

    std::string escapeField (const std::string& text)
    {
        static const char hex[] = "0123456789ABCDEF";
        std::string out;
        out.reserve (text.size());
        for (unsigned char c : text)
        {
            // Bytes 0x00 to 0x1F, 0x7F and above, and '%' become %XX in upper-case hex: 'a%b'
            // followed by a tab becomes 'a%25b%09'. No tab or line end can then appear in a field.
            if (c < 0x20 || c >= 0x7f || c == '%')
            {
                out += '%';
                out += hex[c >> 4];
                out += hex[c & 15];
            }
            else
            {
                out += (char) c;
            }
        }
        return out;
    }

    int hexValue (char c) noexcept
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // The inverse of escapeField, but lenient: bytes 0x80 and above are taken as they are, and
    // lower-case hex digits are accepted. It fails on a raw control byte, or on a '%' not followed
    // by two hex digits.
    bool unescapeField (const std::string& text, std::string& out)
    {
        out.clear();
        for (size_t i = 0; i < text.size(); ++i)
        {
            const unsigned char c = (unsigned char) text[i];
            if (c < 0x20 || c == 0x7f)
                return false; // only escaped, ever
            if (c != '%')
            {
                out += (char) c;
                continue;
            }
            // A '%' needs two more characters. With the text '%4', i + 2 is 2, which is not less
            // than the size 2, so it fails.
            if (i + 2 >= text.size())
                return false;
            const int high = hexValue (text[i + 1]), low = hexValue (text[i + 2]);
            if (high < 0 || low < 0)
                return false;
            out += (char) (high * 16 + low);
            i += 2;
        }
        return true;
    }

    // Plain decimal with an optional leading '-'; no '+', no spaces and no sign without digits.
    // The check before each step stops n before it can overflow, so an overlong number fails
    // rather than wraps.
    bool parseInteger (const std::string& text, int64_t minimum, int64_t maximum, int64_t& value)
    {
        if (text.empty() || text.size() > 20)
            return false;
        size_t i = 0;
        const bool negative = text[0] == '-';
        if (negative)
            i = 1;
        if (i == text.size())
            return false;
        int64_t n = 0;
        for (; i < text.size(); ++i)
        {
            if (text[i] < '0' || text[i] > '9' || n > (INT64_MAX - 9) / 10)
                return false;
            n = n * 10 + (text[i] - '0');
        }
        value = negative ? -n : n;
        // The range is checked after the sign is applied, so '-0' parses as 0.
        return value >= minimum && value <= maximum;
    }

    // Each part prints as 0 to 255, so the text is at most 15 characters and fits the buffer.
    std::string formatVersionField (const uint8_t (&version)[4])
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%u.%u.%u.%u", version[0], version[1], version[2], version[3]);
        return text;
    }

    // Exactly four dot-separated parts of 0 to 255, and the fourth takes the rest of the text.
    // '1.2.3.4.5' fails because '4.5' is no integer, and '1.2.3' fails because its third dot is
    // not there.
    bool parseVersionField (const std::string& text, uint8_t (&version)[4])
    {
        size_t start = 0;
        for (int part = 0; part < 4; ++part)
        {
            const size_t end = part < 3 ? text.find ('.', start) : text.size();
            if (end == std::string::npos)
                return false;
            int64_t n = 0;
            if (! parseInteger (text.substr (start, end - start), 0, 255, n))
                return false;
            version[part] = (uint8_t) n;
            start = end + 1;
        }
        return true;
    }

    struct PlaceName
    {
        SnapshotPlace::Kind kind;
        const char* text;
        int lowest, highest; // the numbers the place may carry
    };

    // The text is what the index stores for each kind, and lowest to highest are the numbers a
    // valid place may carry. Preset 0 is the edit buffer, the unit has only 0, and slots run from
    // 1 to 3.
    constexpr PlaceName placeNames[] {
        { SnapshotPlace::Kind::Preset, "preset", 0, 7 },
        { SnapshotPlace::Kind::Unit, "unit", 0, 0 },
        { SnapshotPlace::Kind::AmpSlot, "amp-slot", 1, 3 },
        { SnapshotPlace::Kind::CabSlot, "cab-slot", 1, 3 },
    };

    const PlaceName& placeName (SnapshotPlace::Kind kind)
    {
        for (const auto& p : placeNames)
            if (p.kind == kind)
                return p;
        // An unknown kind gets the unit's entry; isValidPlace then rejects it because the kinds
        // differ.
        return placeNames[1];
    }

    bool isValidPlace (const SnapshotPlace& place)
    {
        const auto& p = placeName (place.kind);
        return p.kind == place.kind && place.number >= p.lowest && place.number <= p.highest;
    }

    // Always yields one more field than the line has tabs. An empty line gives one empty field,
    // and 'a' followed by a tab gives 'a' and ''.
    std::vector<std::string> splitFields (const std::string& line)
    {
        std::vector<std::string> fields;
        size_t start = 0;
        while (true)
        {
            const size_t tab = line.find ('\t', start);
            fields.push_back (line.substr (start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos)
                return fields;
            start = tab + 1;
        }
    }

    // Writes the fields in the order of the format comment above: numbers in decimal, names
    // escaped, place and unit as fixed words. An entry whose place passes isValidPlace reads back
    // through parseLine.
    std::string formatLine (const SnapshotEntry& e)
    {
        const std::string fields[fieldCount] {
            lineVersion,
            escapeField (e.id),
            std::to_string (e.timeMs),
            escapeField (e.operation),
            placeName (e.place.kind).text,
            std::to_string (e.place.number),
            escapeField (e.ampName),
            escapeField (e.cabName),
            escapeField (e.file),
            std::to_string (e.bytes),
            e.unit.demo ? "demo" : "real",
            formatVersionField (e.unit.versions.systemVersion),
            formatVersionField (e.unit.versions.dspVersion),
            std::to_string (e.unit.versions.reportedType),
        };
        std::string line;
        for (size_t i = 0; i < fieldCount; ++i)
            line += (i == 0 ? "" : "\t") + fields[i];
        return line;
    }

    // More than fourteen fields are accepted, fewer fail. `e` may be partly filled when this
    // returns false, so readIndex passes a fresh entry for each line.
    bool parseLine (const std::string& line, SnapshotEntry& e)
    {
        const auto f = splitFields (line);
        if (f.size() < fieldCount || f[0] != lineVersion)
            return false;

        int64_t number = 0, reportedType = 0;
        bool placeKnown = false;
        for (const auto& p : placeNames)
            if (f[4] == p.text)
            {
                e.place.kind = p.kind;
                placeKnown = true;
            }

        // Every text field must unescape, the id must be valid, the operation must not be empty,
        // and the file must be a plain snapshot name. A hand-edited line therefore cannot point
        // outside the folder. The loose range for the number only keeps the int cast below in
        // range; isValidPlace narrows it.
        if (! unescapeField (f[1], e.id) || ! isValidId (e.id)
            || ! parseInteger (f[2], 0, INT64_MAX, e.timeMs)
            || ! unescapeField (f[3], e.operation) || e.operation.empty()
            || ! placeKnown
            || ! parseInteger (f[5], -1000, 1000, number)
            || ! unescapeField (f[6], e.ampName)
            || ! unescapeField (f[7], e.cabName)
            || ! unescapeField (f[8], e.file) || ! isPlainFileName (e.file)
            || ! parseInteger (f[9], 0, INT64_MAX, e.bytes)
            || (f[10] != "demo" && f[10] != "real")
            || ! parseVersionField (f[11], e.unit.versions.systemVersion)
            || ! parseVersionField (f[12], e.unit.versions.dspVersion)
            || ! parseInteger (f[13], INT32_MIN, INT32_MAX, reportedType))
            return false;

        e.place.number = (int) number;
        e.unit.demo = f[10] == "demo";
        e.unit.versions.reportedType = (int32_t) reportedType;
        // Last, the number must fit the place: 'preset' with 9 gets this far but fails here.
        return isValidPlace (e.place);
    }

    struct IndexLine
    {
        // This is what a keep writes back, so an unreadable line survives byte for byte, less a
        // trailing carriage return.
        std::string text;                   // as read, without its line feed
        std::optional<SnapshotEntry> entry; // empty: a line this program cannot read
    };

    // A missing index is an empty history. `logSkipped`: say which lines were
    // skipped (the listing does; a keep carries them over quietly).
    Result readIndex (const juce::File& folder, std::vector<IndexLine>& lines, bool logSkipped)
    {
        lines.clear();
        const std::string path = folder.getChildFile (indexName).getFullPathName().toStdString();
        // O_NOFOLLOW refuses an index that is a symbolic link, and O_NONBLOCK keeps a FIFO under
        // the index's name from making the open wait. A missing index is success with no lines;
        // any other open error fails.
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
        {
            if (errno == ENOENT)
                return Result::success;
            return VELTRINOX_FAIL ("Cannot read the history index '%s'", path.c_str());
        }

        std::string data;
        struct stat info {};
        // Only a regular file of at most largestIndex bytes is read, and the size from fstat sizes
        // the buffer once.
        bool ok = ::fstat (fd, &info) == 0 && S_ISREG (info.st_mode) && info.st_size <= largestIndex;
        if (ok)
        {
            data.resize ((size_t) info.st_size);
            size_t done = 0;
            while (done < data.size())
            {
                const ssize_t n = ::read (fd, &data[done], data.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                // End of file or a read error stops the loop. The data is then cut to what was
                // read, so a file that shrank meanwhile yields its shorter content.
                if (n <= 0)
                    break;
                done += (size_t) n;
            }
            data.resize (done);
        }
        ::close (fd);
        if (! ok)
            return VELTRINOX_FAIL ("Cannot read the history index '%s'", path.c_str());

        size_t start = 0;
        int number = 0;
        // A final line feed ends the data without adding an empty line. `number` counts every
        // line, blanks and comments too, so the logged number is the line's place in the file.
        while (start < data.size())
        {
            size_t end = data.find ('\n', start);
            if (end == std::string::npos)
                end = data.size();
            std::string text = data.substr (start, end - start);
            start = end + 1;
            ++number;
            if (! text.empty() && text.back() == '\r')
                text.pop_back();
            // Blank and '#' lines are not kept, so the next writeIndex drops them and writes only
            // its own header.
            if (text.empty() || text[0] == '#')
                continue;

            IndexLine line;
            SnapshotEntry entry;
            if (parseLine (text, entry))
                line.entry = std::move (entry);
            else if (logSkipped)
                logMessage (LogLevel::Warning, "Skipped line %d of the history index: it is not a snapshot this program can read", number);
            // An unreadable line is still stored, with no entry, so a keep can write it back
            // unchanged.
            line.text = std::move (text);
            lines.push_back (std::move (line));
        }
        return Result::success;
    }

    // Holds the flock on "index.lock" while it lives. Non-blocking attempts
    // with a short poll, so a program that died holding it (the kernel drops
    // the lock with it) or a stuck one never hangs the caller for longer
    // than the wait. Two objects in one process exclude each other too: an
    // flock belongs to the open file, not to the process.
    class IndexLock
    {
    public:
        ~IndexLock()
        {
            if (_fd >= 0)
                ::close (_fd); // closing drops the flock
        }

        // Opens the lock file, creating it if needed, then retries the non-blocking flock every 5
        // ms until `wait` has passed. EINTR retries at once, and any error but EWOULDBLOCK ends
        // the wait. With a zero wait it makes a single attempt.
        Result acquire (const juce::File& folder, std::chrono::milliseconds wait)
        {
            const std::string path = folder.getChildFile (lockName).getFullPathName().toStdString();
            _fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (_fd < 0)
                return VELTRINOX_FAIL ("Cannot open the history's lock file '%s'", path.c_str());

            const auto deadline = std::chrono::steady_clock::now() + wait;
            while (::flock (_fd, LOCK_EX | LOCK_NB) != 0)
            {
                if (errno == EINTR)
                    continue;
                if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline)
                    return VELTRINOX_FAIL ("The history index is locked by another program; gave up after %.1f seconds",
                                           std::chrono::duration<double> (wait).count());
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
            return Result::success;
        }

    private:
        // Stays -1 until acquire opens the lock file; the destructor closes only a real
        // descriptor.
        int _fd = -1;
    };

    // Root may write anywhere; a folder the user made read-only must still
    // be refused, so the mode bits count too (as for a read-only file).
    bool isWritableFolder (const juce::File& folder)
    {
        const std::string path = folder.getFullPathName().toStdString();
        struct stat info {};
        // Both tests must pass: the mode bits, which access() ignores for root, and access()
        // itself for writing to and entering the folder.
        return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode)
            && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 && ::access (path.c_str(), W_OK | X_OK) == 0;
    }

    // "20261214-004512-3f9a0c17": the time keeps the names in order for a
    // person looking at the folder; 32 random bits keep two programs keeping
    // at the same second apart.
    std::string newId (int64_t timeMs)
    {
        // The time is in seconds since the epoch and formatted in UTC, so ids do not depend on the
        // local time zone. The random part is eight hex digits from one draw of a per-thread
        // random_device.
        const std::time_t seconds = (std::time_t) (timeMs / 1000);
        std::tm utc {};
        ::gmtime_r (&seconds, &utc);
        char text[48];
        static thread_local std::random_device device;
        std::snprintf (text, sizeof (text), "%04d%02d%02d-%02d%02d%02d-%08x", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, (unsigned) device());
        return text;
    }

    // Which entries the bounds drop: the oldest first, never the newest of
    // each place, nor the one just kept (`keptIndex`).
    std::set<size_t> chooseDrops (const std::vector<IndexLine>& lines, size_t keptIndex, const HistorySettings& settings)
    {
        // Only readable entries are counted. The bounds thus see neither the bytes nor the count
        // of unreadable lines, and those lines are never dropped.
        std::map<std::pair<int, int>, size_t> newestOfPlace;
        int64_t count = 0, bytes = 0;
        for (size_t i = 0; i < lines.size(); ++i)
        {
            if (! lines[i].entry)
                continue;
            const auto& e = *lines[i].entry;
            ++count;
            bytes += e.bytes;
            const auto key = std::make_pair ((int) e.place.kind, e.place.number);
            const auto found = newestOfPlace.find (key);
            // The newest is chosen by timeMs; among equal times the later line wins, as in list.
            if (found == newestOfPlace.end() || lines[found->second].entry->timeMs <= e.timeMs)
                newestOfPlace[key] = i; // a later line wins a tie
        }

        // The entry just kept and the newest of each place are protected. They stay even when the
        // bounds cannot be met without them.
        std::set<size_t> kept { keptIndex };
        for (const auto& [place, index] : newestOfPlace)
            kept.insert (index);

        std::vector<size_t> candidates;
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i].entry && kept.count (i) == 0)
                candidates.push_back (i);
        // Stable sort: among equal times the earlier line is dropped first.
        std::stable_sort (candidates.begin(), candidates.end(),
                          [&] (size_t a, size_t b) { return lines[a].entry->timeMs < lines[b].entry->timeMs; });

        std::set<size_t> drops;
        for (size_t i : candidates)
        {
            // Drops until both bounds hold. Example: five entries A to E in time order,
            // maxSnapshots 3, a large maxBytes; A, B and D are preset 1, C and E preset 2, and E
            // was just kept. D and E are protected, so A and then B are dropped, leaving three
            // with C kept.
            if (count <= settings.maxSnapshots && bytes <= settings.maxBytes)
                break;
            drops.insert (i);
            --count;
            bytes -= lines[i].entry->bytes;
        }
        return drops;
    }

    // Rewrites the whole index through writeFileSafely: a fresh header, then every line not
    // dropped, in the order read and each by its own text.
    Result writeIndex (const juce::File& folder, const std::vector<IndexLine>& lines, const std::set<size_t>& drops)
    {
        std::string text = std::string (indexHeader) + "\n";
        for (size_t i = 0; i < lines.size(); ++i)
            if (drops.count (i) == 0)
                text += lines[i].text + "\n";
        return writeFileSafely (folder.getChildFile (indexName), [&text] (IOutputStream& out)
        {
            return out.write (text.data(), text.size());
        });
    }

    // A file made by this keep that must not outlive a failure.
    struct RemoveUnlessKept
    {
        // keep sets `keep` only once the index names the file. Every earlier return, such as a
        // lock timeout or a failed index write, deletes the file.
        juce::File file;
        bool keep = false;
        ~RemoveUnlessKept()
        {
            if (! keep)
                file.deleteFile();
        }
    };

    // ".K2P" is what a person typing the name may well mean.
    std::string lowerExtension (const juce::File& file)
    {
        // getFileExtension includes the dot, so 'Song.K2P' gives '.k2p' and a name without an
        // extension gives an empty string.
        return file.getFileExtension().toLowerCase().toStdString();
    }
} // namespace

// ---------------------------------------------------------------------------

std::string SnapshotPlace::describe() const
{
    // Preset number 0 is the edit buffer; a kind outside the enum is described as the unit.
    switch (kind)
    {
        case Kind::Preset:
            return number == 0 ? "edit buffer" : "preset " + std::to_string (number);
        case Kind::Unit:
            return "unit";
        case Kind::AmpSlot:
            return "amp slot " + std::to_string (number);
        case Kind::CabSlot:
            return "cabinet slot " + std::to_string (number);
    }
    return "unit";
}

juce::File ToneHistory::defaultFolder()
{
    // The default history is the 'history' folder inside the product's user data folder.
    return productFolder (UserFolder::Data).getChildFile ("history");
}

ToneHistory::ToneHistory (juce::File folder, HistorySettings settings, std::chrono::milliseconds lockWait)
    : _folder (std::move (folder)), _settings (settings), _lockWait (lockWait)
{
}

// `write` must create `file` itself. It runs before the lock is taken, so a slow write never keeps
// other programs out of the index.
Result ToneHistory::keep (const std::string& operation, const SnapshotPlace& place, const std::string& ampName,
                          const std::string& cabName, const char* extension, const SnapshotUnit& unit,
                          const std::function<Result (const juce::File&)>& write, std::string* id)
{
    // Nothing is written for an empty operation or for a number outside its place's range, such as
    // amp slot 4.
    if (operation.empty() || ! isValidPlace (place))
        return VELTRINOX_FAIL ("Invalid snapshot: operation '%s', %s", operation.c_str(), place.describe().c_str());

    const std::string folderPath = _folder.getFullPathName().toStdString();
    // Another program's first keep may make the folder between our look and
    // our attempt: what counts is that it exists afterwards.
    if (! _folder.isDirectory() && _folder.createDirectory().failed() && ! _folder.isDirectory())
        return VELTRINOX_FAIL ("Cannot create the history folder '%s'", folderPath.c_str());
    // A folder that cannot be written fails here, before the snapshot file is made.
    if (! isWritableFolder (_folder))
        return VELTRINOX_FAIL ("The history folder '%s' is not writable", folderPath.c_str());

    SnapshotEntry entry;
    // The id's time part and the entry's timeMs come from this one reading, so the file name and
    // the index agree.
    entry.timeMs = juce::Time::currentTimeMillis();
    entry.operation = operation;
    entry.place = place;
    entry.ampName = ampName;
    entry.cabName = cabName;
    entry.unit = unit;
    juce::File file;
    // Up to sixteen ids are tried, each with a fresh random part, stopping at the first whose file
    // does not yet exist.
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        entry.id = newId (entry.timeMs);
        entry.file = entry.id + extension;
        file = _folder.getChildFile (entry.file);
        if (! file.exists())
            break;
    }

    // The safe write leaves nothing behind when it fails.
    if (auto r = write (file); r.failed())
        return r;
    // From here on the file is removed on any failure, until the index names it.
    RemoveUnlessKept written { file };
    // The recorded size is what chooseDrops adds up against maxBytes.
    entry.bytes = file.getSize();

    // The lock is held until keep returns, so it covers the reread, the rewrite and the deletions.
    IndexLock lock;
    if (auto r = lock.acquire (_folder, _lockWait); r.failed())
        return r;

    // Read again under the lock: another program's keep since is not lost.
    std::vector<IndexLine> lines;
    if (auto r = readIndex (_folder, lines, false); r.failed())
        return r;
    // The new entry is the last line, and that index is what chooseDrops must never drop.
    lines.push_back ({ formatLine (entry), entry });
    const std::set<size_t> drops = chooseDrops (lines, lines.size() - 1, _settings);
    if (auto r = writeIndex (_folder, lines, drops); r.failed())
        return r;
    written.keep = true;

    // Only once the index no longer names them, and never a file a line that
    // stays still names (a damaged index could name one twice).
    std::set<std::string> stillNamed;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].entry && drops.count (i) == 0)
            stillNamed.insert (lines[i].entry->file);
    // Files of dropped entries are deleted only after the new index is written, so any earlier
    // failure leaves every file the index names.
    for (size_t i : drops)
        if (stillNamed.count (lines[i].entry->file) == 0)
            _folder.getChildFile (lines[i].entry->file).deleteFile();

    // `id` is optional and is set only on success.
    if (id != nullptr)
        *id = entry.id;
    return Result::success;
}

Result ToneHistory::keepPreset (const std::string& operation, int presetNumber, const FullKarvellMk2Preset& preset,
                                const SnapshotUnit& unit, std::string* id)
{
    KarvellMk2Archive archive;
    archive.presets.emplace_back (presetNumber, preset);
    // A one-preset bundle under the preset's number, named by its amp and cabinet. loadFile and
    // exportTo read it back as an archive.
    return keep (operation, { SnapshotPlace::Kind::Preset, presetNumber }, preset.ampNameAndID.ampName, preset.cabName, ".k2u", unit,
                 [&archive] (const juce::File& file) { return saveBundle (archive, file, BundleAmpModels::Every); }, id);
}

Result ToneHistory::keepUnit (const std::string& operation, const KarvellMk2Archive& archive, const SnapshotUnit& unit,
                              std::string* id)
{
    // A unit snapshot carries no amp or cabinet name and place number 0, the only number the unit
    // allows.
    return keep (operation, { SnapshotPlace::Kind::Unit, 0 }, {}, {}, ".k2u", unit,
                 [&archive] (const juce::File& file) { return saveBundle (archive, file, BundleAmpModels::Every); }, id);
}

Result ToneHistory::keepAmpSlot (int slotNumber, const AmpModel& model, const SnapshotUnit& unit, std::string* id)
{
    // Slot snapshots pass the slot number to the file writer and are written through
    // writeFileSafely.
    return keep (SnapshotOperation::ampSlot, { SnapshotPlace::Kind::AmpSlot, slotNumber }, model.ampNameAndID.ampName, {}, ".k2a", unit,
                 [&] (const juce::File& file)
                 { return writeFileSafely (file, [&] (IOutputStream& out) { return saveAmpModelFile (model, out, slotNumber); }); },
                 id);
}

Result ToneHistory::keepCabSlot (int slotNumber, const CabinetFileData& cabinet, const SnapshotUnit& unit, std::string* id)
{
    return keep (SnapshotOperation::cabSlot, { SnapshotPlace::Kind::CabSlot, slotNumber }, {}, cabinet.name, ".cab", unit,
                 [&] (const juce::File& file)
                 { return writeFileSafely (file, [&] (IOutputStream& out) { return saveCabinetFile (cabinet, out, slotNumber); }); },
                 id);
}

Result ToneHistory::list (std::vector<SnapshotEntry>& entries) const
{
    entries.clear();
    std::vector<IndexLine> lines;
    // Reads without taking the lock; unreadable lines are logged and left out.
    if (auto r = readIndex (_folder, lines, true); r.failed())
        return r;
    // Newest first; the later line first among equal times (two programs'
    // clocks may agree to the millisecond).
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (line->entry)
            entries.push_back (std::move (*line->entry));
    // Reversing first and then stable-sorting by descending time puts the later index line first
    // among equal times.
    std::stable_sort (entries.begin(), entries.end(), [] (const SnapshotEntry& a, const SnapshotEntry& b) { return a.timeMs > b.timeMs; });
    return Result::success;
}

Result ToneHistory::find (const std::string& id, SnapshotEntry& entry) const
{
    std::vector<SnapshotEntry> entries;
    if (auto r = list (entries); r.failed())
        return r;
    // A linear search in list's order, so when a damaged index holds one id twice, the newest
    // entry is found.
    for (auto& e : entries)
        if (e.id == id)
        {
            entry = std::move (e);
            return Result::success;
        }
    // The id is escaped, so control characters in a requested id cannot break the message.
    return VELTRINOX_FAIL ("No snapshot with id '%s'", escapeField (id).c_str());
}

Result ToneHistory::loadFile (const SnapshotEntry& entry, SnapshotContent& content) const
{
    // The index is a file anyone may edit: its names are checked again here,
    // where they would be opened.
    if (! isPlainFileName (entry.file))
        return VELTRINOX_FAIL ("Snapshot '%s' names no file of the history: '%s'", entry.id.c_str(), escapeField (entry.file).c_str());

    const juce::File file = _folder.getChildFile (entry.file);
    const std::string path = file.getFullPathName().toStdString();
    struct stat info {};
    // lstat rather than stat: a symbolic link in place of a snapshot file is not S_ISREG and is
    // reported as damaged, as is a file over largestSnapshotFile.
    if (::lstat (path.c_str(), &info) != 0)
        return VELTRINOX_FAIL ("The file of snapshot '%s' is missing: '%s'", entry.id.c_str(), path.c_str());
    if (! S_ISREG (info.st_mode) || info.st_size > largestSnapshotFile)
        return VELTRINOX_FAIL ("The file of snapshot '%s' is damaged: '%s'", entry.id.c_str(), path.c_str());

    // The content is reset so that afterwards only the member for this kind is set; exportTo
    // dereferences that member.
    content = SnapshotContent {};
    switch (entry.place.kind)
    {
        case SnapshotPlace::Kind::Preset:
        case SnapshotPlace::Kind::Unit:
        {
            KarvellMk2Archive archive;
            if (auto r = loadBundle (file, archive); r.failed())
                return r;
            content.archive = std::move (archive);
            return Result::success;
        }

        case SnapshotPlace::Kind::AmpSlot:
        case SnapshotPlace::Kind::CabSlot:
        {
            juce::FileInputStream in (file);
            if (! in.openedOk())
                return VELTRINOX_FAIL ("Cannot read the file of snapshot '%s': '%s'", entry.id.c_str(), path.c_str());
            // Slot files are read through the framework stream, wrapped for the device library's
            // loaders.
            InStreamWrapper stream (in);
            if (entry.place.kind == SnapshotPlace::Kind::AmpSlot)
            {
                AmpModel model;
                if (auto r = loadAmpModelFile (stream, model); r.failed())
                    return r;
                content.ampModel = std::move (model);
            }
            else
            {
                CabinetFileData cabinet;
                if (auto r = loadCabinetFile (stream, cabinet); r.failed())
                    return r;
                content.cabinet = std::move (cabinet);
            }
            return Result::success;
        }
    }
    // Reached only for a kind outside the enum.
    return VELTRINOX_FAIL ("Snapshot '%s' is damaged", entry.id.c_str());
}

Result ToneHistory::load (const std::string& id, SnapshotEntry& entry, SnapshotContent& content) const
{
    if (auto r = find (id, entry); r.failed())
        return r;
    return loadFile (entry, content);
}

Result ToneHistory::exportTo (const std::string& id, const juce::File& target) const
{
    SnapshotEntry entry;
    if (auto r = find (id, entry); r.failed())
        return r;

    // The extension is compared in lower case. Only a preset may go out as a single .k2p; every
    // other kind goes out only in the format it was kept in.
    const std::string extension = lowerExtension (target);
    const char* choices = ".k2u";
    bool allowed = false;
    switch (entry.place.kind)
    {
        case SnapshotPlace::Kind::Preset:
            choices = ".k2p or .k2u";
            allowed = extension == ".k2p" || extension == ".k2u";
            break;
        case SnapshotPlace::Kind::Unit:
            choices = ".k2u";
            allowed = extension == ".k2u";
            break;
        case SnapshotPlace::Kind::AmpSlot:
            choices = ".k2a";
            allowed = extension == ".k2a";
            break;
        case SnapshotPlace::Kind::CabSlot:
            choices = ".cab";
            allowed = extension == ".cab";
            break;
    }
    if (! allowed)
        return VELTRINOX_FAIL ("Cannot export %s as '%s'; use %s", entry.place.describe().c_str(),
                               escapeField (extension.empty() ? std::string ("(no extension)") : extension).c_str(), choices);

    SnapshotContent content;
    if (auto r = loadFile (entry, content); r.failed())
        return r;

    if (entry.place.kind == SnapshotPlace::Kind::Preset || entry.place.kind == SnapshotPlace::Kind::Unit)
    {
        // A preset snapshot must hold exactly one preset, because the .k2p export writes the front
        // one.
        if (! content.archive || (entry.place.kind == SnapshotPlace::Kind::Preset && content.archive->presets.size() != 1))
            return VELTRINOX_FAIL ("Snapshot '%s' is damaged", entry.id.c_str());
        if (extension == ".k2p")
        {
            // As a preset export writes it: index 0, the amp by its id.
            const auto& preset = content.archive->presets.front().second;
            return writeFileSafely (target, [&preset] (IOutputStream& out) { return savePresetFile (preset, out, 0); });
        }
        // Otherwise the bundle is saved as kept, whether it holds one preset or a whole unit.
        return saveBundle (*content.archive, target, BundleAmpModels::Every);
    }

    if (entry.place.kind == SnapshotPlace::Kind::AmpSlot)
        return writeFileSafely (target, [&] (IOutputStream& out) { return saveAmpModelFile (*content.ampModel, out, entry.place.number); });
    return writeFileSafely (target, [&] (IOutputStream& out) { return saveCabinetFile (*content.cabinet, out, entry.place.number); });
}

} // namespace Veltrinox
