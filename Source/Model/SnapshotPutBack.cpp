/*
 * startPutBack checks that a snapshot's content matches the kind and number of its place, then
 * hands it to the service call that overwrites that place, returning that call's result.
 * needsUnitKindConfirmation compares the snapshot's demo flag with that of the attached unit.
 */
#include "SnapshotPutBack.h"

namespace KarvellMk2
{

using Veltrinox::Result;
using Kind = Veltrinox::SnapshotPlace::Kind;

Result startPutBack (KarvellMk2EditorService& service, const Veltrinox::SnapshotEntry& entry,
                     const Veltrinox::SnapshotContent& content,
                     KarvellMk2EditorService::ProgressCallback progress, TaskOutcomePtr* outcome)
{
    // The failure is built only when a check fails, and it names the entry's id.
    const auto damaged = [&entry] { return VELTRINOX_FAIL ("Snapshot '%s' is damaged", entry.id.c_str()); };

    switch (entry.place.kind)
    {
        case Kind::Preset:
        {
            // A preset snapshot must carry exactly one preset, numbered the same as its place.
            if (! content.archive || content.archive->presets.size() != 1
                || content.archive->presets.front().first != entry.place.number)
                return damaged();

            // Number 0 is the edit buffer, which goes through setPresetData rather than a restore.
            if (entry.place.number == 0)
                return service.setPresetData (content.archive->presets.front().second, outcome);

            // Only the presets are copied into a new archive; its other members stay
            // default-constructed.
            Veltrinox::VeltrinoxData::KarvellMk2Archive one;
            one.presets = content.archive->presets;
            return service.restore (one, std::move (progress), outcome, KarvellMk2EditorService::RestoreOf::Snapshot);
        }

        case Kind::Unit:
            if (! content.archive)
                return damaged();
            return service.restore (*content.archive, std::move (progress), outcome, KarvellMk2EditorService::RestoreOf::Snapshot);

        case Kind::AmpSlot:
            // Entries number slots 1 to 3, while the service counts from 0: slot 3 is sent as 2.
            if (! content.ampModel || entry.place.number < 1 || entry.place.number > 3)
                return damaged();
            return service.sendAmpToSlot (entry.place.number - 1, *content.ampModel, outcome);

        case Kind::CabSlot:
            if (! content.cabinet || entry.place.number < 1 || entry.place.number > 3)
                return damaged();
            return service.sendCabToSlot (entry.place.number - 1, content.cabinet->samples, content.cabinet->name, outcome);
    }

    // A kind value outside the cases above is reported as damaged.
    return damaged();
}

bool needsUnitKindConfirmation (const Veltrinox::SnapshotUnit& snapshotUnit, bool attachedUnitIsDemo) noexcept
{
    return snapshotUnit.demo != attachedUnitIsDemo;
}

} // namespace KarvellMk2
