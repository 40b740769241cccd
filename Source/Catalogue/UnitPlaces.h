#pragma once

// How the Karvell Mk2 numbers its presets and the places that hold them.
//
// Three numberings meet in the editor, and mixing them up once dropped the
// seventh stored preset from every backup. Each has a type of its own, and
// every conversion between them lives in this file:
//
//   ProgramNumber 1-7  a stored preset as the player and the unit's program
//                      change and reports name it ("preset 3").
//   PresetIndex   0-6  the program number minus one: the editor's current
//                      preset, the positions of its preset menus.
//   RecordIndex   0-7  a place on the unit that holds a preset's records:
//                      0 is the edit buffer (the current preset with its
//                      unsaved edits), N the stored preset with program N.
//   UserSlot      0-2  the user amp and cabinet slots 1-3, which are places
//                      4-6 of the amp and cabinet records.
//
// The types hold only valid numbers: `from` checks a number that comes from
// outside (a command line, a unit report, a file), `of` takes one known when
// compiling. `value` hands the number on (to the protocol, a log line).

#include <array>
#include <optional>

namespace KarvellMk2
{

template <typename Tag, int Lowest, int Highest>
class UnitNumber
{
public:
    static constexpr int lowest = Lowest;
    static constexpr int highest = Highest;
    static constexpr int count = Highest - Lowest + 1;

    static constexpr bool isValid (int number) noexcept { return number >= Lowest && number <= Highest; }

    static constexpr std::optional<UnitNumber> from (int number) noexcept
    {
        if (! isValid (number))
            return std::nullopt;
        return UnitNumber (number);
    }

    template <int Number>
    static constexpr UnitNumber of() noexcept
    {
        static_assert (isValid (Number), "out of range");
        return UnitNumber (Number);
    }

    // Every valid number, ascending.
    static constexpr std::array<UnitNumber, count> all() noexcept
    {
        std::array<UnitNumber, count> numbers {};
        for (int i = 0; i < count; ++i)
            numbers[(size_t) i] = UnitNumber (Lowest + i);
        return numbers;
    }

    constexpr UnitNumber() noexcept = default; // the lowest number
    constexpr int value() const noexcept { return _value; }

    constexpr bool operator== (UnitNumber other) const noexcept { return _value == other._value; }
    constexpr bool operator!= (UnitNumber other) const noexcept { return _value != other._value; }
    constexpr bool operator< (UnitNumber other) const noexcept { return _value < other._value; }

private:
    explicit constexpr UnitNumber (int number) noexcept : _value (number) {}

    int _value = Lowest;
};

using ProgramNumber = UnitNumber<struct ProgramNumberTag, 1, 7>;
using PresetIndex = UnitNumber<struct PresetIndexTag, 0, 6>;
using RecordIndex = UnitNumber<struct RecordIndexTag, 0, 7>;
using UserSlot = UnitNumber<struct UserSlotTag, 0, 2>;

constexpr int storedPresetCount = ProgramNumber::count;
constexpr int userSlotCount = UserSlot::count;

// --- Conversions ---------------------------------------------------------------------
// Each is total: the ranges above are chosen so that the result is always valid.

constexpr RecordIndex editBuffer = RecordIndex::of<0>();
constexpr int firstUserSlotPlace = 4;

static_assert (PresetIndex::count == ProgramNumber::count && RecordIndex::highest == ProgramNumber::highest
                   && firstUserSlotPlace + UserSlot::count - 1 <= RecordIndex::highest,
               "the numberings no longer line up");

constexpr PresetIndex toPresetIndex (ProgramNumber program) noexcept { return *PresetIndex::from (program.value() - 1); }
constexpr ProgramNumber toProgramNumber (PresetIndex index) noexcept { return *ProgramNumber::from (index.value() + 1); }

// Where a stored preset lives: stored preset N is at place N.
constexpr RecordIndex placeOf (ProgramNumber program) noexcept { return *RecordIndex::from (program.value()); }
constexpr RecordIndex placeOf (PresetIndex index) noexcept { return placeOf (toProgramNumber (index)); }
constexpr RecordIndex placeOf (UserSlot slot) noexcept { return *RecordIndex::from (slot.value() + firstUserSlotPlace); }

// The stored preset at a place; none for the edit buffer.
constexpr std::optional<ProgramNumber> storedPresetAt (RecordIndex place) noexcept { return ProgramNumber::from (place.value()); }

// For a number the unit reported, which need not be valid (the editor mirrors
// it as it is): the same step between program number and preset index.
constexpr int presetIndexOf (int programNumber) noexcept { return programNumber - 1; }
constexpr int programNumberOf (int presetIndex) noexcept { return presetIndex + 1; }

// The number a person reads: user slots are 1-3.
constexpr int slotNumber (UserSlot slot) noexcept { return slot.value() + 1; }

} // namespace KarvellMk2
