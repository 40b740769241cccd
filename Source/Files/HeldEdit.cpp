#include "HeldEdit.h"
#include "Files/UserFolders.h"

#include "BackupArchive.h"
#include "IOUtils.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace Veltrinox
{

using namespace VeltrinoxData;
using namespace VeltrinoxDataFile;

namespace
{
    const char* const presetEntry = "Edit.k2p";
    const char* const ampEntry = "EditAmp.amp";

    // A held edit is two small data files; anything much larger is not one of ours.
    constexpr int64_t entryLimit = 1024 * 1024;

    Result readEntry (juce::ZipFile& zip, const char* name, const std::function<Result (IInputStream&)>& reader)
    {
        const auto* entry = zip.getEntry (name);
        if (entry == nullptr || entry->uncompressedSize > entryLimit)
            return VELTRINOX_FAIL ("Held edit is damaged");
        std::unique_ptr<juce::InputStream> stream (zip.createStreamForEntry (*entry));
        if (stream == nullptr)
            return VELTRINOX_FAIL ("Held edit is damaged");
        InStreamWrapper in (*stream);
        if (reader (in).failed())
            return VELTRINOX_FAIL ("Held edit is damaged");
        return Result::success;
    }
} // namespace

juce::File defaultHeldEditFile()
{
    return productFolder (UserFolder::State).getChildFile ("held-edit.k2e");
}

Result saveHeldEdit (const HeldEdit& held, const juce::File& file)
{
    if (! file.getParentDirectory().createDirectory())
        return VELTRINOX_FAIL ("Failed to overwrite file");

    BundleWriter writer;
    // The preset file carries the program as its index.
    if (auto r = savePresetFile (held.edit, writer.createEntry (presetEntry), held.program); r.failed())
        return r;
    AmpModel amp;
    amp.ampData = held.edit.ampData;
    amp.ampNameAndID = held.edit.ampNameAndID;
    amp.cabData = held.edit.cabData;
    amp.finishingFilter = held.edit.finishingFilter;
    if (auto r = saveAmpModelFile (amp, writer.createEntry (ampEntry), held.program); r.failed())
        return r;
    return writer.writeTo (file);
}

Result loadHeldEdit (const juce::File& file, HeldEdit& held)
{
    if (! file.existsAsFile())
        return VELTRINOX_FAIL ("No held edit");

    juce::FileInputStream input (file);
    if (! input.openedOk())
        return VELTRINOX_FAIL ("Held edit is damaged");
    juce::ZipFile zip (input);

    HeldEdit read;
    int32_t program = 0;
    if (auto r = readEntry (zip, presetEntry, [&] (IInputStream& in) { return loadPresetFile (in, read.edit, &program); }); r.failed())
        return r;
    AmpModel amp;
    if (auto r = readEntry (zip, ampEntry, [&] (IInputStream& in) { return loadAmpModelFile (in, amp); }); r.failed())
        return r;
    if (program < 1 || program > 7)
        return VELTRINOX_FAIL ("Held edit is damaged");

    read.program = program;
    read.edit.ampData = std::move (amp.ampData);
    read.edit.finishingFilter = amp.finishingFilter;
    held = std::move (read);
    return Result::success;
}

namespace
{
    // Values bit for bit: -0 is not 0, and a NaN is the same as itself.
    bool sameBlock (const ParameterBlock& a, const ParameterBlock& b) noexcept
    {
        if (a.size() != b.size())
            return false;
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i->first != j->first || std::memcmp (&i->second, &j->second, sizeof (float)) != 0)
                return false;
        return true;
    }
} // namespace

bool sameRecords (const FullKarvellMk2Preset& a, const FullKarvellMk2Preset& b) noexcept
{
    return sameBlock (a.preset, b.preset) && a.cabName == b.cabName && a.ampNameAndID == b.ampNameAndID
           && sameBlock (a.ampData.block, b.ampData.block) && a.ampData.firstCircuit == b.ampData.firstCircuit
           && a.ampData.secondCircuit == b.ampData.secondCircuit
           && std::memcmp (a.cabData.data(), b.cabData.data(), sizeof (a.cabData)) == 0
           && std::memcmp (a.finishingFilter.data(), b.finishingFilter.data(), sizeof (a.finishingFilter)) == 0;
}

} // namespace Veltrinox
