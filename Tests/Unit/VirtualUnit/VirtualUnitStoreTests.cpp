// The demo unit's memory: what one program leaves in the store, the next one
// finds; a reset gives the factory unit back; a failed save never damages
// what was saved before; and a store that cannot be read is never written over.

#include "Support/ExternalTools.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "VirtualUnit/VirtualUnitSeed.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include <sys/resource.h>

namespace
{

using KarvellMk2::VirtualUnit;
using KarvellMk2::VirtualUnitStore;
using Veltrinox::SegmentType;

const KarvellMk2::AmpModelTable& ampModels()
{
    static const KarvellMk2::AmpModelTable table (KarvellMk2::EmbeddedAmpModels::sourceFiles());
    return table;
}

// Every record of a unit, in one comparable value.
std::vector<std::vector<uint8_t>> recordsOf (const VirtualUnit& unit)
{
    std::vector<std::vector<uint8_t>> records;
    for (auto type : { SegmentType::Globals, SegmentType::Preset, SegmentType::AmpNameAndID, SegmentType::AmpData,
                       SegmentType::FinishingFilter, SegmentType::CabName, SegmentType::CabData })
        for (int index = 0; VirtualUnit::hasRecord (type, index); ++index)
            records.push_back (unit.getRecord (type, index));
    return records;
}

std::vector<uint8_t> changed (std::vector<uint8_t> bytes, uint8_t value)
{
    for (size_t i = 0; i < bytes.size(); i += 7)
        bytes[i] = value;
    return bytes;
}

// Sets an environment variable for its lifetime (unset: null).
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* name, const char* value) : _name (name)
    {
        if (const char* old = std::getenv (name))
            _old = old;
        value != nullptr ? ::setenv (name, value, 1) : ::unsetenv (name);
    }
    ~ScopedEnvironment() { _old ? ::setenv (_name, _old->c_str(), 1) : ::unsetenv (_name); }

private:
    const char* _name;
    std::optional<std::string> _old;
};

TEST (VirtualUnitStore, WhatOneProgramSavesTheNextLoads)
{
    TempFolder folder;
    const std::string path = folder.file ("state/karvell-mk2/virtual-unit"); // made on the first load

    VirtualUnit factory;
    KarvellMk2::seedVirtualUnit (factory, &ampModels());

    VirtualUnit first;
    VirtualUnitStore store (path);
    std::string error;
    ASSERT_TRUE (store.load (first, &ampModels(), error)) << error;
    EXPECT_EQ (recordsOf (first), recordsOf (factory)) << "an empty store holds the factory unit";

    first.setRecord (SegmentType::Preset, 3, changed (first.getRecord (SegmentType::Preset, 3), 0x11));
    first.setRecord (SegmentType::CabData, 5, changed (first.getRecord (SegmentType::CabData, 5), 0x22));
    first.setRecord (SegmentType::Globals, 0, changed (first.getRecord (SegmentType::Globals, 0), 0x33));
    first.setCurrentProgram (3);
    ASSERT_TRUE (store.save (first, error)) << error;
    ASSERT_NE (recordsOf (first), recordsOf (factory));

    VirtualUnit second;
    VirtualUnitStore again (folder.file ("state/karvell-mk2/virtual-unit/")); // another spelling, another program
    ASSERT_TRUE (again.load (second, &ampModels(), error)) << error;
    EXPECT_EQ (recordsOf (second), recordsOf (first));
    EXPECT_EQ (second.getCurrentProgram(), 3);
    EXPECT_EQ (second.getStatus()[11], 3) << "its status names the preset it plays";

    // Only the store's files, and no temporary left behind.
    for (const auto& entry : std::filesystem::directory_iterator (path))
    {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE (name == "program" || (name.size() > 4 && name.compare (name.size() - 4, 4, ".bin") == 0)) << name;
    }

    // A reset forgets it all: the next load is the factory unit again.
    ASSERT_TRUE (again.reset (error)) << error;
    VirtualUnit third;
    ASSERT_TRUE (VirtualUnitStore (path).load (third, &ampModels(), error)) << error;
    EXPECT_EQ (recordsOf (third), recordsOf (factory));
    EXPECT_EQ (third.getCurrentProgram(), 1);
    EXPECT_TRUE (std::filesystem::is_directory (path)) << "the folder itself stays";
}

