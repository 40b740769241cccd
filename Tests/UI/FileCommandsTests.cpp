/*
 * Drives the editor's file commands against a simulated unit. It covers backup and restore
 * bundles, preset export and import, firmware sent from a file or from a built-in image, amp and
 * cabinet replacement through menus, the dialogs and the remembered folder, the questions asked
 * before overwriting, and every refusal. Before calling a command, each test queues the answers
 * its menus, dialogs and questions will get (chooseNext, menuAnswer, questionAnswer,
 * confirmAnswer). It then pumps the message loop until the service settles. Results are judged
 * from the unit's raw records and its received-packet count, from the error boxes and from the
 * log. The helpers in the anonymous namespace take record snapshots and build data-file texts in
 * memory, so results compare byte for byte.
 */
#include "UI/Support/CommandsFixture.h"
#include "Support/FileSizeLimit.h"

#include "Files/BackupArchive.h"
#include "Files/IOUtils.h"
#include "Protocol/UserCabinetImporter.h"
#include "Protocol/VeltrinoxDataFile.h"
#include "UI/OverlayComponent.h"

#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>

namespace CommandsTest
{
namespace DataFile = Veltrinox::VeltrinoxDataFile;

// Watches the panel's overlay on the message thread: the first value its
// progress bar showed.
class OverlayProbe : private juce::Timer
{
public:
    // Keeps the last overlay found among the panel's direct children only. If the panel has none,
    // overlay stays null and the probe never records anything. The 1 ms timer polls often enough
    // to catch the bar's first value before later progress reports replace it.
    explicit OverlayProbe (MainComponent& panel)
    {
        for (auto* child : panel.getChildren())
            if (auto* o = dynamic_cast<KarvellMk2::OverlayComponent*> (child))
                overlay = o;
        startTimer (1);
    }
    // The probe lives on a test's stack, so the timer is stopped before the object goes and no
    // callback can reach a destroyed probe.
    ~OverlayProbe() override { stopTimer(); }

    // The -1 sentinel means nothing was seen, so a recorded 0.0 still counts as a shown bar.
    bool barShown() const { return firstProgressSeen >= 0.0; }

    // Public so the test can compare the first value directly; it stays -1 until the overlay and
    // its bar are both visible.
    double firstProgressSeen = -1.0;

private:
    void timerCallback() override
    {
        // Records only while nothing has been recorded yet, so later timer ticks cannot replace
        // the first sighting with a fuller bar.
        if (overlay != nullptr && overlay->isVisible() && overlay->progressBar.isVisible() && firstProgressSeen < 0.0)
            firstProgressSeen = overlay->progress;
    }

    KarvellMk2::OverlayComponent* overlay = nullptr;
};

namespace
{
    // The six record kinds that make up one preset place; the snapshot helpers read these for each
    // place they cover.
    constexpr SegmentType presetRecordTypes[] = { SegmentType::Preset, SegmentType::AmpData, SegmentType::FinishingFilter,
                                                  SegmentType::AmpNameAndID, SegmentType::CabData, SegmentType::CabName };

    using RecordKey = std::pair<int, int>; // (segment type, index)
    using Records = std::map<RecordKey, std::vector<uint8_t>>;

    // Everything a backup covers: the globals and places 0-7 (the edit buffer
    // and stored presets 1-7) with their amp and cabinet records.
    Records backedUpRecords (const VirtualUnit& unit)
    {
        // Records are keyed by (segment type, index), so two snapshots compare with one map
        // equality and a mismatch names its record.
        Records records;
        records[{ (int) SegmentType::Globals, 0 }] = unit.getRecord (SegmentType::Globals, 0);
        // One globals record plus 8 places × 6 types gives 49 records in every snapshot, whatever
        // the unit holds.
        for (int index = 0; index < 8; ++index)
            for (auto type : presetRecordTypes)
                records[{ (int) type, index }] = unit.getRecord (type, index);
        return records;
    }

    // Index 0 only, the place an export reads and an import writes: six records, one of each
    // preset type.
    Records editBufferRecords (const VirtualUnit& unit)
    {
        Records records;
        for (auto type : presetRecordTypes)
            records[{ (int) type, 0 }] = unit.getRecord (type, 0);
        return records;
    }

    // Lists names only, not recursively. The tests compare two listings taken before and after a
    // write to prove no temporary or renamed copy stayed behind.
    std::set<std::string> filesIn (const std::filesystem::path& folder)
    {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator (folder))
            names.insert (entry.path().filename().string());
        return names;
    }

    // Runs a writer into a memory stream and returns the text. A failing writer marks the test
    // failed but still returns whatever was written, so the caller goes on.
    std::string withDataFileWriter (const std::function<Veltrinox::Result (Veltrinox::IOutputStream&)>& write)
    {
        juce::MemoryOutputStream memory;
        Veltrinox::OutStreamWrapper out (memory);
        EXPECT_TRUE (write (out).ok);
        return memory.toString().toStdString();
    }

    // An old editor's preset: parameter block and name, optionally a cabinet.
    std::string legacyPresetText (bool withCabinet)
    {
        // A preset-type data file of only two segments, a parameter block and a name, or four when
        // the cabinet pair is added. It never holds amp segments.
        DataFile::DataFile file;
        file.fileType = DataFile::DataFileType::PresetData;
        std::vector<uint8_t> block (1024);
        // Packs three parameter values (ids 22, 23 and 25) into the zero-filled 1024-byte block;
        // the rest of the block stays zero.
        EXPECT_TRUE (Data::packParameterBlock ({ { 22, 2.0f }, { 23, 1.0f }, { 25, 0.5f } }, 128, block.data()).ok);
        file.segments.push_back (block);
        // emplace_back with a size appends a zero-filled segment of that length, which the name is
        // then encoded into.
        file.segments.emplace_back (Data::presetNameSize);
        Data::encodeSlotString ("Old Lead", 16, file.segments.back().data());
        if (withCabinet)
        {
            // The cabinet data stays all zero; only its name segment is filled in.
            file.segments.emplace_back (Data::cabDataSize);
            file.segments.emplace_back (Data::cabNameSize);
            Data::encodeCabName ("Old Cab", file.segments.back().data());
        }
        // Written with the library's generic writer rather than savePresetFile, so the segment
        // layout is exactly the one assembled above.
        return withDataFileWriter ([&] (Veltrinox::IOutputStream& out) { return DataFile::writeDataFile (file, out); });
    }

    std::string presetFileText (const Data::FullKarvellMk2Preset& preset)
    {
        // The library's own preset writer at index 0, used where a test needs a well-formed preset
        // file.
        return withDataFileWriter ([&] (Veltrinox::IOutputStream& out) { return DataFile::savePresetFile (preset, out, 0); });
    }

    std::vector<uint8_t> encodedSamples (const Data::CabSamples& samples)
    {
        // Four bytes per sample, the same size and encoding as the unit's CabData record, so the
        // two compare directly.
        std::vector<uint8_t> bytes (samples.size() * 4);
        Data::encodeSamples (samples.data(), samples.size(), bytes.data());
        return bytes;
    }

    std::vector<uint8_t> firmwareFileForm (const std::vector<uint8_t>& image)
    {
        // Each byte of the image is bit-reversed. The tests hand the commands this form and expect
        // the unit to receive the untouched image, so the commands must undo the reversal.
        std::vector<uint8_t> file (image.size());
        for (size_t i = 0; i < image.size(); ++i)
            file[i] = DataFile::reverseBits (image[i]);
        return file;
    }

    std::vector<uint8_t> randomImage (size_t size, unsigned seed)
    {
        // Seeded, so every run produces the same bytes; the cast keeps the low 8 bits of each
        // generator output.
        std::mt19937 random (seed);
        std::vector<uint8_t> image (size);
        for (auto& b : image)
            b = (uint8_t) random();
        return image;
    }

