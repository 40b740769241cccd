/*
 * Tests saving and loading backup bundles, which are zip files holding version info, a firmware
 * image, preset entries, globals and optional amp model entries. Helpers build a fixed archive,
 * compare presets without the fields preset files leave out, and build zips with Python or a
 * stream that fails. The output is checked with Info-ZIP and Python's zipfile. Loading is also
 * checked on bundles from other tools, on failed saves that must keep the old file, and on
 * reported write errors. Hostile bundles are loaded in a child process under time and memory
 * limits, and user amp models are checked round trip. Warnings are checked through captured log
 * lines.
 */
#include "ChildProcessProbe.h"
#include "PresetRecords.h"
#include "Support/ExternalTools.h"
#include "Support/LogCapture.h"
#include "Catalogue/EmbeddedAmpModels.h"
#include "Files/BackupArchive.h"
#include "Protocol/VeltrinoxDataFile.h"
#include "Protocol/VeltrinoxStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <set>
#include <sstream>

#include <sys/resource.h>

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;

namespace
{
    // Builds a distinct preset for each seed. The seed changes parameters 2 and 65, the cab data
    // and the names, while parameter 194 is fixed. The cab data is a decaying sine whose decay
    // restarts every 1024 samples.
    FullKarvellMk2Preset makePreset (int seed)
    {
        FullKarvellMk2Preset p;
        p.preset[2] = 0.25f * (float) seed;
        p.preset[65] = -70.0f + (float) seed;
        p.preset[194] = 0.375f;
        for (size_t i = 0; i < p.cabData.size(); ++i)
            p.cabData[i] = std::sin (0.01f * (float) (i + (size_t) seed)) * std::exp (-(float) (i % 1024) / 200.0f);
        p.cabName = "Cab " + std::to_string (seed);
        // A built-in model's id: the bundle holds the preset entry alone.
        p.ampNameAndID = { KarvellMk2::ampModelPositions[(size_t) (seed % KarvellMk2::numAmpModels)].ampId, "Amp " + std::to_string (seed) };
        return p;
    }

    // Builds an archive with every part filled: version info, a random firmware image, seven
    // presets and three globals.
    KarvellMk2Archive makeFullArchive()
    {
        KarvellMk2Archive a;
        UnitVersionInfo v;
        const uint8_t system[4] = { 1, 2, 3, 4 }, dsp[4] = { 5, 6, 7, 8 };
        std::copy (system, system + 4, v.systemVersion);
        std::copy (dsp, dsp + 4, v.dspVersion);
        // The fourth version bytes and reportedType are set but not kept by a bundle, which the
        // round trip test shows by reading back 0 and -1.
        v.reportedType = 2;
        a.versionInfo = v;

        // A fixed seed of 7 keeps the 128032-byte image the same on every run.
        std::mt19937 random (7);
        std::vector<uint8_t> image (128032);
        for (auto& b : image)
            b = (uint8_t) random();
        a.firmwareImage = image;

        // Presets 0-5 plus -3 show that a negative number survives in entry names and headers.
        // Each gets seed number + 10.
        for (int number : { 0, 1, 2, 3, 4, 5, -3 })
            a.presets.emplace_back (number, makePreset (number + 10));

        a.globals = ParameterBlock { { 198, 1.0f }, { 256, -3.5f }, { 303, 2.0f } };
        return a;
    }

    // Compares everything a preset file carries. ampData and the finishing filter must come back
    // at their defaults, not at the saved values.
    void expectSamePreset (const FullKarvellMk2Preset& loaded, const FullKarvellMk2Preset& saved)
    {
        EXPECT_EQ (loaded.preset, saved.preset);
        EXPECT_EQ (loaded.cabData, saved.cabData);
        EXPECT_EQ (loaded.cabName, saved.cabName);
        EXPECT_EQ (loaded.ampNameAndID, saved.ampNameAndID);
        // Not carried by preset files: restored from the amp model later.
        EXPECT_EQ (loaded.ampData, AmpData {});
        EXPECT_EQ (loaded.finishingFilter, defaultFinishingFilter());
    }

    // Builds a shell command that writes a zip with Python. A string entry is read as a file path,
    // and bytes are written as they are. ZIP_DEFLATED makes these entries compressed, unlike the
    // stored entries the bundle writer makes.
    std::string pythonZip (const std::string& zipPath, const std::string& entriesPython)
    {
        // entriesPython: a Python list of (name, path-or-bytes) pairs.
        return "python3 -c " + shellQuote ("import zipfile,sys\n"
                                           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                                           "    for name, data in " + entriesPython + ":\n"
                                           "        z.writestr(name, open(data,'rb').read() if isinstance(data,str) else data)\n")
             + " " + shellQuote (zipPath);
    }

