#pragma once

// Putting a tone-history snapshot back where it came from, through the
// service's ordinary overwrites, so the service keeps a copy of what is
// overwritten first, as for any other overwrite.

#include "Files/ToneHistory.h"
#include "Model/KarvellMk2EditorService.h"

namespace KarvellMk2
{

// A stored preset: a restore of the snapshot's one-preset archive; the edit
// buffer: setPresetData; the whole unit: a restore; a slot: sendAmpToSlot or
// sendCabToSlot. Fails without starting anything when the content does not
// match the entry's place ("Snapshot '%s' is damaged").
Veltrinox::Result startPutBack (KarvellMk2EditorService& service, const Veltrinox::SnapshotEntry& entry,
                                const Veltrinox::SnapshotContent& content,
                                KarvellMk2EditorService::ProgressCallback progress, TaskOutcomePtr* outcome = nullptr);

// Whether putting the snapshot back on the attached unit must ask first (the
// command-line tool: refuse without --force): it was read from a unit of the
// other kind (demo or real).
bool needsUnitKindConfirmation (const Veltrinox::SnapshotUnit& snapshotUnit, bool attachedUnitIsDemo) noexcept;

} // namespace KarvellMk2