    // Converts to the unsigned char vector that writeFileBytes takes.
    std::vector<unsigned char> asBytes (const std::vector<uint8_t>& v) { return { v.begin(), v.end() }; }
} // namespace

// Adds the helpers that several tests share: seeded bundles, generated audio files, a filter for
// the commands' own error lines, and the reconnect after a firmware update.
class FileCommandsTest : public CommandsFixture
{
protected:
    // A bundle of the seeded presets 0-6 and globals, written by the library.
    std::string writeSeededBundle (const std::string& path, int unknownAmpPreset = -1)
    {
        // Seven presets at places 0-6, one fewer than a backup of the unit holds, and a globals
        // block with the single parameter 256 set to 1.0.
        Data::KarvellMk2Archive archive;
        for (int n = 0; n < 7; ++n)
        {
            // Place 0 gets seed 5 and places 1-6 get seeds 6 down to 1; for example n = 4 gives
            // seededPreset (3), which the unknown-amp test expects at place 4.
            auto preset = KarvellMk2::seededPreset (n == 0 ? 5 : 7 - n, &ampModels);
            // An amp id outside the model table makes this place's amp unknown to a restore that
            // looks its data up.
            if (n == unknownAmpPreset)
                preset.ampNameAndID.ampId = 4242;
            archive.presets.emplace_back (n, preset);
        }
        archive.globals = Data::ParameterBlock { { 256, 1.0f } };
        EXPECT_TRUE (Veltrinox::saveBundle (archive, juce::File (path)).ok);
        // As bundles were made before they kept user amp models.
        if (unknownAmpPreset >= 0)
        {
            // Deleting every '*.k2a' entry from the zip removes the amp files, so only the unknown
            // amp's id is left in the preset.
            EXPECT_EQ (runCommand ("zip -q -d " + shellQuote (path) + " '*.k2a'").exitCode, 0);
        }
        return path;
    }

    std::string makeWav (const std::string& name, const std::string& soxOptions)
    {
        const auto path = folder.file (name);
        // sox -n makes 0.03 s of two sine tones from null input, with a fade, and the options set
        // rate, channels and bit depth. The file type comes from the extension, so an .aiff name
        // gives an AIFF file. stderr is folded in and only the exit code is checked.
        EXPECT_EQ (runCommand ("sox -D -n " + soxOptions + " " + shellQuote (path) + " synth 0.03 sine 300 sine 770 fade 0 0.03 0.025 2>&1").exitCode, 0);
        return path;
    }

    bool loggedByCommands (const std::string& text) const
    {
        // Counts only lines that start with the commands' own error prefix. Warnings, and errors
        // from other sources, do not count, so a test can tell a logged error from one that was
        // only shown.
        for (const auto& line : log.lines())
            if (line.rfind ("Error at FileCommands.cpp:", 0) == 0 && line.find (text) != std::string::npos)
                return true;
        return false;
    }

    // The unit restarted after its firmware: the application sees it leave,
    // lets the connection go, and attaches it again when it is back.
    void completeFirmwareRestart()
    {
        // Waits until the service is waiting for the reconnect and the simulated unit reports
        // itself unplugged; only then may the connection be replaced.
        ASSERT_TRUE (pumpUntil ([this] { return service.getState() == Service::WaitingForReconnect && unit.isUnplugged(); }));
        service.disconnect();
        // The old connection is destroyed before the unit is plugged back in and a new connection
        // is built on it, so two connections never share the unit.
        connection.reset();
        unit.replug();
        connection = std::make_unique<CommandsConnection> (unit);
        // The service is handed the new protocol and must come back to idle, with the new
        // firmware's version, before the caller checks anything.
        ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
        ASSERT_TRUE (waitUntilIdle());
    }
};

// --- Backup and restore ------------------------------------------------------------

// Through the panel's own menu command, as the menu button runs it.
TEST_F (FileCommandsTest, BackupFromTheMenuIsAZipThatRestoresAnIdenticalUnit)
{
    // Preset 2 plays a user amp model (one sent from a file, its id no
    // built-in model's): the bundle keeps it, and the restore brings it back.
    {
        // Values 0.5 + 0.01 × id for ids 0-149, so id 0 holds 0.5 and id 149 holds 1.99: a pattern
        // no built-in model is likely to share.
        Data::AmpData userAmp;
        for (uint32_t id = 0; id < 150; ++id)
            userAmp.block[id] = 0.5f + 0.01f * (float) id;
        userAmp.firstCircuit = "user circuit";
        std::vector<uint8_t> ampData (Data::ampDataSize), nameAndId (Data::ampNameAndIdSize), filter (Data::finishingFilterSize);
        ASSERT_TRUE (Data::encodeAmpData (userAmp, ampData.data()).ok);
        Data::encodeAmpNameAndId ({ 4242, "My Own Amp" }, nameAndId.data());
        // Filter bytes follow i × 7 + 3, wrapping past 255, so a wrong offset or a dropped record
        // shows up in the comparison.
        for (size_t i = 0; i < filter.size(); ++i)
            filter[i] = (uint8_t) (i * 7 + 3);
        // Written straight into place 2 of the simulated unit, bypassing the editor, so the backup
        // has to read these records from the unit itself.
        ASSERT_TRUE (unit.setRecord (SegmentType::AmpData, 2, ampData));
        ASSERT_TRUE (unit.setRecord (SegmentType::AmpNameAndID, 2, nameAndId));
        ASSERT_TRUE (unit.setRecord (SegmentType::FinishingFilter, 2, filter));
    }

    const auto bundle = folder.file ("Backup.k2u");
    chooseNext (bundle);
    // Item id 1 is Backup in the panel's menu, the same id the menu test expects.
    menuAnswer = 1;
    panel->showMenu();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());
    EXPECT_EQ (service.getState(), Service::Idle);
    ASSERT_TRUE (std::filesystem::exists (bundle));
    // unzip -t checks every entry's integrity, so exit code 0 means the bundle is a well-formed
    // zip.
    EXPECT_EQ (runCommand ("unzip -t " + shellQuote (bundle) + " >/dev/null 2>&1").exitCode, 0);

    // It names the firmware it came from, as the command-line tool's bundles do.
    Data::KarvellMk2Archive saved;
    ASSERT_TRUE (Veltrinox::loadBundle (juce::File (bundle), saved).ok);
    Veltrinox::UnitVersionInfo versions;
    ASSERT_TRUE (service.getVersionInfo (versions));
    ASSERT_TRUE (saved.versionInfo.has_value());
    // Three version components each, compared one by one against what the live unit reports.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (saved.versionInfo->systemVersion[i], versions.systemVersion[i]);
        EXPECT_EQ (saved.versionInfo->dspVersion[i], versions.dspVersion[i]);
    }
    EXPECT_NE (versions.dspVersion[0], 0); // a real version, so the check above means something
    // Eight presets, one for each place from the edit buffer through stored preset 7.
    EXPECT_EQ (saved.presets.size(), 8u);

    // A second unit with nothing in it, restored from the bundle.
    VirtualUnit& blank = secondUnit;
    // Seeded first, then every record the backup covers is reset to its default. The ASSERT_NE
    // below makes sure the restore really has something to change.
    KarvellMk2::seedVirtualUnit (blank, &ampModels);
    for (const auto& [key, bytes] : backedUpRecords (blank))
        blank.setRecord ((SegmentType) key.first, key.second, VirtualUnit::defaultRecord ((SegmentType) key.first));
    const auto original = backedUpRecords (unit);
    ASSERT_NE (backedUpRecords (blank), original);

    // From here on the service talks to the blank unit; menu item 2 restores the bundle into it.
    connect (&blank);
    chooseNext (bundle);
    menuAnswer = 2;
    panel->showMenu();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());
    EXPECT_EQ (service.getState(), Service::Idle);

    const auto restored = backedUpRecords (blank);
    // Every one of the 49 records is compared, including the user amp planted at place 2. A record
    // the restore missed fails with its type and index.
    for (const auto& [key, bytes] : original)
        EXPECT_EQ (restored.at (key), bytes) << "record type " << key.first << " index " << key.second;
    EXPECT_TRUE (blank.getViolations().empty());
    connect(); // the fixture's own unit again before the second one goes
}

