#pragma once

// Renders records (parameter stores, presets, cabinets, amp names) as text
// tables and JSON, the same way for `show`, `info`, `get` and `export-preset`.

#include "Cli.h"

#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"

#include <string>
#include <vector>

namespace KarvellMk2
{
namespace Cli
{

// Preset numbers for people are those of 'select' and 'info': 1-7 (program
// numbers). The unit's own record index of a stored preset is the same number;
// index 0 is its edit buffer, the current preset with its unsaved edits.

// "3" for a stored preset, "edited" for the edit buffer, "index N" for any
// other number (hand-made bundles may hold those).
std::string presetLabel (int32_t unitIndex);

// "number" (1-7, or null when the index names no stored preset) and "index"
// (the unit's own record index) of a preset, as JSON keys of the open object.
void writePresetNumberJson (JsonWriter& json, int32_t unitIndex);

// "Name (id 10, amp 1)" for the text output.
std::string ampText (const Veltrinox::VeltrinoxData::AmpNameAndID& amp);
void writeAmpJson (JsonWriter& json, const Veltrinox::VeltrinoxData::AmpNameAndID& amp);

// One row per stored value in identifier order: name (or "#id" when the
// catalogue has none), id, display text. Values of other scopes are left out.
std::vector<std::vector<std::string>> parameterRows (const KarvellMk2ParamMap& map,
                                                     const Veltrinox::VeltrinoxData::ParameterBlock& block);
// An array of { name, id, value, text } objects; name and text are null for
// identifiers the catalogue does not know.
void writeParametersJson (JsonWriter& json, const KarvellMk2ParamMap& map, const Veltrinox::VeltrinoxData::ParameterBlock& block);

// One parameter as a JSON object { name, id, value, text, unit }.
void writeParameterJson (JsonWriter& json, const ParameterInfo& info, const ParameterValue& value);
// The same keys, into the object the caller has open.
void writeParameterFields (JsonWriter& json, const ParameterInfo& info, const ParameterValue& value);

// Cabinet samples: per impulse its peak and energy; JSON adds the samples.
std::string cabinetText (const std::string& name, const Veltrinox::VeltrinoxData::CabSamples& samples);
void writeCabinetJson (JsonWriter& json, const std::string& name, const Veltrinox::VeltrinoxData::CabSamples& samples);

} // namespace Cli
} // namespace KarvellMk2
