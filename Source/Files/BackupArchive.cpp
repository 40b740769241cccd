/*
 * Writes and reads backup bundles: zip archives holding version text, a firmware image, one file
 * per preset, optional amp model files and globals. When saving, BundleWriter collects each entry
 * in its own memory stream, then zips them all at once and writes the result in a single step.
 * When loading, loadEntries walks the zip entries, classifies each by its name's ending and reads
 * it through a byte-limited stream. Amp models are held apart and given to matching presets by a
 * guard's destructor when loading ends. Later, completeBundlePreset decides per preset between the
 * bundled amp model and the amp model table.
 */
#include "BackupArchive.h"

#include "IOUtils.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace Veltrinox
{

using namespace VeltrinoxData;
using namespace VeltrinoxDataFile;

namespace
{
    const char* const versionEntryName = "ArchiveInfo.txt";
    const char* const firmwareEntryName = "OstrakAmp.ldr";
    // Preset and amp entries are named prefix, number, suffix: preset 3 gives
    // "Ostrak_KarvellMk2_3.kvp" and "Ostrak_KarvellMk2_3.k2a".
    const char* const presetEntryPrefix = "Ostrak_KarvellMk2_";
    const char* const presetEntrySuffix = ".kvp";
    const char* const globalsEntryName = "Ostrak_Veltrinox_0.glo";
    // Loading matches any name with this ending, while saving uses the full globals entry name.
    const char* const globalsEntrySuffix = ".glo";
    const char* const ampEntrySuffix = ".k2a";

    Result writeText (IOutputStream& stream, const char* text)
    {
        // This writes the text without its terminating zero.
        return stream.write (text, std::strlen (text));
    }
}

// ---------------------------------------------------------------------------

struct BundleWriter::Entry
{
    // The memory stream starts with 256 bytes reserved, and the wrapper is bound to it at
    // construction.
    explicit Entry (const std::string& entryName) : name (entryName), data (256), stream (data) {}

    std::string name;
    juce::MemoryOutputStream data;
    OutStreamWrapper stream; // refers to data, declared after it
};

BundleWriter::BundleWriter() = default;

// This destroys entries in reverse order of creation, newest first.
BundleWriter::~BundleWriter()
{
    while (! _entries.empty())
        _entries.pop_back();
}

// The returned reference stays valid while more entries are added, because each Entry lives on the
// heap and only its unique_ptr moves when the vector grows.
IOutputStream& BundleWriter::createEntry (const std::string& name)
{
    _entries.push_back (std::make_unique<Entry> (name));
    return _entries.back()->stream;
}

juce::MemoryBlock BundleWriter::buildZip() const
{
    // One timestamp is shared by all entries of a bundle.
    const auto now = juce::Time::getCurrentTime();
    juce::ZipFile::Builder builder;
    // Each entry is added with compression level 0, so it is stored uncompressed. The input stream
    // reads the entry's buffer without copying, which is valid because the entries outlive
    // buildZip.
    for (const auto& entry : _entries)
        builder.addEntry (new juce::MemoryInputStream (entry->data.getData(), entry->data.getDataSize(), false),
                          0, juce::String::fromUTF8 (entry->name.c_str()), now);

    // The builder ignores what its target stream reports, so it writes to
    // memory, which cannot fail; the caller checks the real write.
    juce::MemoryOutputStream zip;
    builder.writeToStream (zip, nullptr);
    return zip.getMemoryBlock();
}

Result BundleWriter::writeTo (juce::OutputStream& target)
{
    // The whole zip is built in memory first, so the target receives a single write.
    const auto zip = buildZip();
    if (! target.write (zip.getData(), zip.getSize()))
        return VELTRINOX_FAIL ("Failed to write zip file");
    return Result::success;
}

Result BundleWriter::writeTo (const juce::File& target)
{
    const auto zip = buildZip();
    // The safe write sees a short write and syncs the file itself.
    return writeFileSafelyWithStream (target, [&zip] (juce::OutputStream& out)
    {
        if (! out.write (zip.getData(), zip.getSize()))
            return VELTRINOX_FAIL ("Failed to write zip file");
        return Result::success;
    });
}

// ---------------------------------------------------------------------------

bool isBuiltInAmpId (int32_t ampId) noexcept
{
    // ampPositionForId returns 0 for an id outside the built-in amps, so any other result means
    // the amp is built in.
    return KarvellMk2::ampPositionForId (ampId) != 0;
}

// Entries are added in a fixed order: version, firmware, each preset followed by its amp model,
// then globals. An early return on failure leaves the target untouched, because the zip is only
// written at the end.
Result saveBundle (const KarvellMk2Archive& archive, const juce::File& target, BundleAmpModels ampModels)
{
    BundleWriter writer;

    if (archive.versionInfo.has_value())
    {
        auto& stream = writer.createEntry (versionEntryName);
        const auto& v = *archive.versionInfo;
        char line[64];
        // Only three version components are written. readVersionEntry sets the fourth to 0 when
        // reading.
        std::snprintf (line, sizeof (line), "SYSTEM_FW_VERSION : %d.%d.%d\n", v.systemVersion[0], v.systemVersion[1], v.systemVersion[2]);
        if (auto r = writeText (stream, line); r.failed())
            return r;
        std::snprintf (line, sizeof (line), "DSP_FW_VERSION : %d.%d.%d\n", v.dspVersion[0], v.dspVersion[1], v.dspVersion[2]);
        if (auto r = writeText (stream, line); r.failed())
            return r;
    }

    if (archive.firmwareImage.has_value())
        if (auto r = saveFirmwareImage (*archive.firmwareImage, writer.createEntry (firmwareEntryName)); r.failed())
            return r;

    for (const auto& [number, preset] : archive.presets)
    {
        const std::string name = presetEntryPrefix + std::to_string (number) + presetEntrySuffix;
        if (auto r = savePresetFile (preset, writer.createEntry (name), number); r.failed())
            return r;

        // With Every, every preset gets an amp entry; otherwise only presets whose amp id is not
        // built in get one.
        if (ampModels == BundleAmpModels::Every || ! isBuiltInAmpId (preset.ampNameAndID.ampId))
        {
            // The amp model is built from the preset's own amp data, name and id, and finishing
            // filter.
            AmpModel model;
            model.ampData = preset.ampData;
            model.ampNameAndID = preset.ampNameAndID;
            model.finishingFilter = preset.finishingFilter;
            const std::string ampName = presetEntryPrefix + std::to_string (number) + ampEntrySuffix;
            if (auto r = saveAmpModelFile (model, writer.createEntry (ampName), number); r.failed())
                return r;
        }
    }

    if (archive.globals.has_value())
        if (auto r = saveGlobalsFile (*archive.globals, writer.createEntry (globalsEntryName)); r.failed())
            return r;

    // This is the first point at which anything reaches the target.
    return writer.writeTo (target);
}

// ---------------------------------------------------------------------------

namespace
{
    enum class EntryKind
    {
        Skipped,
        Version,
        Firmware,
        Preset,
        Globals,
        AmpModel,
        Unrecognised
    };

    // This compares ASCII case-insensitively byte by byte, so "BACKUP/ARCHIVEINFO.TXT" matches
    // "ArchiveInfo.txt".
    bool endsWithIgnoringCase (const std::string& text, const char* ending)
    {
        const size_t n = std::strlen (ending);
        if (text.size() < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower ((unsigned char) text[text.size() - n + i]) != std::tolower ((unsigned char) ending[i]))
                return false;
        return true;
    }

    // Entry names are bytes from the file, not necessarily valid UTF-8, and
    // the framework's string operations read past a truncated multi-byte
    // character: so names are only ever handled as plain bytes.
    EntryKind classify (const std::string& name)
    {
        // Operating-system clutter: macOS resource forks under "__MACOSX" and
        // hidden files, which may sit in a folder too ("backup/._x.kvp" is a
        // resource fork, not a preset); folder entries carry no data.
        const size_t slash = name.find_last_of ('/');
        // A name ending in '/' gives an empty base name, which marks a folder entry.
        const std::string baseName = slash == std::string::npos ? name : name.substr (slash + 1);
        // This skips "__MACOSX/..." and ".DS_Store" at the root, "backup/._x.kvp" through its base
        // name, and folders.
        if (name.rfind (".", 0) == 0 || name.rfind ("__MACOSX", 0) == 0 || baseName.rfind (".", 0) == 0 || baseName.empty())
            return EntryKind::Skipped;

        // The full version and firmware names are tested before the suffix checks; a name ending
        // differently falls through to the suffix tests.
        if (endsWithIgnoringCase (name, versionEntryName))
            return EntryKind::Version;
        if (endsWithIgnoringCase (name, firmwareEntryName))
            return EntryKind::Firmware;
        if (endsWithIgnoringCase (name, presetEntrySuffix))
            return EntryKind::Preset;
        if (endsWithIgnoringCase (name, globalsEntrySuffix))
            return EntryKind::Globals;
        if (endsWithIgnoringCase (name, ampEntrySuffix))
            return EntryKind::AmpModel;
        return EntryKind::Unrecognised;
    }

    const char* const entryTooLarge = "Invalid backup file: an entry is too large";

    // An entry's stream that holds at most `limit` bytes. The size in a zip
    // header is only a claim and the inflater does not stop at it, so the
    // bytes actually delivered are counted: one byte past the limit fails the
    // read, and nobody downstream ever gathers more than the limit.
    class BoundedEntryStream : public IInputStream
    {
    public:
        BoundedEntryStream (IInputStream& inner, int64_t limit) noexcept : _inner (inner), _limit (limit) {}

        // Suppose the limit is L. Once L bytes have been delivered, the next read probes one more
        // byte: end of data returns success with 0 bytes, and an extra byte fails with
        // entryTooLarge.
        Result read (void* buffer, size_t maxBytes, size_t& bytesRead) override
        {
            bytesRead = 0;
            // A zero-length request is answered without touching the inner stream or the count.
            if (maxBytes == 0)
                return Result::success;
            if (_delivered >= _limit)
            {
                uint8_t probe = 0;
                size_t got = 0;
                if (auto r = _inner.read (&probe, 1, got); r.failed())
                    return r;
                return got == 0 ? Result::success : VELTRINOX_FAIL (entryTooLarge);
            }
            // The request is cut to what remains under the limit, so a single read can never
            // overshoot it.
            const size_t ask = (size_t) std::min<int64_t> ((int64_t) maxBytes, _limit - _delivered);
            if (auto r = _inner.read (buffer, ask, bytesRead); r.failed())
                return r;
            // This guards against an inner stream that reports more bytes than it was asked for,
            // which would inflate the count.
            bytesRead = std::min (bytesRead, ask);
            _delivered += (int64_t) bytesRead;
            return Result::success;
        }

        bool isExhausted() override { return _inner.isExhausted(); }

    private:
        IInputStream& _inner;
        const int64_t _limit;
        int64_t _delivered = 0;
    };

    // The info is reset first, so a file without a matching line leaves default versions rather
    // than stale ones.
    Result readVersionEntry (IInputStream& stream, UnitVersionInfo& info)
    {
        info = UnitVersionInfo {};
        LineReader reader (stream);
        std::string line;
        while (! reader.isExhausted())
        {
            if (auto r = reader.readLine (line); r.failed())
                return r;
            int a = 0, b = 0, c = 0;
            // Spaces in the pattern match any run of whitespace, so "SYSTEM_FW_VERSION: 1.2.3"
            // also parses. Lines matching neither pattern are ignored.
            if (std::sscanf (line.c_str(), " SYSTEM_FW_VERSION : %d . %d . %d", &a, &b, &c) == 3)
            {
                info.systemVersion[0] = (uint8_t) a;
                info.systemVersion[1] = (uint8_t) b;
                info.systemVersion[2] = (uint8_t) c;
                info.systemVersion[3] = 0;
            }
            else if (std::sscanf (line.c_str(), " DSP_FW_VERSION : %d . %d . %d", &a, &b, &c) == 3)
            {
                info.dspVersion[0] = (uint8_t) a;
                info.dspVersion[1] = (uint8_t) b;
                info.dspVersion[2] = (uint8_t) c;
                info.dspVersion[3] = 0;
            }
        }
        return Result::success;
    }

    // This holds an amp model awaiting its preset. number comes from the file's header, and
    // entryName is kept only for the warning.
    struct BundledAmpModel
    {
        std::string entryName;
        int32_t number = 0;
        AmpModel model;
    };

    // Amp entries may come before or after their presets in zip order, so
    // they are given to the presets once every entry has been read.
    void giveAmpModelsToPresets (const std::vector<BundledAmpModel>& models, KarvellMk2Archive& archive, bool warn)
    {
        // Each model is checked against all presets and is given to every preset that has the same
        // number and amp id.
        for (const auto& bundled : models)
        {
            bool given = false;
            for (auto& [number, preset] : archive.presets)
            {
                // The id must agree too: an entry for another amp is no part of this preset.
                if (number != bundled.number || preset.ampNameAndID.ampId != bundled.model.ampNameAndID.ampId)
                    continue;
                preset.ampData = bundled.model.ampData;
                preset.ampNameAndID = bundled.model.ampNameAndID;
                preset.finishingFilter = bundled.model.finishingFilter;
                given = true;
            }
            // An unmatched model is only logged when the bundle loaded fully. A matched number is
            // recorded once, whatever the number of models or presets.
            if (! given && warn)
                logMessage (LogLevel::Warning, "Amp model entry in backup archive matches no preset: '%s'", bundled.entryName.c_str());
            else if (given && ! hasBundledAmpModel (archive, bundled.number))
                archive.presetsWithBundledAmp.push_back (bundled.number);
        }
    }

    // An archive that yields no entries, including data that is not a zip, is refused here.
    Result loadEntries (juce::ZipFile& zip, KarvellMk2Archive& archive)
    {
        if (zip.getNumEntries() <= 0)
            return VELTRINOX_FAIL ("Not a valid backup file");

        std::vector<BundledAmpModel> ampModels;
        // What was read is kept even when a later entry fails; the strays
        // are only worth a warning in a bundle that loads.
        struct GiveOnReturn
        {
            std::vector<BundledAmpModel>& models;
            KarvellMk2Archive& archive;
            bool loaded = false;
            // The destructor runs on every return, including failures, so amp models already read
            // still reach their presets; warnings are given only once loaded is set.
            ~GiveOnReturn() { giveAmpModelsToPresets (models, archive, loaded); }
        } giveOnReturn { ampModels, archive };

        size_t presetEntries = 0;
        for (int i = 0; i < zip.getNumEntries(); ++i)
        {
            std::unique_ptr<juce::InputStream> entryStream (zip.createStreamForEntry (i));
            const auto* entry = zip.getEntry (i);
            // An entry that cannot be opened is skipped with a warning instead of failing the
            // whole bundle.
            if (entryStream == nullptr || entry == nullptr)
            {
                logMessage (LogLevel::Warning, "Failed to open stream for archive entry - skipping");
                continue;
            }

            // This copies the raw stored bytes so that classify never treats them as text.
            const std::string name (entry->filename.toRawUTF8()); // the stored bytes, terminated
            const EntryKind kind = classify (name);
            // Skipped and unrecognised entries are neither size-checked nor read.
            const bool isRead = kind != EntryKind::Skipped && kind != EntryKind::Unrecognised;

            // Refused before a byte is inflated when the header admits it;
            // the bounded stream catches a header that lies.
            if (isRead && entry->uncompressedSize > bundleEntryLimit)
                return VELTRINOX_FAIL (entryTooLarge);
            // The count rises only for preset entries, because the && stops evaluation for other
            // kinds.
            if (kind == EntryKind::Preset && ++presetEntries > bundlePresetLimit)
                return VELTRINOX_FAIL ("Invalid backup file: too many presets");
            // One per preset at most.
            if (kind == EntryKind::AmpModel && ampModels.size() >= bundlePresetLimit)
                return VELTRINOX_FAIL ("Invalid backup file: too many amp models");

            InStreamWrapper wrapper (*entryStream);
            // Every reader downstream sees at most bundleEntryLimit bytes, however large the
            // header claims the entry is.
            BoundedEntryStream stream (wrapper, bundleEntryLimit);
            Result result = Result::success;

            switch (kind)
            {
                case EntryKind::Skipped:
                    break;

                case EntryKind::Unrecognised:
                    logMessage (LogLevel::Warning, "Unrecognized entry in backup archive: '%s'", name.c_str());
                    break;

                case EntryKind::Version:
                    // emplace replaces any earlier version entry, so the last one in zip order
                    // wins. Firmware and globals behave the same way.
                    archive.versionInfo.emplace();
                    result = readVersionEntry (stream, *archive.versionInfo);
                    break;

                case EntryKind::Firmware:
                    archive.firmwareImage.emplace();
                    result = loadFirmwareImage (stream, *archive.firmwareImage);
                    break;

                case EntryKind::Preset:
                {
                    // The number comes from the file's header, not from the entry name.
                    archive.presets.emplace_back (0, FullKarvellMk2Preset {});
                    // The preset is appended before loading, so a preset that fails part-way stays
                    // in archive.presets when the error is returned.
                    auto& [number, preset] = archive.presets.back();
                    result = loadPresetFile (stream, preset, &number);
                    break;
                }

                case EntryKind::Globals:
                    archive.globals.emplace();
                    result = loadGlobalsFile (stream, *archive.globals);
                    break;

                case EntryKind::AmpModel:
                {
                    BundledAmpModel bundled;
                    bundled.entryName = name;
                    result = loadAmpModelFile (stream, bundled.model, &bundled.number);
                    // A failed amp entry is not kept; the check below then returns its error.
                    if (result.ok)
                        ampModels.push_back (std::move (bundled));
                    break;
                }
            }

            if (result.failed())
                return result;
        }
        // This is set only after every entry has loaded, which lets the guard warn about unmatched
        // amp models.
        giveOnReturn.loaded = true;
        return Result::success;
    }
} // namespace

Result loadBundle (const juce::File& bundle, KarvellMk2Archive& archive)
{
    // This reads the file as a zip; a file that does not open as one yields no entries and fails
    // in loadEntries.
    juce::ZipFile zip (bundle);
    return loadEntries (zip, archive);
}

Result loadBundle (juce::InputStream& zipData, KarvellMk2Archive& archive)
{
    juce::ZipFile zip (zipData);
    return loadEntries (zip, archive);
}

bool hasBundledAmpModel (const KarvellMk2Archive& archive, int32_t number) noexcept
{
    return std::find (archive.presetsWithBundledAmp.begin(), archive.presetsWithBundledAmp.end(), number)
        != archive.presetsWithBundledAmp.end();
}

// A preset whose amp model came from the bundle already holds its amp data, so only its preset
// block is normalised. Any other preset is completed from the amp model table.
Result completeBundlePreset (const KarvellMk2Archive& archive, int32_t number, FullKarvellMk2Preset& preset,
                             const KarvellMk2::AmpModelTable& table, const KarvellMk2::KarvellMk2ParamMap& map)
{
    if (hasBundledAmpModel (archive, number))
        return normalisePresetBlock (map, preset.preset);
    return attachAmpModel (table, map, preset);
}

} // namespace Veltrinox