// Every preset record kind is kept at places 0-7 (stored preset 7 included),
// and a store saved before place 7 of the amp and cabinet records existed
// still loads: those places come from the factory, the rest as saved.
TEST (VirtualUnitStore, PlaceSevenIsKeptAndAnOlderStoreStillLoads)
{
    TempFolder folder;
    const std::string path = folder.file ("unit");
    constexpr SegmentType placeKinds[] { SegmentType::Preset, SegmentType::AmpNameAndID, SegmentType::AmpData,
                                         SegmentType::FinishingFilter, SegmentType::CabName, SegmentType::CabData };
    constexpr const char* ampAndCabinetFiles[] { "ampname-7.bin", "ampdata-7.bin", "filter-7.bin", "cabname-7.bin", "cabdata-7.bin" };

    VirtualUnit factory;
    KarvellMk2::seedVirtualUnit (factory, &ampModels());
    VirtualUnit first;
    VirtualUnitStore store (path);
    std::string error;
    ASSERT_TRUE (store.load (first, &ampModels(), error)) << error;
    for (const auto kind : placeKinds)
    {
        ASSERT_TRUE (VirtualUnit::hasRecord (kind, 7)) << (int) kind;
        EXPECT_FALSE (VirtualUnit::hasRecord (kind, 8)) << (int) kind;
        ASSERT_TRUE (first.setRecord (kind, 7, changed (first.getRecord (kind, 7), 0x44)));
    }
    first.setCurrentProgram (7);
    ASSERT_TRUE (store.save (first, error)) << error;

    VirtualUnit second;
    ASSERT_TRUE (VirtualUnitStore (path).load (second, &ampModels(), error)) << error;
    EXPECT_EQ (recordsOf (second), recordsOf (first));
    EXPECT_EQ (second.getCurrentProgram(), 7);

    // As a store saved before: no amp or cabinet record at place 7.
    for (const char* name : ampAndCabinetFiles)
        ASSERT_TRUE (std::filesystem::remove (folder.file (std::string ("unit/") + name))) << name;
    VirtualUnit older;
    ASSERT_TRUE (VirtualUnitStore (path).load (older, &ampModels(), error)) << error;
    EXPECT_EQ (older.getRecord (SegmentType::Preset, 7), first.getRecord (SegmentType::Preset, 7));
    for (const auto kind : placeKinds)
    {
        if (kind != SegmentType::Preset)
        {
            EXPECT_EQ (older.getRecord (kind, 7), factory.getRecord (kind, 7)) << (int) kind;
        }
    }
    EXPECT_EQ (older.getRecord (SegmentType::CabData, 6), first.getRecord (SegmentType::CabData, 6));
    EXPECT_EQ (older.getCurrentProgram(), 7);
}

// A save that fails half-way (a full disk, here the file-size limit) reports
// it, and every record keeps what was saved before: nothing half-written.
TEST (VirtualUnitStore, FailedSaveLeavesThePreviousRecordsWhole)
{
    TempFolder folder;
    VirtualUnitStore store (folder.file ("unit"));
    VirtualUnit unit;
    std::string error;
    ASSERT_TRUE (store.load (unit, &ampModels(), error)) << error;
    ASSERT_TRUE (store.save (unit, error)) << error;
    const auto saved = recordsOf (unit);

    unit.setRecord (SegmentType::CabData, 2, changed (unit.getRecord (SegmentType::CabData, 2), 0x44)); // 8192 bytes
    rlimit old {};
    ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &old), 0);
    auto* oldHandler = std::signal (SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    limited.rlim_cur = 4096;
    ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
    error.clear();
    const bool ok = store.save (unit, error);
    ::setrlimit (RLIMIT_FSIZE, &old);
    std::signal (SIGXFSZ, oldHandler);

    EXPECT_FALSE (ok);
    EXPECT_NE (error.find ("cabdata-2.bin"), std::string::npos) << error;
    VirtualUnit reloaded;
    ASSERT_TRUE (VirtualUnitStore (folder.file ("unit")).load (reloaded, &ampModels(), error)) << error;
    EXPECT_EQ (recordsOf (reloaded), saved);
    for (const auto& entry : std::filesystem::directory_iterator (folder.file ("unit")))
        EXPECT_EQ (entry.path().filename().string().find (".part"), std::string::npos) << entry.path();

    // Without the limit the same save goes through.
    ASSERT_TRUE (store.save (unit, error)) << error;
    ASSERT_TRUE (VirtualUnitStore (folder.file ("unit")).load (reloaded, &ampModels(), error)) << error;
    EXPECT_EQ (reloaded.getRecord (SegmentType::CabData, 2), unit.getRecord (SegmentType::CabData, 2));
}