    // A stream that refuses every write after its first `limit` bytes.
    class FailingStream : public juce::OutputStream
    {
    public:
        explicit FailingStream (size_t limit) : _limit (limit) {}
        void flush() override {}
        bool setPosition (juce::int64) override { return false; }
        juce::int64 getPosition() override { return (juce::int64) _written; }
        // A write is refused whole if it would take the total past the limit. Refused bytes are
        // not counted, so getPosition reports only accepted bytes.
        bool write (const void*, size_t count) override
        {
            if (_written + count > _limit)
                return false;
            _written += count;
            return true;
        }

    private:
        size_t _limit, _written = 0;
    };

    // Sorts the names so comparisons do not depend on the order in which the file system lists
    // them.
    std::vector<std::string> filesIn (const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator (folder))
            names.push_back (e.path().filename().string());
        std::sort (names.begin(), names.end());
        return names;
    }
}

// A full archive survives the round trip, and what we write is a standard
// zip of stored entries, named and ordered as the bundle format says.
TEST (Bundle, RoundTripWritesStandardStoredZip)
{
    TempFolder folder;
    const auto saved = makeFullArchive();
    const juce::File target (folder.file ("backup.k2u"));
    // The saved file gets the bundle's own .k2u extension, although its content is a zip.
    ASSERT_TRUE (saveBundle (saved, target).ok);

    KarvellMk2Archive loaded;
    LogCapture log;
    ASSERT_TRUE (loadBundle (target, loaded).ok);
    // A clean load logs nothing at all, not even warnings.
    EXPECT_TRUE (log.lines().empty());

    ASSERT_TRUE (loaded.versionInfo.has_value());
    // Only three version numbers survive, because ArchiveInfo.txt holds "1.2.3". The fourth byte
    // comes back 0, and reportedType, which is not stored, comes back -1.
    EXPECT_EQ (std::vector<uint8_t> (loaded.versionInfo->systemVersion, loaded.versionInfo->systemVersion + 4), (std::vector<uint8_t> { 1, 2, 3, 0 }));
    EXPECT_EQ (std::vector<uint8_t> (loaded.versionInfo->dspVersion, loaded.versionInfo->dspVersion + 4), (std::vector<uint8_t> { 5, 6, 7, 0 }));
    EXPECT_EQ (loaded.versionInfo->reportedType, -1);
    EXPECT_EQ (loaded.firmwareImage, saved.firmwareImage);
    ASSERT_EQ (loaded.presets.size(), saved.presets.size());
    for (size_t i = 0; i < saved.presets.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (loaded.presets[i].first, saved.presets[i].first);
        expectSamePreset (loaded.presets[i].second, saved.presets[i].second);
    }
    EXPECT_EQ (loaded.globals, saved.globals);

    const std::string path = shellQuote (target.getFullPathName().toStdString());
    // unzip -t tests every entry's CRC; exit code 0 means the zip is sound.
    EXPECT_EQ (runCommand ("unzip -tq " + path + " >/dev/null 2>&1").exitCode, 0);

    // Name, method and time of every entry, in zip order.
    const auto listing = runCommand ("python3 -c " + shellQuote ("import zipfile,sys\n"
                                                                 "for i in zipfile.ZipFile(sys.argv[1]).infolist(): print(i.filename, i.compress_type, i.date_time)\n") + " " + path);
    ASSERT_EQ (listing.exitCode, 0);
    std::istringstream lines (listing.output);
    std::vector<std::string> names;
    std::set<std::string> times;
    std::string name, rest;
    int method = -1;
    while (lines >> name >> method && std::getline (lines, rest))
    {
        names.push_back (name);
        // Method 0 is "stored", meaning no compression.
        EXPECT_EQ (method, 0) << name;
        times.insert (rest);
    }
    // Entry order: info, firmware, presets in the archive's own order (-3 comes last, unsorted),
    // then globals.
    EXPECT_EQ (names, (std::vector<std::string> { "ArchiveInfo.txt", "OstrakAmp.ldr", "Ostrak_KarvellMk2_0.kvp", "Ostrak_KarvellMk2_1.kvp",
                                                  "Ostrak_KarvellMk2_2.kvp", "Ostrak_KarvellMk2_3.kvp", "Ostrak_KarvellMk2_4.kvp",
                                                  "Ostrak_KarvellMk2_5.kvp", "Ostrak_KarvellMk2_-3.kvp", "Ostrak_Veltrinox_0.glo" }));
    EXPECT_EQ (times.size(), 1u) << "one modification time for every entry";

    const auto verbose = runCommand ("unzip -v " + path);
    // Checks that the verbose listing has content, so a count of 0 below cannot pass on empty
    // output.
    EXPECT_EQ (std::count (verbose.output.begin(), verbose.output.end(), '\n') > 10, true);
    size_t stored = 0;
    for (size_t at = 0; (at = verbose.output.find ("Stored", at)) != std::string::npos; ++at)
        ++stored;
    // unzip -v prints "Stored" in the method column once per entry, and there are ten entries.
    EXPECT_EQ (stored, 10u) << verbose.output;

    EXPECT_EQ (runCommand ("unzip -p " + path + " ArchiveInfo.txt").output, "SYSTEM_FW_VERSION : 1.2.3\nDSP_FW_VERSION : 5.6.7\n");
    EXPECT_NE (runCommand ("unzip -p " + path + " Ostrak_KarvellMk2_-3.kvp | head -1").output.find ("# File Type: Preset data, Index = -3"), std::string::npos);
    // The firmware entry is in file form: every byte's bits reversed.
    const auto ldr = runCommand ("unzip -p " + path + " OstrakAmp.ldr").output;
    ASSERT_EQ (ldr.size(), saved.firmwareImage->size());
    // Checks only the first byte here, since the loaded image was already compared whole.
    EXPECT_EQ ((uint8_t) ldr[0], VeltrinoxDataFile::reverseBits ((*saved.firmwareImage)[0]));
}

