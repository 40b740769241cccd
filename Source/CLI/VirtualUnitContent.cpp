/*
 * Builds a virtual unit's factory state record by record: global settings from the catalogue's
 * defaults, one preset per preset index, and a cabinet for every slot plus an amp where the
 * built-in table has one. Each record is encoded into its stored layout before setRecord keeps it.
 */
#include "VirtualUnitContent.h"

#include "BuiltInAmps.h"

#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"

namespace KarvellMk2
{
namespace Cli
{

using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;

namespace
{
    std::vector<uint8_t> packed (const ParameterBlock& block)
    {
        // Sized for blockCapacity128 slots whatever the block holds, so every packed parameter
        // record has the same length.
        std::vector<uint8_t> bytes (blockCapacity128 * parameterSlotSize);
        packParameterBlock (block, blockCapacity128, bytes.data());
        return bytes;
    }

    void setAmp (VirtualUnit& unit, int index, const AmpModel& model)
    {
        std::vector<uint8_t> data (ampDataSize), filter (finishingFilterSize), name (ampNameAndIdSize);
        encodeAmpData (model.ampData, data.data());
        encodeSamples (model.finishingFilter.data(), model.finishingFilter.size(), filter.data());
        encodeAmpNameAndId (model.ampNameAndID, name.data());
        unit.setRecord (SegmentType::AmpData, index, std::move (data));
        unit.setRecord (SegmentType::FinishingFilter, index, std::move (filter));
        unit.setRecord (SegmentType::AmpNameAndID, index, std::move (name));
    }

    void setCabinet (VirtualUnit& unit, int index, const std::string& cabName)
    {
        const CabSamples samples = defaultCabSamples();
        std::vector<uint8_t> data (cabDataSize), name (cabNameSize);
        encodeSamples (samples.data(), samples.size(), data.data());
        encodeCabName (cabName, name.data());
        unit.setRecord (SegmentType::CabData, index, std::move (data));
        unit.setRecord (SegmentType::CabName, index, std::move (name));
    }
}

void fillFactoryContent (VirtualUnit& unit)
{
    const KarvellMk2ParamMap map;
    ParameterBlock globals;
    for (const auto& [id, info] : map.entries())
        if (info.scope == ParameterScope::Globals)
            globals[(uint32_t) info.valueKey] = toRawValue (info.defaultValue);
    unit.setRecord (SegmentType::Globals, 0, packed (globals));

    const AmpModelTable& amps = builtInAmpModels();
    for (int index = 0; index < VirtualUnit::presetCount; ++index)
    {
        ParameterBlock preset;
        // Each preset starts as an empty block run through normalisePresetBlock, so every preset
        // index gets the same content.
        normalisePresetBlock (map, preset);
        unit.setRecord (SegmentType::Preset, index, packed (preset));
    }
    for (int index = 0; index < VirtualUnit::slotCount; ++index)
    {
        // A slot with no built-in model gets no amp records, only a cabinet.
        if (const AmpModel* model = amps.findByIndex (index))
            setAmp (unit, index, *model);
        // Slots 0 to 3 are named Factory 0 to Factory 3; from slot 4 the count restarts at 1, so
        // slot 4 is User 1 and slot 5 is User 2.
        setCabinet (unit, index, index < 4 ? "Factory " + std::to_string (index) : "User " + std::to_string (index - 3));
    }
}

} // namespace Cli
} // namespace KarvellMk2