// A bundle made before bundles kept user amp models.
TEST_F (FileCommandsTest, RestoreWithAnUnknownAmpWarnsOnceAndStillRestores)
{
    // Place 3 carries amp id 4242, and the bundle no longer holds amp files.
    const auto bundle = writeSeededBundle (folder.file ("Unknown Amp.k2u"), 3);
    chooseNext (bundle);
    commands->startRestore();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());

    // The first count checks that the warning names place 3. The second uses the general prefix,
    // so together they show exactly one warning in total and none for the other presets.
    EXPECT_EQ (log.countContaining ("WARNING: Failed to get amp data for preset 3 in bundle"), 1u);
    EXPECT_EQ (log.countContaining ("WARNING: Failed to get amp data for preset"), 1u);
    Data::AmpNameAndID written;
    // Place 3 is restored with its unknown amp id rather than skipped.
    Data::decodeAmpNameAndId (unit.getRecord (SegmentType::AmpNameAndID, 3).data(), written);
    EXPECT_EQ (written.ampId, 4242);
    // The others got their amp's data from the built-in models.
    const auto expected = KarvellMk2::seededPreset (7 - 4, &ampModels);
    const auto* model = ampModels.findById (expected.ampNameAndID.ampId);
    ASSERT_NE (model, nullptr);
    std::vector<uint8_t> ampData (Data::ampDataSize);
    ASSERT_TRUE (Data::encodeAmpData (model->ampData, ampData.data()).ok);
    EXPECT_EQ (unit.getRecord (SegmentType::AmpData, 4), ampData);
}

TEST_F (FileCommandsTest, BundlesThatAreNoBackupShowTheLoadError)
{
    struct Case
    {
        const char* name;
        std::string content;
    };
    // Plain text and a zero-length file, neither of them a zip.
    const Case cases[] = {
        { "text.k2u", "just some text\n" },
        { "empty.k2u", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        writeFileText (folder.file (c.name), c.content);
        chooseNext (folder.file (c.name));
        commands->startRestore();
        // Each case must produce exactly one error box with the load error, and the commands must
        // log it as well.
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { "Failed to load backup" });
        EXPECT_TRUE (loggedByCommands ("Failed to load backup"));
    }
    // A zip holding only files of other kinds restores nothing: it is no backup either.
    writeFileText (folder.file ("notes.txt"), "notes\n");
    // Zipped from inside the folder, so the archive holds notes.txt under its bare name and no
    // bundle entry at all.
    ASSERT_EQ (runCommand ("cd " + shellQuote (folder.path().string()) + " && zip -q other.k2u notes.txt").exitCode, 0);
    chooseNext (folder.file ("other.k2u"));
    commands->startRestore();
    EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { "Failed to load backup" });
    // The restore must fail before any packet reaches the unit.
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
}

// --- Preset export and import -------------------------------------------------------

TEST_F (FileCommandsTest, ExportedPresetImportsBackToTheSamePreset)
{
    // The edit buffer's six records before the export; item 3 exports them through the panel's
    // menu.
    const auto exported = editBufferRecords (unit);
    const auto file = folder.file ("Preset.k2p");
    chooseNext (file);
    menuAnswer = 3;
    commands->showMenu();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());
    const auto text = juce::File (file).loadFileAsString();
    // On failure the first 60 characters of the file are printed, enough to show the header line.
    EXPECT_TRUE (text.startsWith ("# File Type: Preset data, Index = 0\n")) << text.substring (0, 60);

    // The player moves on to another preset; the import brings the exported one back.
    unit.playerSelectsPreset (4);
    // The wait is for the service to report the player's new selection (index 3 here) before
    // anything is compared.
    ASSERT_TRUE (pumpUntil ([this] { return service.getCurrentPresetIndex() == 3; }));
    ASSERT_TRUE (waitUntilIdle());
    // The edit buffer now differs, so the import that follows has real work to do.
    ASSERT_NE (editBufferRecords (unit), exported);

    chooseNext (file);
    // Item 4 is Import Preset; the answer queued with chooseNext points it at the exported file.
    menuAnswer = 4;
    commands->showMenu();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());
    const auto imported = editBufferRecords (unit);
    for (const auto& [key, bytes] : exported)
        EXPECT_EQ (imported.at (key), bytes) << "record type " << key.first;
    EXPECT_TRUE (unit.getViolations().empty());
}

// A legacy preset is read (a broken one says so), but it names no amp and
// numbers its parameters the old way, so it ends without amp data and the
// unit is left alone.
TEST_F (FileCommandsTest, PresetFilesThatCannotBeImportedLeaveTheUnitAlone)
{
    // A well-formed preset whose amp id is not in the model table.
    auto unknownAmp = KarvellMk2::seededPreset (2, &ampModels);
    unknownAmp.ampNameAndID.ampId = 4242;
    // A valid data file of the globals type, which the preset import must refuse at load time.
    const std::string globalsText = withDataFileWriter ([] (Veltrinox::IOutputStream& out)
    {
        return DataFile::saveGlobalsFile ({ { 256, 1.0f } }, out);
    });

    struct Case
    {
        const char* name;
        std::string content; // empty: no such file
        const char* error;
    };
    // The same legacy text named .pre is read and then fails on its missing amp, while named .k2p
    // it fails at load. So the extension, in either case, decides how the file is parsed.
    // Missing.k2p has empty content, so no file is written.
    const Case cases[] = {
        { "Old Lead.pre", legacyPresetText (false), "Failed to get amp data for preset" },
        { "Old Lead With Cab.PRE", legacyPresetText (true), "Failed to get amp data for preset" },
        { "Globals.pre", globalsText, "Failed to load preset" },
        { "Garbage.k2p", "no data file at all\n", "Failed to load preset" },
        { "Legacy.k2p", legacyPresetText (false), "Failed to load preset" }, // two segments are not a preset
        { "Unknown Amp.k2p", presetFileText (unknownAmp), "Failed to get amp data for preset" },
        { "Missing.k2p", "", "Failed to load preset" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (! c.content.empty())
            writeFileText (folder.file (c.name), c.content);
        chooseNext (folder.file (c.name));
        commands->importPreset();
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { c.error });
        EXPECT_TRUE (loggedByCommands (c.error));
        // Each refusal comes before any packet is sent, and the service stays idle.
        EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
        EXPECT_EQ (service.getState(), Service::Idle);
        // Cleared so that the next case's log check only sees its own lines.
        log.clear();
    }
}

// --- Failing writes -----------------------------------------------------------------

TEST_F (FileCommandsTest, ReadOnlyPresetFileIsKeptAndTheErrorShown)
{
    const auto file = folder.file ("Preset.k2p");
    writeFileText (file, "the previous preset\n");
    // Mode 0444 makes the existing file read-only, so the export cannot replace it.
    ASSERT_EQ (::chmod (file.c_str(), 0444), 0);
    // The listing taken before the export; comparing it afterwards shows no temporary file or
    // renamed copy stayed behind.
    const auto before = filesIn (folder.path());

    chooseNext (file);
    commands->exportPreset();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { "Failed to overwrite file" });
    EXPECT_TRUE (loggedByCommands ("Failed to overwrite file"));
    // The old content survives the failed overwrite byte for byte.
    EXPECT_EQ (juce::File (file).loadFileAsString(), "the previous preset\n");
    EXPECT_EQ (filesIn (folder.path()), before);
}