// An archive holding only globals writes a single .glo entry, and loading it leaves every other
// part empty.
TEST (Bundle, OnlyGlobalsGivesOneEntry)
{
    TempFolder folder;
    KarvellMk2Archive archive;
    archive.globals = ParameterBlock { { 256, 1.5f } };
    const juce::File target (folder.file ("globals.k2u"));
    ASSERT_TRUE (saveBundle (archive, target).ok);

    juce::ZipFile zip (target);
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->filename, "Ostrak_Veltrinox_0.glo");

    KarvellMk2Archive loaded;
    ASSERT_TRUE (loadBundle (target, loaded).ok);
    EXPECT_FALSE (loaded.versionInfo.has_value());
    EXPECT_FALSE (loaded.firmwareImage.has_value());
    EXPECT_TRUE (loaded.presets.empty());
    EXPECT_EQ (loaded.globals, archive.globals);
}

// Bundles put together by other tools, as users make them by hand.
TEST (Bundle, LoadsBundlesMadeByOtherTools)
{
    TempFolder folder;
    const auto saved = makeFullArchive();
    const std::string ours = folder.file ("ours.k2u");
    ASSERT_TRUE (saveBundle (saved, juce::File (ours)).ok);

    // Our entries as plain files, extracted by Info-ZIP, in a folder as a user
    // would keep them, with the clutter other systems add.
    const std::string work = folder.file ("work");
    // Extracts our bundle into work/backup and creates an empty __MACOSX/backup folder to hold the
    // fake resource-fork file.
    ASSERT_EQ (runCommand ("mkdir -p " + shellQuote (work + "/backup") + " " + shellQuote (work + "/__MACOSX/backup")
                           + " && unzip -q " + shellQuote (ours) + " -d " + shellQuote (work + "/backup")).exitCode, 0);
    writeFileText (work + "/backup/.DS_Store", "clutter");
    writeFileText (work + "/backup/._Ostrak_KarvellMk2_0.kvp", "resource fork, not a preset");
    writeFileText (work + "/__MACOSX/backup/._Ostrak_KarvellMk2_1.kvp", "resource fork, not a preset");
    writeFileText (work + "/.hidden.glo", "not globals");
    writeFileText (work + "/notes.txt", "my notes");
    // A preset file with a single segment and header index 9, which is too few segments to load.
    writeFileText (work + "/broken.kvp", "# File Type: Preset data, Index = 9\n\n# Data Segment 0 Start - Do Not Delete\n0x1\n# Data Segment 0 End - Do Not Delete\n\n");
    // The DSP line comes first, the lines end in CRLF, and the system version has only two parts.
    // The Python case expects that version to read as 0.0.0.
    writeFileText (work + "/info_dsp_only.txt", "DSP_FW_VERSION : 9.8.7\r\nSYSTEM_FW_VERSION : 4.4\r\n");

    const std::string preset3 = work + "/backup/Ostrak_KarvellMk2_3.kvp";
    const std::string globals = work + "/backup/Ostrak_Veltrinox_0.glo";
    const std::string info = work + "/backup/ArchiveInfo.txt";

    struct Case
    {
        std::string what;
        std::string command; // makes bundle.k2u in the work folder
        bool succeeds;
        std::string message;
        std::vector<std::string> warnings; // exact warning lines, in order
        std::vector<int32_t> presetNumbers;
        bool hasGlobals, hasFirmware;
        std::string dspVersion; // "a.b.c" or empty for no version entry
        std::string systemVersion;
    };
    const std::string zipPath = work + "/bundle.k2u";
    // Case two shows that the preset number comes from the file header (3), not from the entry
    // name (77). It also shows that names match regardless of case and inside folders. Case four
    // keeps preset 3 plus one entry numbered 0, and never reads the globals after the broken
    // entry. Case five keeps one entry numbered 0.
    const std::vector<Case> cases = {
        { "Info-ZIP, everything in a folder, with __MACOSX and dot-files",
          "cd " + shellQuote (work) + " && zip -q -r bundle.k2u backup __MACOSX .hidden.glo",
          true, "", {}, { 0, 1, 2, 3, 4, 5, -3 }, true, true, "5.6.7", "1.2.3" },
        { "Python zipfile, upper-case KVP and an unrelated text file",
          pythonZip (zipPath, "[('Backup/OSTRAK_KARVELLMK2_77.KVP', '" + preset3 + "'), ('notes.txt', '" + work + "/notes.txt'), ('x/ArchiveInfo.TXT', '"
                                  + work + "/info_dsp_only.txt'), ('Ostrak_Veltrinox_0.GLO', '" + globals + "')]"),
          true, "", { "WARNING: Unrecognized entry in backup archive: 'notes.txt'" }, { 3 }, true, false, "9.8.7", "0.0.0" },
        { "Python zipfile, two entries with the same header index",
          pythonZip (zipPath, "[('a.kvp', '" + preset3 + "'), ('b.kvp', '" + preset3 + "')]"),
          true, "", {}, { 3, 3 }, false, false, "", "" },
        { "a broken preset stops the load; entries after it are not read",
          pythonZip (zipPath, "[('ArchiveInfo.txt', '" + info + "'), ('Ostrak_KarvellMk2_3.kvp', '" + preset3 + "'), ('Ostrak_KarvellMk2_9.kvp', '"
                                  + work + "/broken.kvp'), ('Ostrak_Veltrinox_0.glo', '" + globals + "')]"),
          false, "Too few segments in preset file", {}, { 3, 0 }, false, false, "5.6.7", "1.2.3" },
        { "a globals file under a preset name",
          pythonZip (zipPath, "[('Ostrak_KarvellMk2_1.kvp', '" + globals + "')]"),
          false, "Too few segments in preset file", {}, { 0 }, false, false, "", "" },
        { "an empty zip", pythonZip (zipPath, "[]"), false, "Not a valid backup file", {}, {}, false, false, "", "" },
        { "a text file named .k2u", "cp " + shellQuote (work + "/notes.txt") + " " + shellQuote (zipPath), false, "Not a valid backup file", {}, {}, false, false, "", "" },
        { "no file at all", "rm -f " + shellQuote (zipPath), false, "Not a valid backup file", {}, {}, false, false, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case starts with no bundle, so the "no file at all" case can use rm -f, which exits
        // 0 either way.
        std::filesystem::remove (zipPath);
        ASSERT_EQ (runCommand (c.command).exitCode, 0) << c.command;

        KarvellMk2Archive loaded;
        LogCapture log;
        const Result r = loadBundle (juce::File (zipPath), loaded);
        EXPECT_EQ (r.ok, c.succeeds);
        // messageOrEmpty is empty on success, which matches the cases' empty messages.
        EXPECT_STREQ (r.messageOrEmpty(), c.message.c_str());

        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.rfind ("WARNING: ", 0) == 0)
                warnings.push_back (line);
        EXPECT_EQ (warnings, c.warnings);

        // Zip order is the tool's own (Info-ZIP follows the folder listing).
        std::vector<int32_t> numbers, expectedNumbers = c.presetNumbers;
        for (const auto& [number, preset] : loaded.presets)
        {
            numbers.push_back (number);
            // Only preset 3's content is known in every case. saved.presets[3] is number 3, since
            // the list runs 0-5 before -3.
            if (number == 3 && c.succeeds)
                expectSamePreset (preset, saved.presets[3].second);
        }
        std::sort (numbers.begin(), numbers.end());
        std::sort (expectedNumbers.begin(), expectedNumbers.end());
        EXPECT_EQ (numbers, expectedNumbers);
        EXPECT_EQ (loaded.globals.has_value(), c.hasGlobals);
        if (c.hasGlobals)
        {
            EXPECT_EQ (loaded.globals, saved.globals);
        }
        EXPECT_EQ (loaded.firmwareImage.has_value(), c.hasFirmware);
        if (c.hasFirmware)
        {
            EXPECT_EQ (loaded.firmwareImage, saved.firmwareImage);
        }
        // Version info exists only when an ArchiveInfo entry was read; an empty dspVersion in a
        // case means there was none.
        EXPECT_EQ (loaded.versionInfo.has_value(), ! c.dspVersion.empty());
        if (loaded.versionInfo.has_value())
        {
            EXPECT_EQ (formatVersion (loaded.versionInfo->dspVersion), c.dspVersion);
            EXPECT_EQ (formatVersion (loaded.versionInfo->systemVersion), c.systemVersion);
        }
    }
}

