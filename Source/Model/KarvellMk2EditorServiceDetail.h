#pragma once

// Shared by the service's own source files only (one file per section of the
// class); nothing outside Source/Model includes it.

#include "KarvellMk2EditorService.h"

#include "Catalogue/UnitPlaces.h"

namespace KarvellMk2
{

// A task step failed: report it (Failed, last error) and raise the same text
// at the calling line. `text` must be a literal without format directives.
#define SERVICE_FAIL(ctx, text) (setError (ctx, text), VELTRINOX_FAIL (text))

} // namespace KarvellMk2