// Root ignores permissions, so the full disk is a file-size limit: writes
// past it fail with EFBIG whoever runs the test.
TEST_F (FileCommandsTest, WriteThatRunsOutOfSpaceKeepsThePreviousFile)
{
    struct Case
    {
        const char* name;
        std::function<void (FileCommands&)> command;
        const char* error;
    };
    // One case per writing command, each with the error text it must show and log.
    const Case cases[] = {
        { "Preset.k2p", [] (FileCommands& c) { c.exportPreset(); }, "Failed to save preset" },
        { "Backup.k2u", [] (FileCommands& c) { c.startBackup(); }, "Failed to save archive" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.file (c.name);
        writeFileText (file, "the previous file\n");
        const auto before = filesIn (folder.path());
        chooseNext (file);
        {
            // The limit object lives only in this block, around the command and the wait for the
            // service, so the checks after it run without it.
            FileSizeLimit full (16 * 1024);
            c.command (*commands);
            ASSERT_TRUE (waitUntilIdle());
        }
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { c.error });
        EXPECT_TRUE (loggedByCommands (c.error));
        EXPECT_EQ (juce::File (file).loadFileAsString(), "the previous file\n");
        // Besides the old content surviving, no temporary file from the failed write remains in
        // the folder.
        EXPECT_EQ (filesIn (folder.path()), before); // no temporary left behind
        EXPECT_EQ (service.getState(), Service::Idle);
    }
}

// The panel may go while a backup is still running: from then on the task's
// failure is only logged, it no longer reaches the panel.
TEST_F (FileCommandsTest, CommandsGoneBeforeTheirTaskEndsNoLongerReachThePanel)
{
    const auto file = folder.file ("Backup.k2u");
    writeFileText (file, "the previous bundle\n");
    // A read-only target makes the backup fail only at its end, when the archive is saved, after
    // the unit has been read.
    ASSERT_EQ (::chmod (file.c_str(), 0444), 0);
    chooseNext (file);
    commands->startBackup();
    // The backup must still be running when the commands object is destroyed.
    ASSERT_EQ (service.getState(), Service::BackingUp);
    // Destroys the commands while their task is in flight. The task's failure must then reach only
    // the log, not an error box on the panel.
    commands.reset();

    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (loggedByCommands ("Failed to save archive"));
    EXPECT_TRUE (noErrorBoxes());
    EXPECT_EQ (juce::File (file).loadFileAsString(), "the previous bundle\n");
}

// --- Firmware ------------------------------------------------------------------------

TEST_F (FileCommandsTest, FirmwareFromAFileReachesTheUnitAndTheEditorComesBack)
{
    // A 5000-byte image from seed 11, stored in the file in its bit-reversed form.
    const auto image = randomImage (5000, 11);
    const auto file = folder.file ("DSP Firmware.ldr");
    writeFileBytes (file, asBytes (firmwareFileForm (image)));
    // With DSP version 4.1.0 the connection ends in the state that requires an update.
    unit.setVersions (KarvellMk2::seededSystemVersion, { 4, 1, 0 }); // too old: the editor asks for an update
    connect();
    ASSERT_EQ (service.getState(), Service::FirmwareUpdateRequired);

    // The simulated unit expects an image of this size and reports the seeded DSP version once it
    // restarts.
    unit.restartAfterFirmware (image.size(), KarvellMk2::seededDspVersion);
    chooseNext (file);
    questionAnswer = 0; // a copy of the unit the history could not keep: update anyway
    // Item 6 is Update Firmware from File, as the menu test lists it.
    menuAnswer = 6;
    commands->showMenu();
    completeFirmwareRestart();

    // The unit received the original image, so the commands undid the file's bit reversal.
    EXPECT_EQ (unit.getFirmware(), image);
    EXPECT_EQ (service.getState(), Service::Idle);
    Veltrinox::UnitVersionInfo versions;
    ASSERT_TRUE (service.getVersionInfo (versions));
    // The middle version component is enough to tell the seeded DSP version from the old 4.1.0.
    EXPECT_EQ (versions.dspVersion[1], KarvellMk2::seededDspVersion[1]);
    EXPECT_TRUE (noErrorBoxes());
    EXPECT_TRUE (unit.getViolations().empty());
}

TEST_F (FileCommandsTest, BuiltInFirmwareIsSentOnlyWhenTheBuildSuppliedOne)
{
    // None built in: nothing is made up and nothing is sent.
    panel->builtInFirmware.clear();
    // Choosing item 5 with an empty builtInFirmware yields one load error, and no firmware
    // transfer starts.
    menuAnswer = 5;
    commands->showMenu();
    EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { "Failed to load firmware" });
    EXPECT_TRUE (loggedByCommands ("Failed to load firmware"));
    EXPECT_FALSE (unit.firmwareStarted());
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    EXPECT_EQ (service.getState(), Service::Idle);

    // A supplied image (in its file form) goes out byte for byte.
    const auto image = randomImage (3000, 5);
    // The built-in image is stored in file form too, and the repeated showMenu call reuses item 5.
    panel->builtInFirmware = firmwareFileForm (image);
    unit.restartAfterFirmware (image.size(), KarvellMk2::seededDspVersion);
    questionAnswer = 0; // a copy of the unit the history could not keep: update anyway
    commands->showMenu();
    completeFirmwareRestart();
    EXPECT_EQ (unit.getFirmware(), image);
    EXPECT_EQ (service.getState(), Service::Idle);
    EXPECT_TRUE (noErrorBoxes());
}

