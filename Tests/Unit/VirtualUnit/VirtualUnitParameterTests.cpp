// The virtual unit applies SET_PARAM as a unit does: to the edit buffer or the
// globals, and nowhere else.

#include "Unit/Protocol/DeviceLinkFixture.h"

#include "Catalogue/KarvellMk2ParamID.h"
#include "Protocol/VeltrinoxData.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <gtest/gtest.h>

namespace
{

using Veltrinox::SegmentType;
namespace Data = Veltrinox::VeltrinoxData;

// Reads the raw record at this type and place and unpacks it into a ParameterBlock, so the checks
// compare parameter values rather than bytes.
Data::ParameterBlock blockOf (const KarvellMk2::VirtualUnit& unit, SegmentType type, int index)
{
    const auto bytes = unit.getRecord (type, index);
    Data::ParameterBlock block;
    Data::unpackParameterBlock (bytes.data(), bytes.size(), block);
    return block;
}

TEST (VirtualUnitParameters, SetParamChangesOnlyTheRecordThatHoldsTheParameter)
{
    struct Case
    {
        const char* what;
        uint16_t id;
        float value;
        SegmentType changed; // the record that must now hold the value
        bool applied;
    };
    // Only the first two cases expect a change; for the status value and the uncatalogued id,
    // `changed` is never used because `applied` is false.
    const Case cases[] {
        { "preset parameter", (uint16_t) KarvellMk2::BoostDrive, 0.3f, SegmentType::Preset, true },
        { "global setting", (uint16_t) KarvellMk2::MainLevel, -6.5f, SegmentType::Globals, true },
        { "status value", (uint16_t) KarvellMk2::ReportedLevel, 0.25f, SegmentType::Preset, false },
        { "uncatalogued id", 238, 1.0f, SegmentType::Preset, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case gets a new link and a freshly seeded unit, so no case sees an edit left by an
        // earlier one.
        DeviceLink link;
        KarvellMk2::seedVirtualUnit (link.unit);
        const auto editBefore = blockOf (link.unit, SegmentType::Preset, 0);
        const auto storedBefore = blockOf (link.unit, SegmentType::Preset, 1);
        const auto globalsBefore = blockOf (link.unit, SegmentType::Globals, 0);

        // The call is expected to report ok even for ids the unit does not apply; their effect is
        // judged only on the records below.
        ASSERT_TRUE (link.protocol.setParameter (c.id, c.value).ok);

        auto expectedEdit = editBefore;
        auto expectedGlobals = globalsBefore;
        // Builds the expected records from the snapshots: for example, MainLevel at -6.5 goes into
        // the globals copy and BoostDrive at 0.3 into the edit-buffer copy, leaving all else as
        // before.
        if (c.applied)
            (c.changed == SegmentType::Globals ? expectedGlobals : expectedEdit)[c.id] = c.value;
        EXPECT_EQ (blockOf (link.unit, SegmentType::Preset, 0), expectedEdit);
        EXPECT_EQ (blockOf (link.unit, SegmentType::Globals, 0), expectedGlobals);
        EXPECT_EQ (blockOf (link.unit, SegmentType::Preset, 1), storedBefore); // the stored preset the edit buffer came from is untouched
        EXPECT_EQ (link.unit.getRecord (SegmentType::Preset, 0).size(), Data::presetToUnitSize);
        EXPECT_TRUE (link.unit.getViolations().empty());
    }
}

TEST (VirtualUnitParameters, AnEditIsLostWhenAnotherPresetIsLoaded)
{
    DeviceLink link;
    KarvellMk2::seedVirtualUnit (link.unit);
    // Makes stored preset 1 the one being played, so changeProgram (1) below reloads that same
    // preset over the edited buffer.
    link.unit.setCurrentProgram (1);
    ASSERT_TRUE (link.protocol.setParameter ((uint16_t) KarvellMk2::BoostDrive, 0.123f).ok);
    EXPECT_EQ (blockOf (link.unit, SegmentType::Preset, 0)[KarvellMk2::BoostDrive], 0.123f);

    ASSERT_TRUE (link.protocol.changeProgram (1).ok); // reloads the stored preset
    EXPECT_EQ (blockOf (link.unit, SegmentType::Preset, 0), blockOf (link.unit, SegmentType::Preset, 1));
    // The stored preset never held 0.123, so the equality above shows the edit was dropped, not
    // saved into place 1.
    EXPECT_NE (blockOf (link.unit, SegmentType::Preset, 1)[KarvellMk2::BoostDrive], 0.123f);
}

} // namespace
