#include "CompareSession.h"

#include "Catalogue/UnitPlaces.h"

namespace KarvellMk2
{

using Veltrinox::HeldEdit;
using Veltrinox::Result;

CompareSession::CompareSession (KarvellMk2EditorService& s, juce::File file) : service (s), heldEditFile (std::move (file)) {}

bool CompareSession::canStart() const
{
    return phase == Phase::Off && heldEditFile != juce::File() && service.getState() == KarvellMk2EditorService::Idle
           && service.isModified() && ! heldEditFile.existsAsFile();
}

int CompareSession::getHeldProgram() const
{
    std::lock_guard<std::mutex> hold (held->lock);
    return held->edit ? held->edit->program : 0;
}

Result CompareSession::start (TaskOutcomePtr* outcome)
{
    if (! canStart())
        return VELTRINOX_FAIL ("Nothing to compare");

    const int program = toProgramNumber (*PresetIndex::from (service.getCurrentPresetIndex())).value();
    // Runs on the worker between reading the edit and switching the unit: a
    // failure here leaves the unit playing the edit.
    auto keep = [store = held, file = heldEditFile, program] (const Veltrinox::VeltrinoxData::FullKarvellMk2Preset& edit) -> Result
    {
        HeldEdit kept { program, edit };
        if (auto r = Veltrinox::saveHeldEdit (kept, file); r.failed())
            return VELTRINOX_FAIL ("Failed to keep the edit for the compare");
        std::lock_guard<std::mutex> hold (store->lock);
        store->edit = std::move (kept);
        return Result::success;
    };
    if (auto r = service.startCompare (std::move (keep), outcome); r.failed())
        return r;
    phase = Phase::Starting;
    return Result::success;
}

void CompareSession::startFinished (bool ok)
{
    if (phase != Phase::Starting)
        return;
    // Once the edit is held, a failed switch still leaves it held: the player
    // gets it back with the next Compare, whatever the unit is playing.
    phase = (ok || getHeldProgram() != 0) ? Phase::Comparing : Phase::Off;
}

Result CompareSession::end (TaskOutcomePtr* outcome)
{
    if (phase != Phase::Comparing)
        return VELTRINOX_FAIL ("Not comparing");

    Veltrinox::VeltrinoxData::FullKarvellMk2Preset edit;
    {
        std::lock_guard<std::mutex> hold (held->lock);
        if (! held->edit)
            return VELTRINOX_FAIL ("Not comparing");
        edit = held->edit->edit;
    }
    if (auto r = service.endCompare (edit, outcome); r.failed())
        return r;
    phase = Phase::Ending;
    return Result::success;
}

void CompareSession::endFinished (bool ok)
{
    if (phase != Phase::Ending)
        return;
    if (! ok)
    {
        phase = Phase::Comparing; // still held, in memory and on disk
        return;
    }
    discardHeldEdit();
}

void CompareSession::unitDetached()
{
    // The file stays: it is how the edit reaches the next attach.
    phase = Phase::Off;
    std::lock_guard<std::mutex> hold (held->lock);
    held->edit.reset();
}

bool CompareSession::hasHeldEdit() const
{
    return heldEditFile != juce::File() && heldEditFile.existsAsFile();
}

Result CompareSession::loadHeldEdit (HeldEdit& found)
{
    auto r = Veltrinox::loadHeldEdit (heldEditFile, found);
    if (r.failed() && heldEditFile.existsAsFile())
        heldEditFile.moveFileTo (heldEditFile.withFileExtension (heldEditFile.getFileExtension() + ".damaged"));
    return r;
}

void CompareSession::adoptHeldEdit (const HeldEdit& found)
{
    {
        std::lock_guard<std::mutex> hold (held->lock);
        held->edit = found;
    }
    phase = Phase::Comparing;
}

void CompareSession::discardHeldEdit()
{
    {
        std::lock_guard<std::mutex> hold (held->lock);
        held->edit.reset();
    }
    phase = Phase::Off;
    if (heldEditFile != juce::File())
        heldEditFile.deleteFile();
}

} // namespace KarvellMk2