// Nothing goes to the unit before the file has been checked: a regular file
// of 1 byte to 4 MB that reads as an image. Each refusal says why.
TEST_F (FileCommandsTest, FirmwareFilesThatHoldNoImageAreRefused)
{
    // A zero-length file and one of 4 × 1024 × 1024 + 1 = 4194305 bytes, one over the largest
    // image allowed.
    writeFileBytes (folder.file ("empty.ldr"), {});
    writeFileBytes (folder.file ("huge.ldr"), std::vector<unsigned char> (4 * 1024 * 1024 + 1, 0x5A));
    // A named pipe. Opening a FIFO for reading blocks until a writer appears, so only a check made
    // before opening keeps the command fast.
    ASSERT_EQ (::mkfifo (folder.file ("pipe.ldr").c_str(), 0600), 0);
    struct Case
    {
        const char* name;
        std::string error;
    };
    const Case cases[] {
        { "empty.ldr", "The firmware file 'empty.ldr' is empty" },
        { "huge.ldr", "The firmware file 'huge.ldr' is too large (4194305 bytes; a firmware image is at most 4194304 bytes)" },
        { "missing.ldr", "Failed to load firmware" },
        { "pipe.ldr", "Cannot open '" + folder.file ("pipe.ldr") + "': it is a named pipe (FIFO), not a file" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        chooseNext (folder.file (c.name));
        const auto start = std::chrono::steady_clock::now();
        commands->updateFirmware (true);
        // Each refusal must come within two seconds, which fails if the pipe was opened and
        // blocked.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { juce::String (c.error) });
        // No confirmation is asked before a refusal.
        EXPECT_TRUE (confirmations.empty());
        EXPECT_FALSE (unit.firmwareStarted());
        EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
        EXPECT_EQ (service.getState(), Service::Idle);
    }
}

// A good file is asked about by name and size; declined, nothing is sent.
TEST_F (FileCommandsTest, AGoodFirmwareFileIsAskedAboutByNameAndSize)
{
    // 128000 bytes shows as 125 KB in the question (128000 / 1024 = 125).
    const auto image = randomImage (128000, 7);
    writeFileBytes (folder.file ("dsp.ldr"), asBytes (firmwareFileForm (image)));
    // Declining the question must leave the unit untouched and log the cancel.
    confirmAnswer = false;
    chooseNext (folder.file ("dsp.ldr"));
    commands->updateFirmware (true);
    ASSERT_EQ (confirmations.size(), 1u);
    EXPECT_EQ (confirmations[0].message, "Send firmware 'dsp.ldr' (125 KB) to the unit?");
    EXPECT_EQ (confirmations[0].okText, "Send");
    EXPECT_TRUE (noErrorBoxes());
    EXPECT_FALSE (unit.firmwareStarted());
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    EXPECT_TRUE (log.contains ("INFO: Update Firmware: Cancel"));
}

// Paths named from outside (the command line, a second start) and chosen in
// a dialog: a named pipe or a device is refused at once, before anything
// opens it and so without holding the window.
TEST_F (FileCommandsTest, PathsThatAreNoFileAreRefusedBeforeTheyAreOpened)
{
    const std::string fifo = folder.file ("pipe.k2p");
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    // Both error texts carry the path as given, and the pipe text names the path's kind.
    const std::string pipeText = "Cannot open '" + fifo + "': it is a named pipe (FIFO), not a file";
    const std::string deviceText = "Cannot open '/dev/zero': it is a device, not a file";
    struct Case
    {
        const char* what;
        std::string expected;
        std::function<void()> command;
    };
    // Paths handed over directly, with confirmation asked, and the same path chosen in three
    // dialogs. All of them must be refused before the question.
    const Case cases[] {
        { "restore handed over", pipeText, [&] { commands->restoreFromFile (juce::File (fifo), true); } },
        { "import handed over", pipeText, [&] { commands->importPresetFromFile (juce::File (fifo), true); } },
        { "device handed over", deviceText, [&] { commands->importPresetFromFile (juce::File ("/dev/zero"), true); } },
        { "restore dialog", pipeText, [&] { chooseNext (fifo); commands->startRestore(); } },
        { "import dialog", pipeText, [&] { chooseNext (fifo); commands->importPreset(); } },
        { "cabinet dialog", pipeText, [&] { chooseNext (fifo); commands->replacePresetCabinet(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto start = std::chrono::steady_clock::now();
        c.command();
        // Each refusal must come within two seconds; reading /dev/zero or opening the pipe would
        // take longer or block.
        EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (2));
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { juce::String (c.expected) });
        EXPECT_TRUE (confirmations.empty());
    }
    // Checked once after all six cases: none of them sent anything.
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
}

// --- Amps and cabinets ------------------------------------------------------------------

TEST_F (FileCommandsTest, NinthAmpOfTheSecondSlotsSubMenuGoesToSlotOne)
{
    // The test checks below that id 265 sits in the second sub-menu at position 8, showing model
    // index 8.
    menuAnswer = 265;
    commands->showAmpSlotMenu();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());

    // The menu: three sub-menus named after the slots' amps, 26 models each.
    ASSERT_EQ (menus.size(), 1u);
    // The menu is recorded flat: top-level entries have an empty parent, and each model names its
    // sub-menu in parent.
    const auto& items = menus[0];
    std::vector<juce::String> subMenus;
    for (const auto& item : items)
        if (item.parent.isEmpty())
            subMenus.push_back (item.text);
    ASSERT_EQ (subMenus.size(), 3u);
    const OfferedItem* chosen = nullptr;
    for (const auto& item : items)
        if (item.id == 265)
            chosen = &item;
    ASSERT_NE (chosen, nullptr);
    EXPECT_EQ (chosen->parent, subMenus[1]);
    EXPECT_EQ (chosen->position, 8);
    EXPECT_EQ (chosen->text, juce::String (ampModels.displayName (8)));

    const auto* model = ampModels.findByIndex (8);
    ASSERT_NE (model, nullptr);
    Data::AmpNameAndID written;
    // The chosen model lands in unit place 5, and the service then reports it as the name of slot
    // 1.
    Data::decodeAmpNameAndId (unit.getRecord (SegmentType::AmpNameAndID, 5).data(), written);
    EXPECT_EQ (written, model->ampNameAndID);
    std::vector<uint8_t> ampData (Data::ampDataSize);
    ASSERT_TRUE (Data::encodeAmpData (model->ampData, ampData.data()).ok);
    EXPECT_EQ (unit.getRecord (SegmentType::AmpData, 5), ampData);
    EXPECT_EQ (service.getAmpSlotName (1), model->ampNameAndID.ampName);
}

TEST_F (FileCommandsTest, SlotMenusAreTitledAfterTheSlotsAndTheModelMenuListsEveryAmp)
{
    // Answering 0 dismisses each menu, so all three are only recorded, in call order, and nothing
    // is sent.
    menuAnswer = 0;
    commands->showAmpSlotMenu();
    commands->showCabSlotMenu();
    commands->showAmpModelMenu();
    ASSERT_EQ (menus.size(), 3u);

    std::vector<juce::String> ampTitles, cabTexts;
    std::map<juce::String, int> modelsPerSubMenu;
    for (const auto& item : menus[0])
    {
        if (item.parent.isEmpty())
            ampTitles.push_back (item.text);
        else
            ++modelsPerSubMenu[item.parent];
    }
    for (const auto& item : menus[1])
        cabTexts.push_back (item.text);
    for (int s = 0; s < 3; ++s)
    {
        // Amp sub-menus and cabinet items are titled after the slot's current name, cabinet items
        // with a trailing ellipsis. Cabinet ids run 1-3 and each amp sub-menu holds all 26 models.
        EXPECT_EQ (ampTitles.at ((size_t) s), "Replace '" + juce::String (service.getAmpSlotName (s)) + "'");
        EXPECT_EQ (modelsPerSubMenu[ampTitles.at ((size_t) s)], 26);
        EXPECT_EQ (cabTexts.at ((size_t) s), "Replace '" + juce::String (service.getCabSlotName (s)) + "'...");
        EXPECT_EQ (menus[1].at ((size_t) s).id, s + 1);
    }
    ASSERT_EQ (menus[2].size(), 26u);
    for (int p = 0; p < 26; ++p)
    {
        // Model menu ids are the model index plus one: id 1 is model 0 and id 26 is model 25.
        EXPECT_EQ (menus[2][(size_t) p].id, p + 1);
        EXPECT_EQ (menus[2][(size_t) p].text, juce::String (ampModels.displayName (p)));
    }
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);

    // The model menu sends the chosen model to the preset being edited.
    menuAnswer = 3;
    commands->showAmpModelMenu();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_EQ (service.getPresetAmpName(), ampModels.findByIndex (2)->ampNameAndID.ampName);
    Data::AmpNameAndID written;
    Data::decodeAmpNameAndId (unit.getRecord (SegmentType::AmpNameAndID, 0).data(), written);
    EXPECT_EQ (written, ampModels.findByIndex (2)->ampNameAndID);
}

