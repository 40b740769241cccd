/*
 * Renders preset numbers, amp names, parameter blocks and cabinet samples as text and JSON with
 * the same wording everywhere. Record indices are mapped to people's preset numbers through
 * RecordIndex and storedPresetAt, with the edit buffer labelled apart. Parameter values are read
 * and worded through the catalogue entry found for each id. Identifiers the catalogue lacks fall
 * back to raw output. The cabinet functions treat the samples as two equal impulses stored back to
 * back.
 */
#include "Describe.h"

#include "ParameterNames.h"
#include "ValueInput.h"

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/UnitPlaces.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace KarvellMk2
{
namespace Cli
{

using namespace Veltrinox::VeltrinoxData;

namespace
{
    // The stored preset at a bundle's or file's record index, if it names one.
    std::optional<ProgramNumber> storedPresetAt (int32_t unitIndex)
    {
        // An index that RecordIndex cannot represent yields no preset rather than failing.
        const auto place = RecordIndex::from (unitIndex);
        return place ? KarvellMk2::storedPresetAt (*place) : std::nullopt;
    }
} // namespace

std::string presetLabel (int32_t unitIndex)
{
    // The edit buffer is tested first, so index 0 reads "edited" and never "index 0".
    if (const auto place = RecordIndex::from (unitIndex); place && *place == editBuffer)
        return "edited";
    if (const auto program = storedPresetAt (unitIndex))
        return std::to_string (program->value());
    return "index " + std::to_string (unitIndex);
}

void writePresetNumberJson (JsonWriter& json, int32_t unitIndex)
{
    json.key ("number");
    if (const auto program = storedPresetAt (unitIndex))
        json.value (program->value());
    else
        json.null();
    json.key ("index").value (unitIndex);
}

std::string ampText (const AmpNameAndID& amp)
{
    std::string text = (amp.ampName.empty() ? std::string ("(no name)") : amp.ampName) + " (id " + std::to_string (amp.ampId);
    // A position of 0 means the id has no amp position, so the suffix is left out: "Clean (id
    // 10)".
    if (const int position = ampPositionForId (amp.ampId))
        text += ", amp " + std::to_string (position);
    return text + ")";
}

void writeAmpJson (JsonWriter& json, const AmpNameAndID& amp)
{
    json.beginObject();
    json.key ("name").value (amp.ampName);
    json.key ("id").value (amp.ampId);
    if (const int position = ampPositionForId (amp.ampId))
        json.key ("position").value (position);
    else
        json.key ("position").null();
    json.endObject();
}

std::vector<std::vector<std::string>> parameterRows (const KarvellMk2ParamMap& map, const ParameterBlock& block)
{
    std::vector<std::vector<std::string>> rows { { "PARAMETER", "ID", "VALUE" } };
    // Rows follow the block's own iteration order. An id unknown to the catalogue is shown as
    // "#id" with its raw number.
    for (const auto& [id, raw] : block)
    {
        const ParameterInfo* info = map.findParameter ((int32_t) id);
        if (info == nullptr)
        {
            char text[32];
            // %g prints a raw value briefly: 0.5 as "0.5", 3.0 as "3".
            std::snprintf (text, sizeof (text), "%g", (double) raw);
            rows.push_back ({ "#" + std::to_string (id), std::to_string (id), text });
            continue;
        }
        rows.push_back ({ parameterName (info->id), std::to_string (id), displayText (*info, readRawValue (*info, raw)) });
    }
    return rows;
}

void writeParameterJson (JsonWriter& json, const ParameterInfo& info, const ParameterValue& value)
{
    json.beginObject();
    writeParameterFields (json, info, value);
    json.endObject();
}

void writeParameterFields (JsonWriter& json, const ParameterInfo& info, const ParameterValue& value)
{
    json.key ("name").value (parameterName (info.id));
    json.key ("id").value ((int) info.id);
    // Integer parameters are written as whole numbers and all others as floats, so 3 stays 3 and
    // does not become 3.0.
    if (info.valueType == ValueType::Integer)
        json.key ("value").value ((int64_t) value.value);
    else
        json.key ("value").value ((float) value.value);
    json.key ("text").value (displayText (info, value));
    json.key ("unit").value (info.unit);
}

void writeParametersJson (JsonWriter& json, const KarvellMk2ParamMap& map, const ParameterBlock& block)
{
    json.beginArray();
    for (const auto& [id, raw] : block)
    {
        if (const ParameterInfo* info = map.findParameter ((int32_t) id))
        {
            writeParameterJson (json, *info, readRawValue (*info, raw));
            continue;
        }
        // An unknown id still gets every key, with nulls, so each array element has the same
        // shape.
        json.beginObject();
        json.key ("name").null();
        json.key ("id").value (id);
        json.key ("value").value (raw);
        json.key ("text").null();
        json.key ("unit").null();
        json.endObject();
    }
    json.endArray();
}

namespace
{
    // Summary of one impulse: the sample of largest magnitude and where it lies, plus the sum of
    // squares.
    struct ImpulseSummary
    {
        size_t peakIndex = 0;
        float peak = 0.0f;
        double energy = 0.0;
    };

    ImpulseSummary summarise (const float* samples, size_t count)
    {
        ImpulseSummary s;
        for (size_t i = 0; i < count; ++i)
        {
            // The strict comparison keeps the first of equal peaks. The sign is kept, so a peak of
            // -0.8 beats 0.5 and is reported as -0.8.
            if (std::fabs (samples[i]) > std::fabs (s.peak))
            {
                s.peak = samples[i];
                s.peakIndex = i;
            }
            // The squares are summed in double to limit rounding over many small samples.
            s.energy += (double) samples[i] * samples[i];
        }
        return s;
    }

    // The cabinet holds two impulses back to back, each half of cabSampleCount.
    constexpr size_t impulseLength = cabSampleCount / 2;
}

std::string cabinetText (const std::string& name, const CabSamples& samples)
{
    std::vector<std::vector<std::string>> rows { { "Name:", name.empty() ? "(no name)" : name },
                                                 { "Samples:", "2 x 1024 at 48 kHz" } };
    for (int half = 0; half < 2; ++half)
    {
        // The second pass starts impulseLength samples in, where the second impulse begins.
        const auto s = summarise (samples.data() + (size_t) half * impulseLength, impulseLength);
        char text[96];
        std::snprintf (text, sizeof (text), "peak %.6f at sample %zu, energy %.6f", (double) s.peak, s.peakIndex, s.energy);
        rows.push_back ({ "Impulse " + std::to_string (half + 1) + ":", text });
    }
    return formatTable (rows);
}

void writeCabinetJson (JsonWriter& json, const std::string& name, const CabSamples& samples)
{
    json.key ("name").value (name);
    // The rate is written as a constant; it is not read from the samples.
    json.key ("sampleRate").value (48000);
    json.key ("impulses").beginArray();
    for (int half = 0; half < 2; ++half)
    {
        const float* first = samples.data() + (size_t) half * impulseLength;
        const auto s = summarise (first, impulseLength);
        json.beginObject();
        json.key ("peakIndex").value ((int64_t) s.peakIndex);
        json.key ("peak").value (s.peak);
        json.key ("energy").value (s.energy);
        json.key ("samples").beginArray();
        // Every sample of the impulse is written, after its summary fields.
        for (size_t i = 0; i < impulseLength; ++i)
            json.value (first[i]);
        json.endArray();
        json.endObject();
    }
    json.endArray();
}

} // namespace Cli
} // namespace KarvellMk2