// The user's previous file survives every failed save: a read-only file is
// refused before anything is written, and a write that fails (the file-size
// limit stands in for a full disk) leaves the old file and no temporary one.
TEST (Bundle, FailedSaveKeepsThePreviousFile)
{
    TempFolder folder;
    const auto full = makeFullArchive();
    KarvellMk2Archive small;
    // The same globals as the full archive, with nothing else.
    small.globals = full.globals; // a zip smaller than the file stream's buffer
    const std::string previous = "the user's previous backup";

    struct Case
    {
        std::string what;
        const KarvellMk2Archive* archive;
        bool readOnly;
        rlim_t sizeLimit; // 0: none
        const char* message;
    };
    // Case one expects the read-only file to be refused with the overwrite message. Case two's 64
    // KB limit stops the full archive mid-write, since the firmware alone is 128032 bytes. Case
    // three's 1 KB limit on the small archive is expected to fail when the buffered data is
    // flushed.
    const Case cases[] = {
        { "read-only target", &full, true, 0, "Failed to overwrite file" },
        { "disk full in a large write", &full, false, 64 * 1024, "Failed to write zip file" },
        { "disk full when the buffer is flushed", &small, false, 1024, "Failed to write zip file" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const std::string path = folder.file ("previous.k2u");
        std::error_code ignored;
        // Gives back write permission that the read-only case took away, so the previous file can
        // be rewritten. The error is ignored because on the first pass the file does not exist
        // yet.
        std::filesystem::permissions (path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ignored);
        writeFileText (path, previous);
        if (c.readOnly)
            std::filesystem::permissions (path, std::filesystem::perms::owner_read);

        rlimit old {};
        ASSERT_EQ (::getrlimit (RLIMIT_FSIZE, &old), 0);
        // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with an error instead of killing
        // the test process.
        auto* oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        if (c.sizeLimit != 0)
        {
            rlimit limited = old;
            // Only the soft limit is lowered, so the old limit can be put back later.
            limited.rlim_cur = c.sizeLimit;
            ASSERT_EQ (::setrlimit (RLIMIT_FSIZE, &limited), 0);
        }

        LogCapture log;
        const Result r = saveBundle (*c.archive, juce::File (path));

        ::setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);

        EXPECT_FALSE (r.ok);
        EXPECT_STREQ (r.messageOrEmpty(), c.message);
        EXPECT_TRUE (log.contains (c.message));
        // The previous file must hold its old bytes exactly, not a partly written zip.
        EXPECT_EQ (readFileBytes (path), std::vector<unsigned char> (previous.begin(), previous.end()));
        EXPECT_EQ (filesIn (folder.path()), (std::vector<std::string> { "previous.k2u" })) << "no temporary file left behind";
    }

    // And without a limit the same save replaces the file.
    std::filesystem::permissions (folder.file ("previous.k2u"), std::filesystem::perms::owner_all);
    // Without a limit, the same small save succeeds and replaces the previous file.
    ASSERT_TRUE (saveBundle (small, juce::File (folder.file ("previous.k2u"))).ok);
    KarvellMk2Archive loaded;
    ASSERT_TRUE (loadBundle (juce::File (folder.file ("previous.k2u")), loaded).ok);
    EXPECT_EQ (loaded.globals, small.globals);
}