TEST_F (FileCommandsTest, CabinetFilesGoToTheUnitNamedAfterTheFile)
{
    DataFile::CabinetFileData stored;
    for (size_t i = 0; i < stored.samples.size(); ++i)
        stored.samples[i] = (float) std::sin (0.05 * (double) i) * (float) std::exp (-(double) (i % 1024) / 100.0);
    stored.name = "Saved Name";
    writeFileText (folder.file ("Stored.cab"), withDataFileWriter ([&] (Veltrinox::IOutputStream& out)
    {
        return DataFile::saveCabinetFile (stored, out);
    }));

    struct Case
    {
        std::string path;
        int slotMenuItem;  // 0: the preset's own cabinet (the name box)
        int unitIndex;
        std::string name;  // as the unit keeps it
        bool fromAudio;
    };
    // The first name keeps only the file stem's first 15 characters, trailing space included. Slot
    // items 2 and 3 write to places 5 and 6. The .cab file's name comes from its content, not from
    // the file name.
    const Case cases[] = {
        { makeWav ("Greenback 4x12 Celestion.wav", "-r 44100 -c 2 -b 16"), 0, 0, "Greenback 4x12 ", true },
        { makeWav ("Room Mic.aiff", "-r 48000 -c 1 -b 24"), 2, 5, "Room Mic", true },
        { folder.file ("Stored.cab"), 3, 6, "Saved Name", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.path);
        // For the .cab case the stored samples are expected unchanged; audio files are run through
        // the importer on their own to get the expected data.
        Data::CabSamples expected = stored.samples;
        if (c.fromAudio)
        {
            ASSERT_TRUE (Veltrinox::UserCabinetImporter::importImpulseFile (c.path, expected).ok);
        }

        chooseNext (c.path);
        if (c.slotMenuItem == 0)
            commands->replacePresetCabinet();
        else
        {
            menuAnswer = c.slotMenuItem;
            commands->showCabSlotMenu();
        }
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_TRUE (noErrorBoxes());
        EXPECT_EQ (Data::decodeCabName (unit.getRecord (SegmentType::CabName, c.unitIndex).data()), c.name);
        // The cabinet data must equal the expected samples in the unit's 4-byte encoding.
        EXPECT_EQ (unit.getRecord (SegmentType::CabData, c.unitIndex), encodedSamples (expected));
        ASSERT_FALSE (fileRequests.empty());
        // Every cabinet route, the name box and the slot menu, asks with the same title and
        // patterns.
        EXPECT_EQ (fileRequests.back().title, "Import Cabinet");
        EXPECT_EQ (fileRequests.back().patterns, "*.wav;*.aif;*.aiff;*.cab");
    }
    // After all three cases, the preset's cabinet name and slot 1's name come from the first two
    // imports.
    EXPECT_EQ (service.getPresetCabName(), "Greenback 4x12 ");
    EXPECT_EQ (service.getCabSlotName (1), "Room Mic");
}

TEST_F (FileCommandsTest, CabinetFilesThatCannotBeReadShowTheirErrorUnlogged)
{
    // A file that is not real audio, and a cabinet file with a header and nothing after it.
    writeFileText (folder.file ("noise.wav"), "RIFF but not really\n");
    writeFileText (folder.file ("broken.cab"), "# File Type: User Cabinet data, Index = 0\n");
    const std::pair<const char*, const char*> cases[] = {
        { "noise.wav", "Failed to import cabinet" },
        { "broken.cab", "Failed to load cabinet" },
        { "missing.cab", "Failed to load cabinet" },
    };
    for (const auto& [name, error] : cases)
    {
        SCOPED_TRACE (name);
        chooseNext (folder.file (name));
        commands->replacePresetCabinet();
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { error });
        // Unlike most failures, cabinet read errors are shown but never written to the log by the
        // commands.
        EXPECT_FALSE (loggedByCommands (error));
        EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    }
}

// --- The menu button's menu ---------------------------------------------------------

TEST_F (FileCommandsTest, MenuEnablesItsItemsByTheServiceState)
{
    // The default build has no firmware image: "Update Firmware" is not offered, only the file command.
    // "History…" reads and exports with or without a unit: always enabled.
    const juce::String texts[] = { "Backup", "Restore", juce::String (juce::CharPointer_UTF8 ("History\xe2\x80\xa6")),
                                   "Export Preset", "Import Preset", "Update Firmware from File" };
    // Ids of the six file items, in menu order, paired with the texts above.
    const int ids[] = { 1, 2, 10, 3, 4, 6 };
    auto offered = [&]
    {
        menus.clear();
        commands->showMenu();
        std::vector<bool> enabled;
        EXPECT_EQ (menus.size(), 1u);
        // Undo and Redo lead the menu; the file items follow them.
        const auto& items = menus.back();
        EXPECT_TRUE (items.size() > 3 && items[0].text.startsWith ("Undo") && items[1].text.startsWith ("Redo"));
        // Then "Compare" (off: nothing is edited here).
        EXPECT_EQ (items[2].text, "Compare");
        EXPECT_FALSE (items[2].enabled);
        size_t first = 0;
        // Finds where the file items start, after Undo, Redo and Compare; each one must then
        // follow in this order.
        while (first < items.size() && items[first].text != texts[0])
            ++first;
        EXPECT_GE (first, 3u);
        for (size_t i = 0; i < std::size (texts); ++i)
        {
            EXPECT_EQ (items.at (first + i).id, ids[i]);
            EXPECT_EQ (items.at (first + i).text, texts[i]);
            enabled.push_back (items.at (first + i).enabled);
        }
        for (const auto& item : menus.back())
            EXPECT_NE (item.text, "Update Firmware");
        return enabled;
    };
    // History stays enabled in every state. A failed service or one that needs an update offers
    // only History and the firmware file.
    const std::vector<bool> all (6, true), none { false, false, true, false, false, false },
        firmwareOnly { false, false, true, false, false, true };

    EXPECT_EQ (offered(), all) << "Idle";

    unit.setSilent (true); // the backup now waits for replies
    // With a silent unit the backup stays in progress, so the menu can be read in that state. The
    // empty callback discards the archive.
    ASSERT_TRUE (service.backup ({}, [] (const Data::KarvellMk2Archive&) {}).ok);
    ASSERT_EQ (service.getState(), Service::BackingUp);
    EXPECT_EQ (offered(), none) << "BackingUp";
    ASSERT_TRUE (waitUntilIdle());
    unit.setSilent (false);
    // When the request times out, the service ends in Failed, not Idle.
    ASSERT_EQ (service.getState(), Service::Failed);
    EXPECT_EQ (offered(), firmwareOnly) << "Failed";

    unit.setVersions (KarvellMk2::seededSystemVersion, { 4, 1, 0 });
    connect();
    ASSERT_EQ (service.getState(), Service::FirmwareUpdateRequired);
    EXPECT_EQ (offered(), firmwareOnly) << "FirmwareUpdateRequired";

    // After a disconnect, only History is enabled.
    service.disconnect();
    ASSERT_EQ (service.getState(), Service::NotConnected);
    EXPECT_EQ (offered(), none) << "NotConnected";
    EXPECT_TRUE (noErrorBoxes());
}

// --- Dialogs and the last directory -------------------------------------------------

TEST_F (FileCommandsTest, EachCommandAsksWithItsDialogAndAClosedDialogDoesNothing)
{
    const auto folderPath = juce::File (folder.path().string());
    settings->setValue ("lastDirectory", folderPath.getFullPathName());
    struct Case
    {
        std::function<void()> command;
        bool save;
        const char* title;
        const char* patterns;
        juce::File initial;
    };
    // Item 1 opens the file dialog for the first cabinet slot.
    menuAnswer = 1; // the cabinet slot menu's first slot
    // Save dialogs and the firmware dialog propose a file name inside the last folder; the other
    // open dialogs start at the folder itself. No chosen file is queued, so every dialog closes
    // without a result.
    const Case cases[] = {
        { [&] { commands->startBackup(); }, true, "Save Backup Bundle", "*.k2u", folderPath.getChildFile ("Backup.k2u") },
        { [&] { commands->startRestore(); }, false, "Restore Backup Bundle", "*.k2u", folderPath },
        { [&] { commands->exportPreset(); }, true, "Export Preset", "*.k2p", folderPath.getChildFile ("Preset.k2p") },
        { [&] { commands->importPreset(); }, false, "Import Preset", "*.k2p;*.pre", folderPath },
        { [&] { commands->updateFirmware (true); }, false, "Select Firmware", "*.ldr", folderPath.getChildFile ("DSP Firmware.ldr") },
        { [&] { commands->replacePresetCabinet(); }, false, "Import Cabinet", "*.wav;*.aif;*.aiff;*.cab", folderPath },
        { [&] { commands->showCabSlotMenu(); }, false, "Import Cabinet", "*.wav;*.aif;*.aiff;*.cab", folderPath },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        fileRequests.clear();
        c.command();
        ASSERT_EQ (fileRequests.size(), 1u);
        EXPECT_EQ (fileRequests[0].save, c.save);
        EXPECT_EQ (fileRequests[0].title, c.title);
        EXPECT_EQ (fileRequests[0].patterns, c.patterns);
        EXPECT_EQ (fileRequests[0].initial, c.initial);
        EXPECT_TRUE (noErrorBoxes());
        // A closed dialog leaves the service idle and shows no error.
        EXPECT_EQ (service.getState(), Service::Idle);
    }
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    // Closing the dialogs does not change the stored folder.
    EXPECT_EQ (settings->getValue ("lastDirectory"), folderPath.getFullPathName());
}

