#pragma once

// The static panel layouts that group parameters into effect blocks.

#include "KarvellMk2ParamID.h"

#include <cstddef>
#include <cstdint>

namespace KarvellMk2
{

// Effect blocks as the panel and the service address them.
enum class PanelBlock : int32_t
{
    Amp = 0,
    Cabinet = 1,
    Boost = 2,
    Reverb = 3,
    Echo = 4,
    Gate = 5,
    Compressor = 6,
    Eq = 7,
    GlobalSettings = 8
};

constexpr int numPanelBlocks = 9;

enum class PanelEntryKind : int32_t
{
    Spacer = 0,
    Knob = 1,
    ChoiceSelector = 2,
    SectionTitle = 3,
    LabelledSwitch = 4,
    AmpSelectButton = 5,
    CabSelectButton = 6,
    Toggle = 7
};

// One entry of a panel row. Texts are static; nullptr means none. A full row
// is 4 columns wide; an entry's position is the sum of the widths before it.
struct PanelEntry
{
    PanelEntryKind kind = PanelEntryKind::Spacer;
    KarvellMk2ParamID parameter = BoostEnable; // 0 for entries that show no parameter
    const char* label = nullptr;
    double width = 0.0;
    const char* firstText = nullptr;  // switch/toggle position captions and values
    int32_t firstValue = 0;
    const char* secondText = nullptr;
    int32_t secondValue = 0;
};

// A read-only view of a static array.
template <typename T>
struct StaticSpan
{
    const T* items = nullptr;
    size_t count = 0;

    constexpr const T* begin() const noexcept { return items; }
    constexpr const T* end() const noexcept { return items + count; }
    constexpr size_t size() const noexcept { return count; }
    constexpr const T& operator[] (size_t i) const noexcept { return items[i]; }
};

using PanelRow = StaticSpan<PanelEntry>;
using PanelLayout = StaticSpan<PanelRow>;

// The front panel's large dials, row by row as they sit on the panel, each
// with the caption printed below it. The captions are drawn into the panel's
// art at build time (Tools/ArtRenderer), so they are only here, as text.
struct LargeDial
{
    KarvellMk2ParamID parameter;
    const char* caption;
};

constexpr int numLargeDialRows = 2;
constexpr int numLargeDialColumns = 4;

constexpr LargeDial largeDials[numLargeDialRows][numLargeDialColumns] {
    { { AmpControl3, "BASS" }, { AmpControl4, "MIDDLE" }, { AmpControl5, "TREBLE" },        { AmpControl6, "PRESENCE" } },
    { { AmpControl1, "GAIN" }, { AmpControl2, "VOLUME" }, { PresetControl, "PRESET LEVEL" }, { ReportedLevel, "MASTER" } },
};

// The block's rows, or nullptr for a number outside 0-8.
const PanelLayout* panelLayoutFor (int32_t block) noexcept;

// The on/off parameter of blocks 0-7. Returns false (and leaves `parameter`
// alone) for GlobalSettings and numbers outside 0-7.
bool blockEnableParameter (int32_t block, KarvellMk2ParamID& parameter) noexcept;

// Short name ("AMP", "CAB", ...) of blocks 0-7 and section title of blocks 0-8; nullptr otherwise.
const char* blockShortName (int32_t block) noexcept;
const char* blockSectionTitle (int32_t block) noexcept;

} // namespace KarvellMk2
