// The unit's numberings and the one place that converts between them: the
// slip these types exist for is a stored preset landing at the wrong place.

#include "Catalogue/UnitPlaces.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

using namespace KarvellMk2;

// Program numbers 1-7 become preset indices 0-6 and places 1-7, so a stored preset's place equals
// its program number; for example, program 4 is index 3 and place 4. Place 0 is the edit buffer,
// which holds no stored preset.
TEST (UnitPlaces, EveryStoredPresetHasItsOwnPlaceAfterTheEditBuffer)
{
    struct Case
    {
        int program;
        int presetIndex;
        int place;
    };
    const Case cases[] { { 1, 0, 1 }, { 4, 3, 4 }, { 7, 6, 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.program);
        const auto program = ProgramNumber::from (c.program);
        ASSERT_TRUE (program.has_value());
        EXPECT_EQ (toPresetIndex (*program).value(), c.presetIndex);
        // Converting program to index and back must give the same program, so each conversion
        // undoes the other.
        EXPECT_EQ (toProgramNumber (toPresetIndex (*program)), *program);
        EXPECT_EQ (placeOf (*program).value(), c.place);
        EXPECT_EQ (placeOf (*PresetIndex::from (c.presetIndex)).value(), c.place);
        // storedPresetAt returns an optional program, so this compares against the optional
        // returned by from().
        EXPECT_EQ (storedPresetAt (placeOf (*program)), program);
    }
    EXPECT_FALSE (storedPresetAt (editBuffer).has_value());

    // Every place a backup reads, in order: the edit buffer, then presets 1-7.
    std::vector<int> places;
    // RecordIndex::all() yields places 0-7 in rising order, and the expected vector checks both
    // the count and the order.
    for (const RecordIndex place : RecordIndex::all())
        places.push_back (place.value());
    EXPECT_EQ (places, (std::vector<int> { 0, 1, 2, 3, 4, 5, 6, 7 }));
}

// Slots numbered 1-3 sit at places 4-6, so slot n is at place n + 3.
TEST (UnitPlaces, UserSlotsAreThePlacesFourToSix)
{
    std::vector<int> places, numbers;
    for (const UserSlot slot : UserSlot::all())
    {
        places.push_back (placeOf (slot).value());
        numbers.push_back (slotNumber (slot));
    }
    EXPECT_EQ (places, (std::vector<int> { 4, 5, 6 }));
    EXPECT_EQ (numbers, (std::vector<int> { 1, 2, 3 }));
}

// Each row gives the boundary numbers each factory must accept or refuse: programs 1-7, preset
// indices 0-6 and places 0-7. UserSlot accepts 0 but refuses 3, while slotNumber reports 1-3.
TEST (UnitPlaces, NumbersFromOutsideAreChecked)
{
    struct Case
    {
        int number;
        bool program, presetIndex, place, slot;
    };
    const Case cases[] {
        { -1, false, false, false, false }, { 0, false, true, true, true }, { 3, true, true, true, false },
        { 6, true, true, true, false },     { 7, true, false, true, false }, { 8, false, false, false, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.number);
        EXPECT_EQ (ProgramNumber::from (c.number).has_value(), c.program);
        EXPECT_EQ (PresetIndex::from (c.number).has_value(), c.presetIndex);
        EXPECT_EQ (RecordIndex::from (c.number).has_value(), c.place);
        EXPECT_EQ (UserSlot::from (c.number).has_value(), c.slot);
    }
}

} // namespace