TEST_F (FileCommandsTest, LastDirectoryFallsBackToDocumentsAndFilesCountAsTheirFolder)
{
    const auto documents = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    const auto base = juce::File (folder.path().string());
    const auto deleted = base.getChildFile ("gone");
    ASSERT_TRUE (deleted.createDirectory().wasOk());
    ASSERT_TRUE (deleted.deleteRecursively());
    const auto aFile = base.getChildFile ("notes.txt");
    ASSERT_TRUE (aFile.replaceWithText ("x"));

    struct Case
    {
        const char* what;
        std::optional<juce::String> stored; // none: never set
        juce::File lastDirectory;
        juce::File initialBackup;
    };
    // A missing, empty, deleted or relative setting yields a default File and a Documents
    // fallback. A stored file counts as its folder.
    const Case cases[] = {
        { "never set", std::nullopt, {}, documents.getChildFile ("Backup.k2u") },
        { "empty", juce::String(), {}, documents.getChildFile ("Backup.k2u") },
        { "a folder", base.getFullPathName(), base, base.getChildFile ("Backup.k2u") },
        { "a deleted folder", deleted.getFullPathName(), {}, documents.getChildFile ("Backup.k2u") },
        { "a file", aFile.getFullPathName(), base, base.getChildFile ("Backup.k2u") },
        { "a relative path", juce::String ("some/folder"), {}, documents.getChildFile ("Backup.k2u") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.stored)
            settings->setValue ("lastDirectory", *c.stored);
        else
            settings->removeValue ("lastDirectory");
        EXPECT_EQ (commands->getLastDirectory(), c.lastDirectory);
        // initialFileFor adds the proposed name to whichever folder was resolved, and the backup
        // dialog must open at exactly that file.
        EXPECT_EQ (commands->initialFileFor ("Backup.k2u"), c.initialBackup);
        fileRequests.clear();
        commands->startBackup();
        ASSERT_EQ (fileRequests.size(), 1u);
        EXPECT_EQ (fileRequests[0].initial, c.initialBackup);
    }
    settings->setValue ("lastDirectory", base.getFullPathName());
    // With an empty name, initialFileFor returns the folder itself.
    EXPECT_EQ (commands->initialFileFor (""), base);

    // What is stored: the folder of whatever was chosen, even a file not yet written.
    const std::pair<juce::File, juce::String> chosen[] = {
        { base.getChildFile ("new.k2u"), base.getFullPathName() },
        { aFile, base.getFullPathName() },
        { base, base.getFullPathName() },
        { juce::File(), juce::String() },
    };
    for (const auto& [file, stored] : chosen)
    {
        commands->setLastDirectory (file);
        EXPECT_EQ (settings->getValue ("lastDirectory"), stored) << file.getFullPathName();
    }
}

TEST_F (FileCommandsTest, AfterARestoreFromAnotherFolderTheNextExportStartsThere)
{
    const auto elsewhere = juce::File (folder.path().string()).getChildFile ("elsewhere");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());
    const auto bundle = writeSeededBundle (elsewhere.getChildFile ("Saved.k2u").getFullPathName().toStdString());
    settings->setValue ("lastDirectory", juce::String (folder.path().string()));

    chooseNext (bundle);
    commands->startRestore();
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (noErrorBoxes());
    // The restore dialog still started at the previous folder.
    EXPECT_EQ (fileRequests.back().initial, juce::File (folder.path().string()));

    commands->exportPreset(); // the dialog is closed
    // With no file queued, the export dialog closes; it must propose Preset.k2p in the folder the
    // restore came from.
    EXPECT_EQ (fileRequests.back().initial, elsewhere.getChildFile ("Preset.k2p"));
}

// --- Unsaved edits --------------------------------------------------------------------

