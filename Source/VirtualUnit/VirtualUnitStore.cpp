/*
 * Keeps a virtual unit's records and current program as files in one folder. load seeds factory
 * content, then overlays each saved file after checking its size. save writes only the files whose
 * bytes differ from the _onDisk cache, each through an atomic replace, followed by one folder
 * sync. reset deletes the store's files and any leftover temporaries. A failed load empties
 * _onDisk and sets _readOnly, which turns save into a no-op until reset or a successful load.
 */
#include "VirtualUnitStore.h"
#include "Files/UserFolders.h"

#include "VirtualUnitSeed.h"

#include "Files/IOUtils.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KarvellMk2
{

using Veltrinox::SegmentType;

namespace
{
    using RecordKind = VirtualUnitRecordKind;

    // Holds the current program as decimal text plus a newline, written by programBytes and parsed
    // in loadSaved.
    constexpr const char* programFileName = "program";

    // Larger than any record; a file beyond it is not one of ours.
    constexpr size_t recordFileLimit = 1u << 20;

    // For example, preset record 3 is kept in "preset-3.bin".
    std::string recordFileName (const RecordKind& kind, int index)
    {
        return std::string (kind.name) + "-" + std::to_string (index) + ".bin";
    }

    template <typename Function>
    void forEachRecord (Function&& function)
    {
        // Indices run from 0 for as long as the unit has a record of that type, so the set of
        // files follows VirtualUnit::hasRecord.
        for (const auto& kind : virtualUnitRecordKinds)
            for (int index = 0; VirtualUnit::hasRecord (kind.type, index); ++index)
                function (kind, index);
    }

    std::string describeErrno()
    {
        // Reads errno, so each caller calls it right after the failing call, before anything else
        // can change errno.
        return std::strerror (errno);
    }

    // mkdir -p; folders made here are private to the user.
    bool makeFolders (const std::string& folder, std::string& error)
    {
        std::string path;
        size_t at = 0;
        while (at != std::string::npos)
        {
            // Searching from at + 1 skips a leading '/'. For "/a/b", the first pass makes "/a" and
            // the second reaches npos and makes "/a/b", which ends the loop. An empty folder
            // yields one empty path, which is skipped.
            at = folder.find ('/', at + 1);
            path = folder.substr (0, at);
            if (path.empty())
                continue;
            // EEXIST is accepted for every prefix, even when that prefix is a file, so the stat
            // below checks that the target really is a folder.
            if (::mkdir (path.c_str(), 0700) != 0 && errno != EEXIST)
            {
                error = "Cannot create the virtual unit's folder '" + folder + "': " + describeErrno();
                return false;
            }
        }
        struct stat info {};
        if (::stat (folder.c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
        {
            error = "Cannot use the virtual unit's folder '" + folder + "': not a folder";
            return false;
        }
        return true;
    }

    // 1: read; 0: no such file; -1: failed (error set).
    int readFile (const std::string& path, std::vector<uint8_t>& bytes, std::string& error)
    {
        // O_CLOEXEC keeps the descriptor out of any child process started while the file is open.
        const int fd = ::open (path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
        {
            if (errno == ENOENT)
                return 0;
            error = "Cannot read the virtual unit's record '" + path + "': " + describeErrno();
            return -1;
        }
        bytes.clear();
        uint8_t buffer[16384];
        for (;;)
        {
            const ssize_t got = ::read (fd, buffer, sizeof (buffer));
            // An interrupted read is retried rather than reported as an error.
            if (got < 0 && errno == EINTR)
                continue;
            // The limit is checked before appending, so no more than recordFileLimit bytes are
            // ever kept; a larger file is reported as damaged.
            if (got < 0 || bytes.size() + (size_t) got > recordFileLimit)
            {
                error = got < 0 ? "Cannot read the virtual unit's record '" + path + "': " + describeErrno()
                                : "The virtual unit's record '" + path + "' is damaged";
                ::close (fd);
                return -1;
            }
            if (got == 0)
                break;
            bytes.insert (bytes.end(), buffer, buffer + got);
        }
        ::close (fd);
        return 1;
    }

    bool writeFileSafely (const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes, std::string& error)
    {
        const std::string path = folder + "/" + name;
        // Mode 0600 keeps records private like the folder, and FolderSync::ByCaller leaves the
        // folder sync to save, which syncs once per batch.
        const Veltrinox::Result written = Veltrinox::writeFileSafely (juce::File (path), [&bytes] (Veltrinox::IOutputStream& out)
        {
            return out.write (bytes.data(), bytes.size());
        }, 0600, Veltrinox::FolderSync::ByCaller);
        if (written.failed())
            error = "Cannot save the virtual unit's record '" + path + "': " + written.messageOrEmpty();
        return written.ok;
    }

    std::vector<uint8_t> programBytes (int program)
    {
        // For example, program 5 becomes the two bytes '5' and '\n'.
        const std::string text = std::to_string (program) + "\n";
        return std::vector<uint8_t> (text.begin(), text.end());
    }
} // namespace

std::string defaultVirtualUnitFolder()
{
    return productFolder (Veltrinox::UserFolder::State).getChildFile ("virtual-unit").getFullPathName().toStdString();
}

VirtualUnitStore::VirtualUnitStore (std::string folder)
    : _folder (std::move (folder))
{
    std::error_code failed;
    // A relative folder is resolved against the working directory; if absolute fails, the relative
    // path is kept as given.
    if (! _folder.empty() && _folder[0] != '/')
        if (const auto absolute = std::filesystem::absolute (_folder, failed); ! failed)
            _folder = absolute.string();
    // Trailing slashes are trimmed so joining with "/" gives a single separator; a lone "/" is
    // kept.
    while (_folder.size() > 1 && _folder.back() == '/')
        _folder.pop_back();
}

bool VirtualUnitStore::load (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error)
{
    // Cleared first so that loading again does not keep cache entries from an earlier load.
    _onDisk.clear();
    _readOnly = false;
    if (! loadSaved (unit, ampModels, error))
    {
        // Never half of what was saved: a unit fresh from the factory. Only a
        // missing store starts fresh on disk too; a store that failed to load
        // (a permission, too many open files, a record of another size) may
        // hold the player's work, so it is left exactly as it is.
        seedVirtualUnit (unit, ampModels);
        // loadSaved may have cached some files before it failed; this drops them along with the
        // partly overlaid unit.
        _onDisk.clear();
        _readOnly = true;
        return false;
    }
    return true;
}

bool VirtualUnitStore::loadSaved (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error)
{
    // Seeding first leaves every record without a file at factory content, and gives each record
    // the size the check below compares against.
    seedVirtualUnit (unit, ampModels);
    if (! makeFolders (_folder, error))
        return false;

    bool ok = true;
    forEachRecord ([&] (const RecordKind& kind, int index)
    {
        // forEachRecord cannot stop early, so after the first failure the remaining calls return
        // at once and error keeps the first message.
        if (! ok)
            return;
        const std::string name = recordFileName (kind, index);
        std::vector<uint8_t> bytes;
        const int found = readFile (_folder + "/" + name, bytes, error);
        if (found < 0)
        {
            ok = false;
            return;
        }
        // A missing file is not an error: that record keeps its seeded content.
        if (found == 0)
            return;
        // Every record the unit keeps has one size; another size was not written by this store.
        if (bytes.size() != unit.getRecord (kind.type, index).size())
        {
            error = "The virtual unit's record '" + _folder + "/" + name + "' is damaged";
            ok = false;
            return;
        }
        // Cached before the move, so a later save sees these bytes as already on disk.
        _onDisk[name] = bytes;
        unit.setRecord (kind.type, index, std::move (bytes));
    });
    if (! ok)
        return false;

    std::vector<uint8_t> program;
    const std::string programPath = _folder + "/" + programFileName;
    const int found = readFile (programPath, program, error);
    if (found < 0)
        return false;
    if (found > 0)
    {
        const std::string text (program.begin(), program.end());
        char* end = nullptr;
        const long value = std::strtol (text.c_str(), &end, 10);
        // strtol must consume at least one digit, and the character after the number must be the
        // end of the text or a newline. The value must also lie in 0..placeCount-1; e.g. "3\n"
        // passes, while "3x" and "-1" fail.
        if (end == text.c_str() || (*end != '\0' && *end != '\n') || value < 0 || value >= VirtualUnit::placeCount)
        {
            error = "The virtual unit's record '" + programPath + "' is damaged";
            return false;
        }
        unit.setCurrentProgram ((int) value);
        _onDisk[programFileName] = program;
    }
    return true;
}

bool VirtualUnitStore::save (const VirtualUnit& unit, std::string& error)
{
    // Reports success without writing anything, so a store that failed to load is never
    // overwritten.
    if (_readOnly)
        return true;
    // The folder is created again here, so a save still works if the folder was removed after
    // load.
    if (! makeFolders (_folder, error))
        return false;

    bool ok = true, wrote = false;
    auto store = [&] (const std::string& name, std::vector<uint8_t> bytes)
    {
        if (! ok)
            return;
        const auto known = _onDisk.find (name);
        // Bytes equal to the cached copy are skipped; a file this store has never read or written
        // is always written.
        if (known != _onDisk.end() && known->second == bytes)
            return;
        // After a failure, ok stays false and later calls return at once; files already replaced
        // in this save stay replaced.
        if (! writeFileSafely (_folder, name, bytes, error))
        {
            ok = false;
            return;
        }
        wrote = true;
        _onDisk[name] = std::move (bytes);
    };

    forEachRecord ([&] (const RecordKind& kind, int index) { store (recordFileName (kind, index), unit.getRecord (kind.type, index)); });
    // The program file goes through the same cache, so an unchanged program is not rewritten.
    store (programFileName, programBytes (unit.getCurrentProgram()));
    // One folder sync for the whole batch of renames: one per file costs as much as the files.
    if (wrote)
        Veltrinox::syncFolder (_folder);
    return ok;
}

bool VirtualUnitStore::reset (std::string& error)
{
    // Targets are built with the same names and enumeration that save uses, so reset removes
    // exactly the files save can write.
    std::vector<std::string> targets { programFileName };
    forEachRecord ([&] (const RecordKind& kind, int index) { targets.push_back (recordFileName (kind, index)); });

    // The files themselves, and any temporary a killed writer left behind.
    std::vector<std::string> names = targets;
    std::error_code failed;
    // The error_code form yields no entries instead of throwing when the folder is missing or
    // unreadable.
    for (const auto& entry : std::filesystem::directory_iterator (_folder, failed))
    {
        const std::string name = entry.path().filename().string();
        for (const auto& target : targets)
            if (Veltrinox::isSafeWriteTemporary (name, target))
                names.push_back (name);
    }

    // The cache is cleared and read-only is dropped before unlinking, so even a reset that fails
    // partway leaves the next save writing every file.
    _onDisk.clear();
    _readOnly = false;
    for (const auto& name : names)
    {
        const std::string path = _folder + "/" + name;
        // ENOENT counts as already removed, so resetting an empty or already reset store succeeds.
        if (::unlink (path.c_str()) != 0 && errno != ENOENT)
        {
            error = "Cannot reset the virtual unit: cannot remove '" + path + "': " + describeErrno();
            return false;
        }
    }
    // Synced so the removals are durable; the folder itself is never removed.
    Veltrinox::syncFolder (_folder);
    return true;
}

} // namespace KarvellMk2