TEST (Bundle, WriteFailuresAreReported)
{
    // A stream that refuses the data.
    BundleWriter writer;
    const char text[] = "some entry text";
    // createEntry returns a stream whose write reports a Result. sizeof includes the terminating
    // null, so the entry is 16 bytes.
    ASSERT_TRUE (writer.createEntry ("a.txt").write (text, sizeof (text)).ok);
    // Writing to a 100-byte stream is expected to fail, so the zip must need more than 100 bytes.
    FailingStream failing (100);
    LogCapture log;
    const Result r = writer.writeTo (failing);
    EXPECT_STREQ (r.messageOrEmpty(), "Failed to write zip file");

    juce::MemoryOutputStream memory;
    // The same writer still writes a valid zip after the failure, so a failed writeTo does not use
    // up its entries.
    ASSERT_TRUE (writer.writeTo (memory).ok);
    juce::MemoryInputStream zipData (memory.getData(), memory.getDataSize(), false);
    juce::ZipFile zip (zipData);
    ASSERT_EQ (zip.getNumEntries(), 1);
    EXPECT_EQ (zip.getEntry (0)->uncompressedSize, (juce::int64) sizeof (text));

    // A preset block that cannot be packed ends the save before any file exists.
    TempFolder folder;
    ParameterBlock tooBig;
    // 129 parameter ids, which saveBundle refuses with "Too many params" before it creates any
    // file.
    for (uint32_t id = 0; id < 129; ++id)
        tooBig[id] = 0.0f;
    KarvellMk2Archive archive;
    archive.globals = tooBig;
    const Result tooMany = saveBundle (archive, juce::File (folder.file ("never.k2u")));
    EXPECT_STREQ (tooMany.messageOrEmpty(), "Too many params");
    EXPECT_TRUE (filesIn (folder.path()).empty());
}

