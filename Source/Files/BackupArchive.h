#pragma once

// Backup bundles (".k2u"): a zip of stored entries holding the unit's
// versions, optionally a DSP firmware image, presets and global settings, as
// data files.

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"
#include "Protocol/VeltrinoxResult.h"
#include "Protocol/VeltrinoxStreams.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Veltrinox
{

// Collects the entries of a bundle in memory before any file is touched.
class BundleWriter
{
public:
    BundleWriter();
    ~BundleWriter(); // releases the entries, last first

    BundleWriter (const BundleWriter&) = delete;
    BundleWriter& operator= (const BundleWriter&) = delete;

    // Appends an entry and returns its stream, valid while the writer lives.
    IOutputStream& createEntry (const std::string& name);

    // Zips every entry, stored (method 0), in creation order, all with the
    // same modification time taken now, and writes the zip to `target`. The
    // previous file survives any failure: the zip goes to a temporary file
    // beside it that replaces it only once completely written and synced to
    // the disk (then the folder is synced too: see writeFileSafelyWithStream).
    // "Failed to overwrite file" when the target cannot be replaced,
    // "Failed to write zip file" when writing the data fails.
    Result writeTo (const juce::File& target);

    // The same zip written to any stream; a refused write fails with
    // "Failed to write zip file".
    Result writeTo (juce::OutputStream& target);

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> _entries;

    juce::MemoryBlock buildZip() const;
};

// Which presets' amp models a bundle carries. A preset entry holds only the
// amp's id: a built-in model comes back from the table on loading, a user
// model (sent to a slot from a file) would be lost without its own entry.
enum class BundleAmpModels
{
    UserModelsOnly, // presets whose amp id is no built-in model
    Every           // every preset, whatever its id: a copy to be put back byte for byte
};

// True when the amp id is one of the built-in models' ids.
bool isBuiltInAmpId (int32_t ampId) noexcept;

// Writes "ArchiveInfo.txt" (with versionInfo), "OstrakAmp.ldr" (with
// firmwareImage), one "Ostrak_KarvellMk2_<number>.kvp" per preset, each
// followed, when `ampModels` asks for it, by its amp model as an amp-model
// data file "Ostrak_KarvellMk2_<number>.k2a" (ampData, ampNameAndID,
// finishingFilter; header index the preset number), and
// "Ostrak_Veltrinox_0.glo" (with globals). The first failing entry ends the
// save with its result and no file is written.
Result saveBundle (const VeltrinoxData::KarvellMk2Archive& archive, const juce::File& target,
                   BundleAmpModels ampModels = BundleAmpModels::UserModelsOnly);

// Real entries are a few KB (globals), about 35 KB (a preset) and 128 KB (a
// firmware image); a bundle's entries are refused beyond this many bytes,
// whether their header says so or their data turns out to inflate further.
constexpr int64_t bundleEntryLimit = 4 * 1024 * 1024;

// A unit holds eight preset records: its edit buffer (0) and programs 1-7.
constexpr size_t bundlePresetLimit = 8;

// Reads every entry in zip order into `archive` (presets are appended); the
// archive keeps what was read even when a later entry fails. An amp-model
// entry (".k2a") gives its ampData, ampNameAndID and finishingFilter to the
// presets with its header index and its amp id, whose numbers go to
// presetsWithBundledAmp; one that matches no preset is skipped with a
// warning. At most bundlePresetLimit amp entries: "Invalid backup file: too
// many amp models". "Not a valid
// backup file" for a file without entries or that is no zip. A hostile
// bundle fails quickly with its memory bounded: "Invalid backup file: an
// entry is too large" (an entry read holds more than bundleEntryLimit bytes,
// by its header or by what it inflates to), "Invalid backup file: too many
// presets" (more than bundlePresetLimit preset entries), or the data-file
// reader's own failure (for example "Line too long").
Result loadBundle (const juce::File& bundle, VeltrinoxData::KarvellMk2Archive& archive);

// The same from a zip in a stream (which must stay alive during the call).
Result loadBundle (juce::InputStream& zipData, VeltrinoxData::KarvellMk2Archive& archive);

// Completes one preset of a loaded bundle before it is restored: a preset
// whose amp model came with the bundle keeps it (its block normalised as
// attachAmpModel does); the others take theirs from the built-in models
// (attachAmpModel, with its failure).
Result completeBundlePreset (const VeltrinoxData::KarvellMk2Archive& archive, int32_t number,
                             VeltrinoxData::FullKarvellMk2Preset& preset, const KarvellMk2::AmpModelTable& table,
                             const KarvellMk2::KarvellMk2ParamMap& map);

// Whether the preset with this number got its amp model from the bundle.
bool hasBundledAmpModel (const VeltrinoxData::KarvellMk2Archive& archive, int32_t number) noexcept;

} // namespace Veltrinox
