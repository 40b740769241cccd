/*
 * Builds the factory content of a virtual unit. seededPreset makes one preset from the parameter
 * map's defaults, varies it by its number, and picks an amp and a cabinet from fixed eight-entry
 * tables. seedVirtualUnit encodes the globals and every record place's preset parts into the
 * unit's records, then sets the versions, the status and the current program. When an amp-model
 * table is given, it replaces the fallback amp names and supplies amp data and finishing filters;
 * without a table those fields keep their defaults.
 */
#include "VirtualUnitSeed.h"

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/KarvellMk2ParamMap.h"

#include <string>

namespace KarvellMk2
{

namespace Data = Veltrinox::VeltrinoxData;
using Veltrinox::SegmentType;

namespace
{
    // Names of our own for the amp positions each seeded preset uses.
    constexpr const char* fallbackAmpNames[] { "Clean Twin", "Brit Crunch", "Plexi Lead", "Modern Hi", "Tweed Deluxe",
                                               "Chime 30", "Bass Stack", "Mesa Drive" };
    // Indexes into ampModelPositions and pairs entry by entry with fallbackAmpNames; both arrays
    // are indexed modulo 8.
    constexpr int seededAmpPositions[] { 0, 3, 8, 10, 16, 20, 21, 5 };
    constexpr const char* cabinetNames[] { "4x12 Greenback", "2x12 Open Back", "1x12 Combo", "4x10 Tweed",
                                           "User Cab A", "User Cab B", "User Cab C", "1x15 Bass" };

    const KarvellMk2ParamMap& paramMap()
    {
        // A function-local static, built on first use and reused by every preset and by the
        // globals.
        static const KarvellMk2ParamMap map;
        return map;
    }

    Data::AmpNameAndID ampFor (int index, const AmpModelTable* table)
    {
        // Presets wrap at 8; e.g. index 9 takes entry 1, which is position 3 with the name "Brit
        // Crunch".
        const int position = seededAmpPositions[index % 8];
        Data::AmpNameAndID amp;
        amp.ampId = ampModelPositions[(size_t) position].ampId;
        amp.ampName = fallbackAmpNames[index % 8];
        // A table model at that position replaces both the id and the fallback name; with no
        // table, or no model there, the fallback pair stands.
        if (table != nullptr)
            if (const auto* model = table->findByIndex (position))
                amp = model->ampNameAndID;
        return amp;
    }

    // A few settings per preset so the presets differ the way a player's would.
    void varyPreset (int presetNumber, Data::ParameterBlock& block)
    {
        const auto& map = paramMap();
        auto set = [&] (KarvellMk2ParamID id, double position)
        {
            // Parameters the map does not know are skipped. position goes through fromNormalised
            // with the parameter's info before it is converted to the raw stored value.
            if (const auto* info = map.findParameter (id))
                block[(uint32_t) info->valueKey] = toRawValue (fromNormalised (*info, position));
        };
        // shade steps through 0, 1/6 … 1 for presets 0-6 and wraps at 7. For example, preset 3 has
        // a shade of 0.5, so AmpControl1 is 0.55 and AmpControl2 is 0.45.
        const double shade = (presetNumber % 7) / 6.0;
        set (AmpControl1, 0.3 + 0.5 * shade);
        set (AmpControl2, 0.6 - 0.3 * shade);
        // Odd presets enable boost, multiples of 3 (including 0) enable reverb, and presets 4 and
        // above enable echo.
        set (BoostEnable, presetNumber % 2);
        set (ReverbEnable, presetNumber % 3 == 0 ? 1.0 : 0.0);
        set (EchoEnable, presetNumber >= 4 ? 1.0 : 0.0);
    }

    std::vector<uint8_t> packBlock (const Data::ParameterBlock& block, size_t size)
    {
        std::vector<uint8_t> bytes (size);
        // The slot count is the byte size divided by parameterSlotSize, rounded down.
        Data::packParameterBlock (block, size / Data::parameterSlotSize, bytes.data());
        return bytes;
    }
} // namespace

Data::FullKarvellMk2Preset seededPreset (int presetNumber, const AmpModelTable* ampModels)
{
    Data::FullKarvellMk2Preset preset;
    // Every preset parameter starts at its default before varyPreset overwrites a few of them.
    Data::normalisePresetBlock (paramMap(), preset.preset);
    varyPreset (presetNumber, preset.preset);
    preset.ampNameAndID = ampFor (presetNumber, ampModels);
    preset.cabName = cabinetNames[presetNumber % 8];
    // Amp data and the finishing filter come only from a table model whose id matches the chosen
    // amp; otherwise they keep the preset's defaults.
    if (ampModels != nullptr)
        if (const auto* model = ampModels->findById (preset.ampNameAndID.ampId))
        {
            preset.ampData = model->ampData;
            preset.finishingFilter = model->finishingFilter;
        }
    return preset;
}

void seedVirtualUnit (VirtualUnit& unit, const AmpModelTable* ampModels)
{
    unit.setVersions (seededSystemVersion, seededDspVersion);

    Data::ParameterBlock globals;
    for (const auto& [id, info] : paramMap().entries())
        if (info.scope == ParameterScope::Globals)
            globals[(uint32_t) info.valueKey] = toRawValue (info.defaultValue);
    // Globals hold each global-scoped parameter's default value, packed to the fixed globals
    // record size.
    unit.setRecord (SegmentType::Globals, 0, packBlock (globals, Data::globalsSize));

    for (const RecordIndex place : RecordIndex::all())
    {
        // The edit buffer starts as a copy of preset 1, the current program.
        const int n = place.value();
        // storedPresetAt maps the record place to the program it holds, and that program's number
        // selects the seeded preset.
        const auto preset = seededPreset (storedPresetAt (place).value_or (ProgramNumber::of<1>()).value(), ampModels);
        unit.setRecord (SegmentType::Preset, n, packBlock (preset.preset, Data::presetToUnitSize));

        // Each segment is encoded into a zero-filled buffer of its own fixed size; assign resets
        // the buffer, so no bytes from the previous segment remain.
        std::vector<uint8_t> bytes (Data::ampNameAndIdSize);
        Data::encodeAmpNameAndId (preset.ampNameAndID, bytes.data());
        unit.setRecord (SegmentType::AmpNameAndID, n, bytes);

        bytes.assign (Data::ampDataSize, 0);
        Data::encodeAmpData (preset.ampData, bytes.data());
        unit.setRecord (SegmentType::AmpData, n, bytes);

        bytes.assign (Data::finishingFilterSize, 0);
        Data::encodeSamples (preset.finishingFilter.data(), preset.finishingFilter.size(), bytes.data());
        unit.setRecord (SegmentType::FinishingFilter, n, bytes);

        bytes.assign (Data::cabNameSize, 0);
        Data::encodeCabName (preset.cabName, bytes.data());
        unit.setRecord (SegmentType::CabName, n, bytes);

        bytes.assign (Data::cabDataSize, 0);
        // cabData is not set by seededPreset, so every place gets the preset's default cabinet
        // samples.
        Data::encodeSamples (preset.cabData.data(), preset.cabData.size(), bytes.data());
        unit.setRecord (SegmentType::CabData, n, bytes);
    }

    // Level, amp 1, cabinet 1, favourite 1, loaded 1 (all 1-based).
    unit.setStatus ({ 0, 0, 0, 0, 0, 0, 200, 0, 1, 1, 1, 1 });
    // Program 1 agrees with the "loaded 1" entry of the status set just above.
    unit.setCurrentProgram (1);
}

} // namespace KarvellMk2