// Bundles made to hurt, built by Python's zipfile at test time: a small file
// whose entry inflates to a gigabyte (with honest and with lying headers), a
// preset entry that is one line of 512 MB, and a bundle of more presets than
// a unit holds. Each fails quickly with its own clear message, and the
// loader's memory stays flat.
TEST (Bundle, HostileBundlesFailQuicklyWithMemoryFlat)
{
    TempFolder folder;
    const std::string preset = folder.file ("preset.kvp");
    {
        MemoryOutStream text;
        // A real preset file, which the script receives with --preset to build its hostile bundles
        // from.
        ASSERT_TRUE (VeltrinoxDataFile::savePresetFile (makePreset (1), text, 1).ok);
        writeFileBytes (preset, std::vector<unsigned char> (text.data().begin(), text.data().end()));
    }
    const std::vector<std::string> kinds { "bomb", "lying-bomb", "long-line", "lying-long-line", "presets-8", "presets-9", "presets-200" };
    // The script takes pairs of a kind and an output path, one pair for each bundle to build.
    std::string command = "python3 " + shellQuote (std::string (KARVELL_SOURCE_DIR) + "/Tests/Unit/Files/hostile_bundles.py")
                        + " --preset " + shellQuote (preset);
    for (const auto& kind : kinds)
        command += " " + kind + " " + shellQuote (folder.file (kind + ".k2u"));
    ASSERT_EQ (runCommand (command).exitCode, 0);

    struct Case
    {
        const char* kind;
        const char* message;
        size_t presetsKept;
    };
    const Case cases[] {
        { "bomb", "Invalid backup file: an entry is too large", 0 },            // refused by its header
        { "lying-bomb", "Invalid backup file: an entry is too large", 0 },      // caught by the bytes counted
        { "long-line", "Invalid backup file: an entry is too large", 0 },
        { "lying-long-line", "Line too long", 1 },                              // the line cap comes first
        // A unit holds eight preset records: eight entries load, a ninth is
        // refused before it is read, and the archive keeps the eight.
        { "presets-8", "", 8 },
        { "presets-9", "Invalid backup file: too many presets", 8 },
        { "presets-200", "Invalid backup file: too many presets", 8 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.kind);
        const std::string path = folder.file (std::string (c.kind) + ".k2u");
        // Each bundle is under 2 MB on disk, so any large size comes from inflating or from lying
        // headers.
        ASSERT_LT (std::filesystem::file_size (path), 2u * 1024 * 1024); // small on disk, however much it inflates to

        // Runs the load in a child process with a 10-second time-out. The probe reports the
        // returned text, CPU seconds and peak memory growth.
        const ChildProbe probe = runInChild ([&path]
        {
            // Drops every log line so the child's output stays quiet.
            ScopedLogSink quiet ([] (void*, const char*) {}, nullptr);
            KarvellMk2Archive archive;
            const Result r = loadBundle (juce::File (path), archive);
            // Joins the message and the preset count with "|" so one comparison checks both.
            return std::string (r.messageOrEmpty()) + "|" + std::to_string (archive.presets.size());
        }, std::chrono::seconds (10));
        ASSERT_TRUE (probe.finished) << "the loader ran into the time-out";
        EXPECT_EQ (probe.text, std::string (c.message) + "|" + std::to_string (c.presetsKept));
        // Processor time: a machine shared with other work must not fail the test.
        EXPECT_LT (probe.cpuSeconds, 2.0) << probe.seconds << " s on the clock";
        // Growth must stay below 50 MB, although the payloads inflate to hundreds of megabytes or
        // more.
        EXPECT_LT (probe.peakGrowthKb, 50 * 1024) << "peak memory grew by " << probe.peakGrowthKb << " KB";
    }
}

// ---------------------------------------------------------------------------
// Bundles keep user amp models.

namespace
{
    // Lists entry names in zip order, which is the order the writer added them.
    std::vector<std::string> entryNames (const juce::File& bundle)
    {
        juce::ZipFile zip (bundle);
        std::vector<std::string> names;
        for (int i = 0; i < zip.getNumEntries(); ++i)
            names.push_back (zip.getEntry (i)->filename.toStdString());
        return names;
    }

    // Builds the built-in amp model table once from the embedded sources and shares it across the
    // tests in this file.
    const KarvellMk2::AmpModelTable& builtInTable()
    {
        static const KarvellMk2::AmpModelTable table (KarvellMk2::EmbeddedAmpModels::sourceFiles());
        return table;
    }
}

