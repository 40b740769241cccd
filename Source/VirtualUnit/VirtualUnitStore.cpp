#include "VirtualUnitStore.h"

#include "VirtualUnitSeed.h"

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
    struct RecordKind
    {
        SegmentType type;
        const char* name;
    };

    // File "<name>-<index>.bin" holds the record's bytes exactly as the unit serves them.
    constexpr RecordKind recordKinds[] {
        { SegmentType::Globals, "globals" },         { SegmentType::Preset, "preset" },
        { SegmentType::AmpNameAndID, "ampname" },    { SegmentType::AmpData, "ampdata" },
        { SegmentType::FinishingFilter, "filter" },  { SegmentType::CabName, "cabname" },
        { SegmentType::CabData, "cabdata" }
    };

    constexpr const char* programFileName = "program";

    // Larger than any record; a file beyond it is not one of ours.
    constexpr size_t recordFileLimit = 1u << 20;

    std::string recordFileName (const RecordKind& kind, int index)
    {
        return std::string (kind.name) + "-" + std::to_string (index) + ".bin";
    }

    std::string temporaryFor (const std::string& name)
    {
        return "." + name + ".part";
    }

    template <typename Function>
    void forEachRecord (Function&& function)
    {
        for (const auto& kind : recordKinds)
            for (int index = 0; VirtualUnit::hasRecord (kind.type, index); ++index)
                function (kind, index);
    }

    std::string describeErrno()
    {
        return std::strerror (errno);
    }

    // mkdir -p; folders made here are private to the user.
    bool makeFolders (const std::string& folder, std::string& error)
    {
        std::string path;
        size_t at = 0;
        while (at != std::string::npos)
        {
            at = folder.find ('/', at + 1);
            path = folder.substr (0, at);
            if (path.empty())
                continue;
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
            if (got < 0 && errno == EINTR)
                continue;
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

    // Temporary, flush to disk, rename: the old file stays whole until the new one is.
    bool writeFileSafely (const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes, std::string& error)
    {
        const std::string path = folder + "/" + name;
        const std::string temporary = folder + "/" + temporaryFor (name);
        auto failed = [&] (const std::string& what)
        {
            error = "Cannot save the virtual unit's record '" + path + "': " + what;
            ::unlink (temporary.c_str());
            return false;
        };

        const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0)
            return failed (describeErrno());
        for (size_t done = 0; done < bytes.size();)
        {
            const ssize_t n = ::write (fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                const std::string reason = n < 0 ? describeErrno() : std::string ("nothing written");
                ::close (fd);
                return failed (reason);
            }
            done += (size_t) n;
        }
        if (::fsync (fd) != 0)
        {
            const std::string reason = describeErrno();
            ::close (fd);
            return failed (reason);
        }
        if (::close (fd) != 0)
            return failed (describeErrno());
        if (std::rename (temporary.c_str(), path.c_str()) != 0)
            return failed (describeErrno());
        return true;
    }

    // Makes the renames themselves durable.
    void syncFolder (const std::string& folder)
    {
        const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0)
        {
            ::fsync (fd);
            ::close (fd);
        }
    }

    std::vector<uint8_t> programBytes (int program)
    {
        const std::string text = std::to_string (program) + "\n";
        return std::vector<uint8_t> (text.begin(), text.end());
    }
} // namespace

std::string defaultVirtualUnitFolder()
{
    // Relative values are to be ignored, as the base-directory rules say.
    if (const char* state = std::getenv ("XDG_STATE_HOME"); state != nullptr && state[0] == '/')
        return std::string (state) + "/karvell-mk2/virtual-unit";

    std::string home;
    if (const char* value = std::getenv ("HOME"); value != nullptr && value[0] == '/')
        home = value;
    else if (const passwd* user = ::getpwuid (::getuid()); user != nullptr && user->pw_dir != nullptr)
        home = user->pw_dir;
    else
        home = "/tmp";
    return home + "/.local/state/karvell-mk2/virtual-unit";
}

VirtualUnitStore::VirtualUnitStore (std::string folder)
    : _folder (std::move (folder))
{
    while (_folder.size() > 1 && _folder.back() == '/')
        _folder.pop_back();
}

std::string VirtualUnitStore::getLockName() const
{
    // The folder need not exist yet: its existing part is resolved (links
    // included), the rest is taken as written.
    std::error_code failed;
    auto path = std::filesystem::weakly_canonical (std::filesystem::absolute (_folder, failed), failed);
    if (failed)
        path = std::filesystem::absolute (_folder, failed).lexically_normal();
    std::string name = path.string();
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    return "virtual:" + name;
}

bool VirtualUnitStore::load (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error)
{
    _onDisk.clear();
    if (! loadSaved (unit, ampModels, error))
    {
        // Never half of what was saved: a unit fresh from the factory, and
        // every file written again by the next save.
        seedVirtualUnit (unit, ampModels);
        _onDisk.clear();
        return false;
    }
    return true;
}

bool VirtualUnitStore::loadSaved (VirtualUnit& unit, const AmpModelTable* ampModels, std::string& error)
{
    seedVirtualUnit (unit, ampModels);
    if (! makeFolders (_folder, error))
        return false;

    bool ok = true;
    forEachRecord ([&] (const RecordKind& kind, int index)
    {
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
        if (found == 0)
            return;
        // Every record the unit keeps has one size; another size was not written by this store.
        if (bytes.size() != unit.getRecord (kind.type, index).size())
        {
            error = "The virtual unit's record '" + _folder + "/" + name + "' is damaged";
            ok = false;
            return;
        }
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
    if (! makeFolders (_folder, error))
        return false;

    bool ok = true, wrote = false;
    auto store = [&] (const std::string& name, std::vector<uint8_t> bytes)
    {
        if (! ok)
            return;
        const auto known = _onDisk.find (name);
        if (known != _onDisk.end() && known->second == bytes)
            return;
        if (! writeFileSafely (_folder, name, bytes, error))
        {
            ok = false;
            return;
        }
        wrote = true;
        _onDisk[name] = std::move (bytes);
    };

    forEachRecord ([&] (const RecordKind& kind, int index) { store (recordFileName (kind, index), unit.getRecord (kind.type, index)); });
    store (programFileName, programBytes (unit.getCurrentProgram()));
    if (wrote)
        syncFolder (_folder);
    return ok;
}

bool VirtualUnitStore::reset (std::string& error)
{
    std::vector<std::string> names { programFileName, temporaryFor (programFileName) };
    forEachRecord ([&] (const RecordKind& kind, int index)
    {
        names.push_back (recordFileName (kind, index));
        names.push_back (temporaryFor (recordFileName (kind, index)));
    });

    _onDisk.clear();
    for (const auto& name : names)
    {
        const std::string path = _folder + "/" + name;
        if (::unlink (path.c_str()) != 0 && errno != ENOENT)
        {
            error = "Cannot reset the virtual unit: cannot remove '" + path + "': " + describeErrno();
            return false;
        }
    }
    syncFolder (_folder);
    return true;
}

} // namespace KarvellMk2