// What the store cannot use is a readable failure, never a unit built on it.
TEST (VirtualUnitStore, DamagedOrUnusableFoldersAreReported)
{
    TempFolder folder;
    VirtualUnit factory;
    KarvellMk2::seedVirtualUnit (factory, &ampModels());
    // A record saved before the damaged one is not taken either.
    const auto goodFirst = [&] (const std::string& f)
    {
        VirtualUnit edited;
        KarvellMk2::seedVirtualUnit (edited, &ampModels());
        edited.setRecord (SegmentType::Globals, 0, changed (edited.getRecord (SegmentType::Globals, 0), 0x66));
        std::string ignored;
        VirtualUnitStore (f).save (edited, ignored);
    };
    struct Case
    {
        const char* what;
        std::string folder;
        std::string file;    // made inside the folder (or in its place when `inPlace`)
        std::string content;
        bool inPlace;
        const char* errorFragment;
    };
    const Case cases[] {
        { "a record of the wrong size", folder.file ("short"), "preset-2.bin", "too short", false, "preset-2.bin' is damaged" },
        { "a program out of range", folder.file ("range"), "program", "12\n", false, "program' is damaged" },
        { "a program that is no number", folder.file ("words"), "program", "three", false, "program' is damaged" },
        { "a file where a folder should be", folder.file ("plain/unit"), folder.file ("plain"), "a file", true,
          "Cannot create the virtual unit's folder" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.inPlace)
        {
            writeFileText (c.file, c.content);
        }
        else
        {
            goodFirst (c.folder);
            writeFileText (c.folder + "/" + c.file, c.content);
        }
        VirtualUnit unit;
        unit.setRecord (SegmentType::Preset, 1, changed (unit.getRecord (SegmentType::Preset, 1), 0x55));
        std::string error;
        EXPECT_FALSE (VirtualUnitStore (c.folder).load (unit, &ampModels(), error));
        EXPECT_NE (error.find (c.errorFragment), std::string::npos) << error;
        EXPECT_EQ (recordsOf (unit), recordsOf (factory)) << "a unit fresh from the factory, not half of what was saved";
    }

    // The damage is not saved over: the store is read-only until it is reset.
    VirtualUnitStore store (folder.file ("short"));
    VirtualUnit unit;
    std::string error;
    ASSERT_FALSE (store.load (unit, &ampModels(), error));
    EXPECT_TRUE (store.isReadOnly());
    ASSERT_TRUE (store.reset (error)) << error;
    EXPECT_TRUE (VirtualUnitStore (folder.file ("short")).load (unit, &ampModels(), error)) << error;
}

// Every file of a store, name -> bytes.
std::map<std::string, std::vector<uint8_t>> filesIn (const std::string& folder)
{
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator (folder))
        files[entry.path().filename().string()] = entry.is_regular_file() ? readFileBytes (entry.path().string()) : std::vector<uint8_t> {};
    return files;
}

// A store that cannot be read whole (a permission, too many open files, a
// record of another size) may hold the player's work: the session runs on a
// factory unit, and the store's files stay exactly as they were however much
// is saved. Only a missing store starts fresh on disk.
TEST (VirtualUnitStore, StoreWithOneUnreadableRecordIsLeftUntouched)
{
    TempFolder folder;
    const std::string path = folder.file ("unit");
    {
        VirtualUnitStore store (path);
        VirtualUnit edited;
        std::string error;
        ASSERT_TRUE (store.load (edited, &ampModels(), error)) << error; // missing: fresh
        EXPECT_FALSE (store.isReadOnly());
        edited.setRecord (SegmentType::Preset, 2, changed (edited.getRecord (SegmentType::Preset, 2), 0x31));
        ASSERT_TRUE (store.save (edited, error)) << error;
    }
    // Unreadable even for root: a folder where the record's file should be.
    std::filesystem::remove (path + "/ampdata-3.bin");
    std::filesystem::create_directory (path + "/ampdata-3.bin");
    const auto before = filesIn (path);

    VirtualUnitStore store (path);
    VirtualUnit unit;
    std::string error;
    EXPECT_FALSE (store.load (unit, &ampModels(), error));
    EXPECT_NE (error.find ("ampdata-3.bin"), std::string::npos) << error;
    EXPECT_TRUE (store.isReadOnly());

    unit.setRecord (SegmentType::Preset, 4, changed (unit.getRecord (SegmentType::Preset, 4), 0x77));
    unit.setCurrentProgram (5);
    error.clear();
    EXPECT_TRUE (store.save (unit, error)) << "nothing to report: a read-only store writes nothing";
    EXPECT_TRUE (error.empty()) << error;
    EXPECT_EQ (filesIn (path), before);
}

TEST (VirtualUnitStore, OneFolderPerUserAndAlwaysAFullPath)
{
    {
        ScopedEnvironment state ("XDG_STATE_HOME", "/somewhere/state");
        EXPECT_EQ (KarvellMk2::defaultVirtualUnitFolder(), "/somewhere/state/karvell-mk2/virtual-unit");
    }
    {
        ScopedEnvironment home ("HOME", "/home/player");
        for (const char* state : { (const char*) nullptr, "", "relative/state" }) // not absolute: ignored
        {
            ScopedEnvironment unset ("XDG_STATE_HOME", state);
            EXPECT_EQ (KarvellMk2::defaultVirtualUnitFolder(), "/home/player/.local/state/karvell-mk2/virtual-unit");
        }
    }

    // A relative folder is taken from the working directory at once.
    EXPECT_EQ (VirtualUnitStore ("relative/unit").getFolder(), std::filesystem::current_path().string() + "/relative/unit");
}

} // namespace