// A preset on a user amp model comes back from a bundle with its amp data
// and finishing filter, byte for byte, and a restore keeps them; presets on
// built-in models are written and completed as before. Asked to, a bundle
// carries every preset's amp model, so nothing at all depends on the table.
TEST (Bundle, UserAmpModelsRoundTripByteForByte)
{
    using PresetRecords::makeFullPreset;
    using PresetRecords::recordBytes;
    TempFolder folder;
    // The id at position 4 is a built-in model, so under UserModelsOnly its preset gets no amp
    // entry.
    const int32_t builtInId = KarvellMk2::ampModelPositions[4].ampId;
    KarvellMk2Archive archive;
    archive.presets.emplace_back (2, makeFullPreset (2, builtInId));
    archive.presets.emplace_back (5, makeFullPreset (5, PresetRecords::userAmpId));
    // The preset number (-1) differs from the seed (7), so the amp entry name follows the number,
    // not the seed.
    archive.presets.emplace_back (-1, makeFullPreset (7, PresetRecords::userAmpId + 1));
    archive.globals = ParameterBlock { { 256, 1.0f } };
    const KarvellMk2::KarvellMk2ParamMap map;

    struct Case
    {
        BundleAmpModels which;
        std::vector<std::string> names;
        std::vector<int32_t> bundled;
    };
    // UserModelsOnly writes a .k2a entry right after each user-model preset's .kvp; Every does so
    // for all three presets. presetsWithBundledAmp then lists those preset numbers in archive
    // order.
    const Case cases[] {
        { BundleAmpModels::UserModelsOnly,
          { "Ostrak_KarvellMk2_2.kvp", "Ostrak_KarvellMk2_5.kvp", "Ostrak_KarvellMk2_5.k2a", "Ostrak_KarvellMk2_-1.kvp",
            "Ostrak_KarvellMk2_-1.k2a", "Ostrak_Veltrinox_0.glo" },
          { 5, -1 } },
        { BundleAmpModels::Every,
          { "Ostrak_KarvellMk2_2.kvp", "Ostrak_KarvellMk2_2.k2a", "Ostrak_KarvellMk2_5.kvp", "Ostrak_KarvellMk2_5.k2a",
            "Ostrak_KarvellMk2_-1.kvp", "Ostrak_KarvellMk2_-1.k2a", "Ostrak_Veltrinox_0.glo" },
          { 2, 5, -1 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.which == BundleAmpModels::Every ? "every preset" : "user models only");
        const juce::File target (folder.file ("amps.k2u"));
        ASSERT_TRUE (saveBundle (archive, target, c.which).ok);
        EXPECT_EQ (entryNames (target), c.names);

        KarvellMk2Archive loaded;
        LogCapture log;
        ASSERT_TRUE (loadBundle (target, loaded).ok);
        EXPECT_TRUE (log.lines().empty());
        EXPECT_EQ (loaded.presetsWithBundledAmp, c.bundled);
        ASSERT_EQ (loaded.presets.size(), archive.presets.size());
        for (size_t i = 0; i < archive.presets.size(); ++i)
        {
            const auto& [number, saved] = archive.presets[i];
            SCOPED_TRACE (number);
            const bool bundled = hasBundledAmpModel (loaded, number);
            // With a bundled amp, every record must match the saved preset, including the amp data
            // and the finishing filter.
            if (bundled)
                EXPECT_EQ (recordBytes (loaded.presets[i].second), recordBytes (saved)) << "every record, byte for byte";
            else
            {
                // As before: every record but the amp data and finishing filter.
                auto withoutAmp = saved;
                withoutAmp.ampData = AmpData {};
                withoutAmp.finishingFilter = defaultFinishingFilter();
                EXPECT_EQ (recordBytes (loaded.presets[i].second), recordBytes (withoutAmp));
            }

            // The restore's completion: the bundle's model wins over the table.
            auto completed = loaded.presets[i].second;
            // Completion takes the bundle's amp model when one was read, and otherwise the table's
            // model for the preset's amp id.
            ASSERT_TRUE (completeBundlePreset (loaded, number, completed, builtInTable(), map).ok);
            const AmpModel* table = builtInTable().findById (saved.ampNameAndID.ampId);
            if (bundled)
            {
                EXPECT_EQ (completed.ampData, saved.ampData);
                EXPECT_EQ (completed.finishingFilter, saved.finishingFilter);
            }
            else
            {
                // A preset on a built-in model must find that model in the table.
                ASSERT_NE (table, nullptr);
                EXPECT_EQ (completed.ampData, table->ampData);
            }
        }
    }

    // The same bundle without its amp entries (as written before they
    // existed): the user presets come back without their amp data, as before.
    const std::string work = folder.file ("work");
    const std::string old = folder.file ("old.k2u");
    // Unzips the bundle, deletes the .k2a entries and zips the rest again as stored entries (-0).
    ASSERT_EQ (runCommand ("mkdir -p " + shellQuote (work) + " && cd " + shellQuote (work) + " && unzip -q "
                           + shellQuote (folder.file ("amps.k2u")) + " && rm *.k2a && zip -q -0 " + shellQuote (old) + " *").exitCode, 0);
    KarvellMk2Archive loaded;
    LogCapture log;
    ASSERT_TRUE (loadBundle (juce::File (old), loaded).ok);
    EXPECT_TRUE (log.lines().empty());
    EXPECT_TRUE (loaded.presetsWithBundledAmp.empty());
    ASSERT_EQ (loaded.presets.size(), 3u);
    for (auto& [number, preset] : loaded.presets)
        EXPECT_EQ (preset.ampData, AmpData {}) << number;
    const auto five = std::find_if (loaded.presets.begin(), loaded.presets.end(), [] (const auto& p) { return p.first == 5; });
    ASSERT_NE (five, loaded.presets.end());
    auto user = five->second;
    // The user amp id is not in the built-in table, so without a bundled model, completion fails.
    EXPECT_STREQ (completeBundlePreset (loaded, 5, user, builtInTable(), map).messageOrEmpty(), "Failed to find amp data for id:%d");
}

// Amp entries that belong to no preset are skipped with a warning, one that
// cannot be read fails the load as any entry does, and a bundle cannot carry
// more of them than a unit has presets.
TEST (Bundle, StrayAmpEntries)
{
    using PresetRecords::makeFullPreset;
    TempFolder folder;
    const auto preset = makeFullPreset (1, PresetRecords::userAmpId);
    // Writes an amp model file into a new entry with the given header index and amp id, reusing
    // the preset's amp data.
    auto ampEntry = [&] (BundleWriter& writer, const std::string& name, int32_t index, int32_t ampId)
    {
        AmpModel model;
        model.ampData = preset.ampData;
        model.ampNameAndID = { ampId, "Other" };
        ASSERT_TRUE (VeltrinoxDataFile::saveAmpModelFile (model, writer.createEntry (name), index).ok);
    };

    struct Case
    {
        std::string what;
        std::function<void (BundleWriter&)> fill;
        const char* message;
        std::vector<std::string> warnings;
        size_t presets;
    };
    // An amp entry counts for a preset only when both the number and the amp id match. Entry 2 has
    // no preset 2, and the second entry's id 7777 differs from preset 1's amp id, so both are
    // warned about and skipped. Case two puts a globals file under a .k2a name, and the load fails
    // with the amp file's message. Case three adds nine amp entries, more than the eight a unit
    // holds.
    const std::vector<Case> cases {
        { "an entry for another preset number and one for another amp",
          [&] (BundleWriter& w)
          {
              ASSERT_TRUE (VeltrinoxDataFile::savePresetFile (preset, w.createEntry ("Ostrak_KarvellMk2_1.kvp"), 1).ok);
              ampEntry (w, "Ostrak_KarvellMk2_2.k2a", 2, PresetRecords::userAmpId);
              ampEntry (w, "x/Ostrak_KarvellMk2_1.K2A", 1, 7777);
          },
          "",
          { "WARNING: Amp model entry in backup archive matches no preset: 'Ostrak_KarvellMk2_2.k2a'",
            "WARNING: Amp model entry in backup archive matches no preset: 'x/Ostrak_KarvellMk2_1.K2A'" },
          1 },
        { "a broken amp entry",
          [&] (BundleWriter& w)
          {
              ASSERT_TRUE (VeltrinoxDataFile::savePresetFile (preset, w.createEntry ("Ostrak_KarvellMk2_1.kvp"), 1).ok);
              ASSERT_TRUE (VeltrinoxDataFile::saveGlobalsFile ({}, w.createEntry ("Ostrak_KarvellMk2_1.k2a")).ok);
          },
          "Too few segments in amp file", {}, 1 },
        { "nine amp entries",
          [&] (BundleWriter& w)
          {
              for (int i = 0; i < 9; ++i)
                  ampEntry (w, "a" + std::to_string (i) + ".k2a", i, PresetRecords::userAmpId);
          },
          "Invalid backup file: too many amp models", {}, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const juce::File target (folder.file ("stray.k2u"));
        {
            BundleWriter writer;
            c.fill (writer);
            // This writeTo overload writes straight to a file, unlike the stream overload tested
            // earlier.
            ASSERT_TRUE (writer.writeTo (target).ok);
        }
        KarvellMk2Archive loaded;
        LogCapture log;
        const Result r = loadBundle (target, loaded);
        EXPECT_STREQ (r.messageOrEmpty(), c.message);
        std::vector<std::string> warnings;
        for (const auto& line : log.lines())
            if (line.rfind ("WARNING: ", 0) == 0)
                warnings.push_back (line);
        EXPECT_EQ (warnings, c.warnings);
        EXPECT_EQ (loaded.presets.size(), c.presets);
        // No case leaves a preset marked as having a bundled amp, whether the load succeeded or
        // failed.
        EXPECT_TRUE (loaded.presetsWithBundledAmp.empty());
        for (const auto& [number, p] : loaded.presets)
            EXPECT_EQ (p.ampData, AmpData {}) << "no stray amp given to a preset";
    }
}