// An import replaces the edited preset, a restore overwrites its place: with
// unsaved edits the player is asked first, and Cancel sends nothing.
TEST_F (FileCommandsTest, ImportAndRestoreAskAboutUnsavedEditsFirst)
{
    const auto bundle = writeSeededBundle (folder.file ("Edited.k2u"));
    const auto presetFile = folder.file ("Edited.k2p");
    writeFileText (presetFile, presetFileText (KarvellMk2::seededPreset (6, &ampModels)));

    struct Case
    {
        const char* name;
        std::function<void()> command;
        juce::String question;
        juce::StringArray buttons;
        int goOn; // the answer that lets the command go on
    };
    const Case cases[] = {
        { "import", [&] { commands->importPresetFromFile (juce::File (presetFile), false); }, "Save changes to Preset 1?",
          { "Save", "Discard", "Cancel" }, 1 },
        { "restore", [&] { commands->restoreFromFile (juce::File (bundle), false); }, "Discard unsaved changes to Preset 1?",
          { "Discard", "Cancel" }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // An edit made through the service marks the preset modified, so the command has to ask
        // before replacing it.
        ASSERT_TRUE (service.setParameterValue (KarvellMk2::AmpLevel, { KarvellMk2::ValueType::Float, 2.0 }).ok);
        ASSERT_TRUE (waitUntilIdle());
        ASSERT_TRUE (service.isModified());
        // Cleared so that only packets sent by the command are counted.
        unit.clearReceivedPackets();

        questions.clear();
        // Cancel is the last button in both questions.
        questionAnswer = c.buttons.size() - 1; // Cancel
        c.command();
        ASSERT_EQ (questions.size(), 1u);
        EXPECT_EQ (questions[0].message, c.question);
        EXPECT_EQ (questions[0].buttons, c.buttons);
        ASSERT_TRUE (waitUntilIdle());
        // After Cancel, nothing reaches the unit and the edit is still marked unsaved.
        EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
        EXPECT_TRUE (service.isModified());

        // Discard is button 1 in the import's question and button 0 in the restore's.
        questionAnswer = c.goOn;
        c.command();
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_GT (unit.getReceivedPacketCount(), 0u); // the command went on
        EXPECT_TRUE (noErrorBoxes());
    }

    // Nothing edited: nothing asked.
    questions.clear();
    // Once the import has replaced the edits, nothing is modified, so no question may appear.
    commands->importPresetFromFile (juce::File (presetFile), false);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (questions.empty());
}

// The bar of a bulk task starts empty, not where the last one ended (the
// service's reports end at 1.0, checked with the service).
TEST_F (FileCommandsTest, ProgressBarOfEachBulkTaskStartsEmpty)
{
    // A first backup runs to its end (its last report is a full bar).
    chooseNext (folder.file ("First.k2u"));
    // Runs to completion, so the overlay's last value is a full bar.
    commands->startBackup();
    ASSERT_TRUE (waitUntilIdle());
    ASSERT_TRUE (noErrorBoxes());

    // The next one, on a unit that does not answer yet: its bar shows empty.
    OverlayProbe probe (*panel);
    unit.setSilent (true);
    chooseNext (folder.file ("Second.k2u"));
    commands->startBackup();
    ASSERT_TRUE (pumpUntil ([&] { return probe.barShown(); }));
    // The first value shown must be 0.0, not the 1.0 left by the previous backup.
    EXPECT_EQ (probe.firstProgressSeen, 0.0);
    ASSERT_TRUE (waitUntilIdle()); // the request times out
    unit.setSilent (false);
    // The timeout leaves an error box, which is taken so that it does not affect later checks.
    takeErrorBoxesNow();
}

// --- Files given from outside -------------------------------------------------------

TEST_F (FileCommandsTest, FilesFromOutsideAreSentOnlyWhenTheUserConfirms)
{
    const auto bundle = writeSeededBundle (folder.file ("From Outside.k2u"));
    const auto presetFile = folder.file ("From Outside.k2p");
    const auto preset = KarvellMk2::seededPreset (6, &ampModels);
    writeFileText (presetFile, presetFileText (preset));

    struct Case
    {
        std::function<void()> command;
        const char* title;
        const char* okText;
        std::string path;
        SegmentType changed; // a record the command writes
        int index;
    };
    // Restore is expected to change the globals record and import to change place 0, so each case
    // has a record that must differ after it is accepted.
    const Case cases[] = {
        { [&] { commands->restoreFromFile (juce::File (bundle), true); }, "Restore Backup", "Restore", bundle, SegmentType::Globals, 0 },
        { [&] { commands->importPresetFromFile (juce::File (presetFile), true); }, "Import Preset", "Import", presetFile, SegmentType::Preset, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.title);
        const auto before = unit.getRecord (c.changed, c.index);

        // A declined confirmation must send nothing; the message must name the path and warn that
        // it overwrites.
        confirmAnswer = false;
        confirmations.clear();
        c.command();
        ASSERT_EQ (confirmations.size(), 1u);
        EXPECT_EQ (confirmations[0].title, c.title);
        EXPECT_EQ (confirmations[0].okText, c.okText);
        EXPECT_TRUE (confirmations[0].message.contains (juce::String (c.path))) << confirmations[0].message;
        EXPECT_TRUE (confirmations[0].message.contains ("overwrites")) << confirmations[0].message;
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_EQ (unit.getReceivedPacketCount(), 0u);

        // Accepted, the same call must go through and change the record.
        confirmAnswer = true;
        c.command();
        ASSERT_TRUE (waitUntilIdle());
        EXPECT_TRUE (noErrorBoxes());
        EXPECT_EQ (service.getState(), Service::Idle);
        EXPECT_NE (unit.getRecord (c.changed, c.index), before);
        unit.clearReceivedPackets();
    }
    // Without asking, the file goes straight to the unit.
    confirmations.clear();
    // Passing false skips the confirmation and sends at once.
    commands->importPresetFromFile (juce::File (presetFile), false);
    ASSERT_TRUE (waitUntilIdle());
    EXPECT_TRUE (confirmations.empty());
    EXPECT_GT (unit.getReceivedPacketCount(), 0u);
}

// The real question is a modal alert window; answering it as a person would.
TEST_F (FileCommandsTest, TheRealConfirmationIsAModalAlertWithTheCommandsButtons)
{
    const auto bundle = writeSeededBundle (folder.file ("Asked.k2u"));
    // A second commands object on the same panel, service and models. The test answers its
    // confirmation by clicking buttons in the alert window.
    FileCommands real (*panel, settings.get(), service, ampModels);

    struct Answerer : juce::Timer
    {
        juce::String title, button;
        juce::StringArray buttonsSeen;
        juce::String messageSeen;
        // Polls for alert windows with the expected title, notes their buttons and message, clicks
        // the named button and stops, so each box is answered only once.
        void timerCallback() override
        {
            for (auto* alert : alertWindows (title))
            {
                for (auto* child : alert->getChildren())
                    if (auto* b = dynamic_cast<juce::Button*> (child))
                        buttonsSeen.add (b->getButtonText());
                messageSeen = alert->getDescription();
                for (auto* child : alert->getChildren())
                    if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getButtonText() == button)
                        b->triggerClick();
                stopTimer();
            }
        }
    };

    for (const char* answer : { "Cancel", "Restore" })
    {
        SCOPED_TRACE (answer);
        unit.clearReceivedPackets();
        Answerer answerer;
        answerer.title = "Restore Backup";
        answerer.button = answer;
        answerer.startTimer (10);
        // While the box waits, its modal loop keeps timers running, which is how the answerer's
        // callback can click it.
        real.restoreFromFile (juce::File (bundle), true); // returns when the box is answered
        EXPECT_TRUE (answerer.buttonsSeen.contains ("Restore"));
        EXPECT_TRUE (answerer.buttonsSeen.contains ("Cancel"));
        EXPECT_TRUE (answerer.messageSeen.contains (juce::String (bundle)));
        ASSERT_TRUE (waitUntilIdle());
        // Cancel must send nothing; Restore must send packets.
        if (juce::String (answer) == "Cancel")
            EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
        else
            EXPECT_GT (unit.getReceivedPacketCount(), 0u);
    }
}

// --- Refusals ------------------------------------------------------------------------

TEST_F (FileCommandsTest, RefusedStartsShowTheirTexts)
{
    const auto bundle = writeSeededBundle (folder.file ("Refused.k2u"));
    const auto presetFile = folder.file ("Refused.k2p");
    writeFileText (presetFile, presetFileText (KarvellMk2::seededPreset (3, &ampModels)));
    const auto firmware = folder.file ("Refused.ldr");
    writeFileBytes (firmware, asBytes (randomImage (100, 3)));
    const auto wav = makeWav ("Refused.wav", "-r 48000 -c 1 -b 16");
    // With the service disconnected, every command is refused when it tries to start.
    service.disconnect();

    struct Case
    {
        const char* text;
        bool logged;
        std::string file;
        int menuItem;
        std::function<void()> command;
    };
    // The file and dialog commands log their refusal. The amp and cabinet sends only show it. An
    // empty file means no dialog answer is queued.
    const Case cases[] = {
        { "Failed to start backup", true, folder.file ("New.k2u"), 0, [&] { commands->startBackup(); } },
        { "Failed to start restore", true, bundle, 0, [&] { commands->startRestore(); } },
        { "Failed to export preset", true, folder.file ("New.k2p"), 0, [&] { commands->exportPreset(); } },
        { "Failed to import preset", true, presetFile, 0, [&] { commands->importPreset(); } },
        { "Failed to start firmware update", true, firmware, 0, [&] { commands->updateFirmware (true); } },
        { "Failed to send amp", false, "", 265, [&] { commands->showAmpSlotMenu(); } },
        { "Failed to send amp", false, "", 4, [&] { commands->showAmpModelMenu(); } },
        { "Failed to send cab", false, wav, 1, [&] { commands->showCabSlotMenu(); } },
        { "Failed to send cabinet", false, wav, 0, [&] { commands->replacePresetCabinet(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        log.clear();
        if (! c.file.empty())
            chooseNext (c.file);
        menuAnswer = c.menuItem;
        c.command();
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { c.text });
        EXPECT_EQ (loggedByCommands (c.text), c.logged);
    }
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
    // The refused backup must not create its target file.
    EXPECT_FALSE (std::filesystem::exists (folder.file ("New.k2u")));
}

TEST_F (FileCommandsTest, AmpPositionWithoutAModelShowsTheLoadError)
{
    // An empty model table, so every menu position lacks a model.
    const KarvellMk2::AmpModelTable noModels;
    FileCommands withoutModels (*panel, settings.get(), service, noModels);
    // Id 1 in the model menu and id 265 in the slot menu both find no model; each shows and logs
    // the load error, and nothing is sent.
    for (int item : { 1, 265 })
    {
        menuAnswer = item;
        if (item == 1)
            withoutModels.showAmpModelMenu();
        else
            withoutModels.showAmpSlotMenu();
        EXPECT_EQ (takeErrorBoxes(), std::vector<juce::String> { "Failed to load amp" }) << item;
        EXPECT_TRUE (loggedByCommands ("Failed to load amp"));
    }
    EXPECT_EQ (unit.getReceivedPacketCount(), 0u);
}

} // namespace CommandsTest
