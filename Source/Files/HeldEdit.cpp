#include "HeldEdit.h"
#include "Files/UserFolders.h"

#include "BackupArchive.h"

#include <cstring>

namespace Veltrinox
{

using namespace VeltrinoxData;

juce::File defaultHeldEditFile()
{
    return productFolder (UserFolder::State).getChildFile ("held-edit.k2e");
}

// The held edit is a one-preset bundle, numbered with its program, that also
// keeps the amp records a preset file leaves out: the form a tone-history
// snapshot of a preset takes.
Result saveHeldEdit (const HeldEdit& held, const juce::File& file)
{
    if (! file.getParentDirectory().createDirectory())
        return VELTRINOX_FAIL ("Failed to overwrite file");

    KarvellMk2Archive archive;
    archive.presets.emplace_back (held.program, held.edit);
    return saveBundle (archive, file, BundleAmpModels::Every);
}

Result loadHeldEdit (const juce::File& file, HeldEdit& held)
{
    if (! file.existsAsFile())
        return VELTRINOX_FAIL ("No held edit");

    KarvellMk2Archive archive;
    if (loadBundle (file, archive).failed() || archive.presets.size() != 1)
        return VELTRINOX_FAIL ("Held edit is damaged");
    auto& [program, edit] = archive.presets.front();
    if (program < 1 || program > 7 || ! hasBundledAmpModel (archive, program))
        return VELTRINOX_FAIL ("Held edit is damaged");

    held.program = program;
    held.edit = std::move (edit);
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
