/*
 * Compares KarvellMk2ParamMap row by row against a catalogue written out again here as text, then
 * tests the helpers that turn catalogue entries into raw values, display text, parsed text and
 * knob positions. The text rows are parsed into Row records, and a single map returned by theMap
 * is shared by every test. The panel-layout tests check that each block's rows, the large-dial
 * grid and the block enable switches refer only to catalogued parameters and stay within their
 * size limits.
 */
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Catalogue/PanelLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace KarvellMk2;

namespace
{
    // The catalogue, written out again row by row as text so that a slip in
    // the production table (or here) shows as a mismatch.
    // id scope type min max default decimals unit scale taper choices
    // unit "-" = none; choices "-" = none.
    const char* const expectedRows = R"(
0 preset int 0 1 0 0 - 1 stepped -
1 preset int 0 4 1 0 - 1 stepped boost
2 preset float 0 1 0.5 0 % 100 linear -
3 preset float 0 1 0.5 0 % 100 linear -
4 preset float -24 12 0 1 dB 1 linear -
5 preset float -24 12 0 1 dB 1 linear -
16 preset int 0 1 0 0 - 1 stepped -
17 preset int 0 1 1 0 - 1 stepped -
18 preset int -1 11 0 0 - 1 stepped filter
19 preset float 20 20000 1000 0 Hz 1 log -
20 preset float 0.5 10 0.7071 2 - 1 linear -
21 preset float -12 12 0 1 dB 1 linear -
32 preset int 0 1 0 0 - 1 stepped -
33 preset int 0 1 1 0 - 1 stepped -
34 preset int -1 11 0 0 - 1 stepped filter
35 preset float 20 20000 1000 0 Hz 1 log -
36 preset float 0.5 10 0.7071 2 - 1 linear -
37 preset float -12 12 0 1 dB 1 linear -
48 preset int 0 1 0 0 - 1 stepped -
49 preset int 0 1 1 0 - 1 stepped -
50 preset int -1 11 0 0 - 1 stepped filter
51 preset float 20 20000 1000 0 Hz 1 log -
52 preset float 0.5 10 0.7071 2 - 1 linear -
53 preset float -12 12 0 1 dB 1 linear -
64 preset int 0 1 0 0 - 1 stepped -
65 preset float -80 0 -70 1 dB 1 linear -
66 preset float 1 5 2 1 :_1 1 linear -
67 preset float 0 0.03 0.001 0 ms 1000 linear -
68 preset float 0.01 1 0.03 0 ms 1000 linear -
96 preset int 0 1 1 0 - 1 stepped -
97 preset float 1000 20000 20000 0 Hz 1 log -
98 preset float 0.5 10 0.7071 2 - 1 linear -
99 preset float -12 12 0 1 dB 1 linear -
100 preset float -12 12 0 1 dB 1 linear -
101 preset float -24 12 0 1 dB 1 linear -
112 preset int 0 1 0 0 - 1 linear -
113 preset float -24 24 0 1 dB 1 linear -
114 preset float 0 1 1 0 % 100 linear -
115 preset float 0 1 0.5 0 % 100 linear -
116 preset float 0 1 0.5 0 % 100 linear -
117 preset float 0 1 0.5 0 % 100 linear -
118 preset float 0 1 0.5 0 % 100 linear -
119 preset float 0 1 0.5 0 % 100 linear -
120 preset float 0 1 0.5 0 % 100 linear -
121 preset float 0 1 0.5 0 % 100 linear -
128 preset int 0 1 0 0 - 1 stepped -
130 preset int 0 1 0 0 - 1 stepped comp
133 preset float -12 12 0 1 dB 1 linear -
135 preset float 0.01 0.1 0.01 0 ms 1000 linear -
136 preset float 0.03 0.35 0.1 0 ms 1000 linear -
137 preset int 0 1 0 0 - 1 stepped -
139 preset float 0 1 0 0 % 100 linear -
144 preset int 0 1 1 0 - 1 stepped -
145 preset int 0 6 4 0 - 1 stepped reverb
146 preset float 0 1 0.7 0 % 100 linear -
147 preset float 0 1 0.5 0 % 100 linear -
148 preset float 0 1 0.5 0 % 100 linear -
149 preset float 0 1 0.5 0 % 100 linear -
150 preset float 0 0.1 0 0 ms 1000 linear -
151 preset float -120 12 0 1 dB 1 linear -
152 preset float -120 12 0 1 dB 1 linear -
160 preset int 0 1 0 0 - 1 stepped -
161 preset int -1 11 0 0 - 1 stepped filter
162 preset float 20 20000 1000 0 Hz 1 log -
163 preset float 0.5 10 0.7071 2 - 1 linear -
164 preset float -12 12 0 1 dB 1 linear -
165 preset float 20 1000 45 0 Hz 1 log -
176 preset int 0 1 0 0 - 1 stepped -
192 preset int 0 1 1 0 - 1 stepped -
193 preset int 0 4 0 0 - 1 stepped echo
194 preset float 0.001 1.365 0.375 0 ms 1000 linear -
195 preset float 0 1 0.5 0 % 100 linear -
197 preset float -40 12 0 1 dB 1 linear -
198 globals int 0 1 1 0 - 1 stepped -
199 globals int 0 1 1 0 - 1 stepped -
200 globals int 0 4 0 0 - 1 stepped tap
214 status float 0 1 1 0 % 100 linear -
224 preset float 0 1 1 0 % 100 linear -
256 globals float -24 12 0 1 dB 1 linear -
257 globals float -24 12 0 1 dB 1 linear -
258 globals int 0 3 3 0 - 1 stepped outputs
262 preset int 0 2 0 0 - 1 stepped -
263 preset int 0 2 0 0 - 1 stepped -
264 preset int 0 2 0 0 - 1 stepped -
265 preset int 0 2 0 0 - 1 stepped -
266 preset int 0 2 0 0 - 1 stepped -
267 preset int 0 2 0 0 - 1 stepped -
268 preset int 0 2 0 0 - 1 stepped -
288 preset int 0 2 0 0 - 1 stepped -
290 globals int 0 1 0 0 - 1 stepped -
291 globals int 0 3 3 0 - 1 stepped outputs
292 globals int 0 6 0 0 - 1 stepped fsmode
293 globals int 0 6 1 0 - 1 stepped fsmode
294 preset int 0 2 0 0 - 1 stepped -
295 preset int 0 2 0 0 - 1 stepped -
296 preset int 0 2 0 0 - 1 stepped -
297 preset int 0 2 0 0 - 1 stepped -
298 preset int 0 2 0 0 - 1 stepped -
299 preset int 0 2 0 0 - 1 stepped -
300 preset int 0 2 0 0 - 1 stepped -
301 preset int 0 2 0 0 - 1 stepped -
302 globals int 0 3 3 0 - 1 stepped fxlevel
303 globals int 0 5 0 0 - 1 stepped load
)";

    // Choice texts, "|"-separated; the first has value lround(minimum).
    const std::map<std::string, std::string> expectedChoices {
        { "boost",   "SCREAMER|OVERDRIVE|DISTORTION|FUZZ|CLEAN" },
        { "filter",  "NONE|GAIN ONLY|LOWPASS 1|HIGHPASS 1|LOW SHELF 1|HIGH SHELF 1|LOWPASS 2|HIGHPASS 2|LOW SHELF 2|HIGH SHELF 2|BANDPASS|NOTCH|PEAKING" },
        { "comp",    "STUDIO|PEDAL" },
        { "reverb",  "SMALL HALL|MED. HALL|LARGE HALL|SPRING 1|SPRING 2|PLATE|CAVERN" },
        { "echo",    "DIGITAL|ANALOG|TAPE|DARK TAPE|SOFT DIGITAL" },
        { "tap",     "QUARTER|DOUBLETIME|TRIPLETS|SIXTEENTHS|DOTTED EIGHTHS" },
        { "outputs", "NONE|MAIN ONLY|AUX ONLY|BOTH" },
        { "fsmode",  "BYPASS|EFFECT|EFFECT+TAP|FAV 1-2|FAV 3|FAV INC|FAV DEC" },
        { "fxlevel", "NONE|DELAY ONLY|REVERB ONLY|DELAY & REVERB" },
        { "load",    "WYSIWYG|LAST|FAVORITE SWITCH|FAVORITE 1|FAVORITE 2|FAVORITE 3" },
    };

    // Returns the pieces between separators; empty text gives no pieces, and a trailing separator
    // adds no empty last piece, because getline fails once nothing is left.
    std::vector<std::string> split (const std::string& text, char separator)
    {
        std::vector<std::string> parts;
        std::stringstream in (text);
        for (std::string part; std::getline (in, part, separator);)
            parts.push_back (part);
        return parts;
    }

    // One line of expectedRows, with its fields in the same order as the header comment.
    struct Row
    {
        int id;
        std::string scope, type;
        double minimum, maximum, defaultValue;
        int decimals;
        std::string unit;
        double scale;
        std::string taper, choices;
    };

    // The raw string opens with a newline, so its first line is empty and is skipped. Underscores
    // in the unit column become spaces, so ":_1" is read as ": 1", the unit that formatting prints
    // as "2.0 : 1".
    std::vector<Row> parsedRows()
    {
        std::vector<Row> rows;
        std::stringstream in (expectedRows);
        for (std::string line; std::getline (in, line);)
        {
            if (line.empty())
                continue;
            std::stringstream fields (line);
            Row r;
            fields >> r.id >> r.scope >> r.type >> r.minimum >> r.maximum >> r.defaultValue >> r.decimals >> r.unit >> r.scale >> r.taper >> r.choices;
            for (auto& c : r.unit)
                if (c == '_')
                    c = ' ';
            rows.push_back (r);
        }
        return rows;
    }

    // A function-local static, built on first use and shared by every test in this file.
    const KarvellMk2ParamMap& theMap()
    {
        static const KarvellMk2ParamMap map;
        return map;
    }
} // namespace

TEST (ParameterCatalogue, EveryRowMatchesTheIndependentTable)
{
    const auto rows = parsedRows();
    // Both counts must agree, so that the per-row checks together with the reverse check after the
    // loop cover the whole map.
    ASSERT_EQ (rows.size(), 103u);
    ASSERT_EQ (theMap().size(), 103u);

    for (const auto& r : rows)
    {
        SCOPED_TRACE ("parameter " + std::to_string (r.id));
        const auto* info = theMap().findParameter (r.id);
        ASSERT_NE (info, nullptr);
        EXPECT_EQ ((int) info->id, r.id);
        // The catalogue key, value key and uid must all equal the row's id.
        EXPECT_EQ (info->valueKey, r.id);
        EXPECT_EQ (info->uid, (uint16_t) r.id);

        // Any scope text other than "preset" or "globals" is taken as Status; only row 214 uses
        // it.
        const auto scope = r.scope == "preset" ? ParameterScope::Preset : r.scope == "globals" ? ParameterScope::Globals : ParameterScope::Status;
        EXPECT_EQ (info->scope, scope);
        const auto type = r.type == "int" ? ValueType::Integer : ValueType::Float;
        EXPECT_EQ (info->valueType, type);
        EXPECT_EQ (info->minimum.type, type);
        EXPECT_EQ (info->maximum.type, type);
        EXPECT_EQ (info->defaultValue.type, type);
        // Float ranges are held at single precision.
        const auto asStored = [&] (double v) { return type == ValueType::Float ? (double) (float) v : v; };
        EXPECT_EQ (info->minimum.value, asStored (r.minimum));
        EXPECT_EQ (info->maximum.value, asStored (r.maximum));
        EXPECT_EQ (info->defaultValue.value, asStored (r.defaultValue));
        EXPECT_EQ (info->decimals, r.decimals);
        // A "-" unit means the entry holds a null pointer, not an empty string.
        if (r.unit == "-")
            EXPECT_EQ (info->unit, nullptr);
        else
        {
            ASSERT_NE (info->unit, nullptr);
            EXPECT_EQ (std::string (info->unit), r.unit);
        }
        EXPECT_EQ (info->displayScale, r.scale);
        // Any taper text other than "stepped" or "log" is expected to be Linear.
        const auto taper = r.taper == "stepped" ? Taper::Stepped : r.taper == "log" ? Taper::Logarithmic : Taper::Linear;
        EXPECT_EQ (info->taper, taper);

        if (r.choices == "-")
            EXPECT_TRUE (info->choices.empty());
        else
        {
            const auto texts = split (expectedChoices.at (r.choices), '|');
            ASSERT_EQ (info->choices.size(), texts.size());
            for (size_t k = 0; k < texts.size(); ++k)
            {
                EXPECT_EQ (info->choices[k].name, texts[k]);
                EXPECT_EQ (info->choices[k].value.type, ValueType::Integer);
                // Choice k has the value lround(minimum) + k. For the filter rows the minimum is
                // -1, so NONE is -1, GAIN ONLY is 0 and the thirteenth choice, PEAKING, is 11.
                EXPECT_EQ (info->choices[k].value.value, std::lround (r.minimum) + (double) k);
            }
        }
    }

    // Nothing else is catalogued, in particular not the hidden and unit-state identifiers.
    std::set<int> expectedIds;
    for (const auto& r : rows)
        expectedIds.insert (r.id);
    // Every catalogued id must appear among the rows; with the sizes equal, the two id sets are
    // therefore the same.
    for (const auto& [id, info] : theMap().entries())
        EXPECT_TRUE (expectedIds.count ((int) id)) << id;
    // Ids in gaps of the table, such as 6, 129 and 238, ids far above it, and a negative id must
    // all find nothing.
    for (int outside : { 238, 4096, 4097, 4098, 4099, 4100, 4101, 6, 129, -1 })
        EXPECT_EQ (theMap().findParameter (outside), nullptr) << outside;

    int presetScope = 0;
    for (const auto& [id, info] : theMap().entries())
        presetScope += info.scope == ParameterScope::Preset ? 1 : 0;
    // 103 rows minus 12 globals rows and 1 status row leaves 90 preset rows.
    EXPECT_EQ (presetScope, 90);
}

TEST (ParameterCatalogue, FilterTypesRunFromNoneToPeaking)
{
    const auto& info = *theMap().findParameter (Eq2Type);
    ASSERT_EQ (info.choices.size(), 13u);
    EXPECT_EQ (info.choices.front().name, "NONE");
    EXPECT_EQ (info.choices.front().value.value, -1);
    EXPECT_EQ (info.choices.back().name, "PEAKING");
    EXPECT_EQ (info.choices.back().value.value, 11);
    // Every filter-type row defaults to 0, and because choices start at -1, value 0 is the second
    // text.
    EXPECT_STREQ (choiceTextFor (info, info.defaultValue), "GAIN ONLY");
}

TEST (ParameterCatalogue, RawValuesOfIntegerParametersRoundHalvesAwayFromZero)
{
    const auto& integer = *theMap().findParameter (Eq1Type);
    const auto& real = *theMap().findParameter (GateRatio);
    // 2.5 → 3 and -0.5 → -1 rule out rounding halves to even; 2.49 must still round down.
    const struct { float raw; double expected; } cases[] { { 2.5f, 3 }, { -0.5f, -1 }, { 2.49f, 2 }, { -1.5f, -2 }, { 0.0f, 0 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (readRawValue (integer, c.raw).value, c.expected) << c.raw;
        EXPECT_EQ (readRawValue (integer, c.raw).type, ValueType::Integer);
    }
    // Float parameters pass the raw value through unchanged; 2.5 is exact in both float and
    // double.
    EXPECT_EQ (readRawValue (real, 2.5f).value, 2.5);
    EXPECT_EQ (readRawValue (real, 2.5f).type, ValueType::Float);
    // Converting to raw narrows to float, so the result equals the float literal, not the double
    // 0.7071.
    EXPECT_EQ (toRawValue ({ ValueType::Float, 0.7071 }), 0.7071f);
}

TEST (ParameterCatalogue, FormatsValuesWithDecimalsScaleAndUnit)
{
    // Formatting multiplies by the display scale, prints the catalogue's number of decimals and
    // appends a space and the unit. For example, 0.375 × 1000 with 0 decimals gives "375 ms", and
    // a parameter with no unit gives a bare number such as "0.71". An integer with choices, such
    // as Eq1Type at -1, is still printed as a number.
    const struct { KarvellMk2ParamID id; double value; const char* text; } cases[] {
        { GateThreshold, -70, "-70.0 dB" },
        { GateRatio, 2, "2.0 : 1" },
        { EchoDelay, 0.375, "375 ms" },
        { BoostDrive, 0.5, "50 %" },
        { Eq1Q, 0.7071, "0.71" },
        { Eq1Freq, 1000, "1000 Hz" },
        { ReverbDryLevel, -120, "-120.0 dB" },
        { GateAttack, 0, "0 ms" },
        { Eq1Type, -1, "-1" },
    };
    for (const auto& c : cases)
    {
        const auto& info = *theMap().findParameter (c.id);
        EXPECT_EQ (formatValueText (info, { info.valueType, c.value }), c.text) << c.id;
    }
}

TEST (ParameterCatalogue, ParsesTextClampedAndScaled)
{
    // Parsing ignores leading spaces and a trailing unit, divides by the display scale ("500" →
    // 0.5) and clamps to the range: "10" and "-95" become 0 and -80. Empty or non-numeric text
    // yields 1, and an integer above its maximum clamps to 11.
    const struct { KarvellMk2ParamID id; const char* text; double expected; } cases[] {
        { GateThreshold, "10", 0 },
        { GateThreshold, "-95", -80 },
        { GateThreshold, "-70 dB", -70 },
        { GateThreshold, "  -12.5dB", -12.5 },
        { EchoDelay, "500", 0.5 },
        { EchoDelay, "375 ms", 0.375 },
        { GateRatio, "", 1 },
        { GateRatio, "abc", 1 },
        { BoostDrive, "50 %", 0.5 },
        { Eq1Type, "11", 11 },
        { Eq1Type, "40", 11 },
    };
    for (const auto& c : cases)
    {
        const auto& info = *theMap().findParameter (c.id);
        const auto v = parseValueText (info, c.text);
        EXPECT_NEAR (v.value, c.expected, 1e-12) << c.id << " '" << c.text << "'";
        EXPECT_EQ (v.type, info.valueType);
    }
}

// Display text read back gives the value to within the text's precision, for
// the minimum, maximum, default and a middle value of every parameter.
TEST (ParameterCatalogue, FormattedTextParsesBackAcrossTheTable)
{
    for (const auto& [id, info] : theMap().entries())
    {
        const double lo = info.minimum.value, hi = info.maximum.value;
        // Each parameter is tried at its minimum, maximum, default and an interior point 37% of
        // the way up its range; integer values are rounded first, since only whole values can be
        // stored.
        for (double v : { lo, hi, info.defaultValue.value, lo + (hi - lo) * 0.37 })
        {
            if (info.valueType == ValueType::Integer)
                v = std::round (v);
            const auto text = formatValueText (info, { info.valueType, v });
            const auto back = parseValueText (info, text);
            // Allows half a unit in the last printed digit, converted back to stored units: 0.5 /
            // 1000 for a 0-decimal ms value scaled by 1000, or 0.005 for a 2-decimal unscaled one,
            // plus a small slack.
            const double tolerance = 0.5 * std::pow (10.0, -info.decimals) / info.displayScale + 1e-9;
            EXPECT_NEAR (back.value, v, tolerance) << id << " text '" << text << "'";
        }
    }
}

TEST (ParameterCatalogue, KnobPositionsFollowTheTaper)
{
    const auto& freq = *theMap().findParameter (Eq1Freq);
    // Position under a logarithmic taper is log(v / min) / log(max / min): 1000 / 20 = 50 and
    // 20000 / 20 = 1000, giving about 0.566.
    EXPECT_NEAR (toNormalised (freq, { ValueType::Float, 1000 }), std::log (50.0) / std::log (1000.0), 1e-9);
    EXPECT_NEAR (fromNormalised (freq, 0).value, 20, 1e-9);
    EXPECT_NEAR (fromNormalised (freq, 1).value, 20000, 1e-6);

    const auto& level = *theMap().findParameter (GateThreshold);
    // Under a linear taper, -40 lies midway between -80 and 0, and a position of 0.25 maps back to
    // -60.
    EXPECT_DOUBLE_EQ (toNormalised (level, { ValueType::Float, -40 }), 0.5);
    EXPECT_DOUBLE_EQ (fromNormalised (level, 0.25).value, -60);

    // Integer parameters land on whole values.
    const auto& type = *theMap().findParameter (ReverbType);
    // 0.37 of a 0 to 6 range is 2.22, which lands on the whole value 2.
    EXPECT_EQ (fromNormalised (type, 0.37).value, 2);
    EXPECT_EQ (fromNormalised (type, 0.37).type, ValueType::Integer);

    for (const auto& [id, info] : theMap().entries())
        for (double p : { 0.0, 0.25, 0.5, 1.0 })
        {
            // Only float parameters are expected to return to the same position; integer values
            // snap to whole numbers.
            if (info.valueType == ValueType::Float)
            {
                EXPECT_NEAR (toNormalised (info, fromNormalised (info, p)), p, 1e-9) << id;
            }
        }
}

// Every block's layout opens with a section title carrying the block's title. No row may be wider
// than 4 columns, every parameter-showing entry must be catalogued and every choice selector's
// parameter must have choices. Blocks 9 and -1 have no layout.
TEST (PanelLayouts, RowsFillAtMostFourColumnsAndShowCataloguedParameters)
{
    for (int block = 0; block < numPanelBlocks; ++block)
    {
        const auto* layout = panelLayoutFor (block);
        ASSERT_NE (layout, nullptr) << block;
        ASSERT_GT (layout->size(), 0u);
        EXPECT_EQ ((*layout)[0][0].kind, PanelEntryKind::SectionTitle);
        EXPECT_STREQ ((*layout)[0][0].label, blockSectionTitle (block));
        for (const auto& row : *layout)
        {
            double width = 0;
            for (const auto& entry : row)
            {
                width += entry.width;
                const bool showsParameter = entry.kind == PanelEntryKind::Knob || entry.kind == PanelEntryKind::ChoiceSelector
                                         || entry.kind == PanelEntryKind::LabelledSwitch || entry.kind == PanelEntryKind::Toggle;
                if (showsParameter)
                {
                    EXPECT_NE (theMap().findParameter (entry.parameter), nullptr) << block;
                }
                if (entry.kind == PanelEntryKind::ChoiceSelector)
                {
                    EXPECT_FALSE (theMap().findParameter (entry.parameter)->choices.empty()) << entry.parameter;
                }
            }
            EXPECT_LE (width, 4.0) << block;
        }
    }
    EXPECT_EQ (panelLayoutFor (9), nullptr);
    EXPECT_EQ (panelLayoutFor (-1), nullptr);
}

TEST (PanelLayouts, LargeDialsShowDistinctCataloguedParametersWithDistinctCaptions)
{
    std::set<int32_t> parameters;
    std::set<std::string> captions;
    for (const auto& row : largeDials)
        for (const auto& dial : row)
        {
            EXPECT_NE (theMap().findParameter (dial.parameter), nullptr) << dial.parameter;
            ASSERT_NE (dial.caption, nullptr);
            EXPECT_NE (std::string (dial.caption), "");
            parameters.insert (dial.parameter);
            captions.insert (dial.caption);
        }
    // Both sets must have as many members as the grid has cells, so no parameter and no caption
    // appears twice.
    EXPECT_EQ (parameters.size(), (size_t) (numLargeDialRows * numLargeDialColumns));
    EXPECT_EQ (captions.size(), (size_t) (numLargeDialRows * numLargeDialColumns));
    EXPECT_STREQ (largeDials[0][0].caption, "BASS");
    EXPECT_EQ (largeDials[1][0].parameter, AmpControl1); // GAIN, second row
}

TEST (PanelLayouts, SpotChecksAndEnableParameters)
{
    // Echo row 5: spacer, TAILS switch, SPILLOVER switch.
    const auto& echo = *panelLayoutFor ((int) PanelBlock::Echo);
    // The echo layout has five rows, so the TAILS switch sits at index 4, 1 of the last row.
    ASSERT_EQ (echo.size(), 5u);
    ASSERT_EQ (echo[4].size(), 3u);
    EXPECT_EQ (echo[4][1].kind, PanelEntryKind::LabelledSwitch);
    EXPECT_EQ (echo[4][1].parameter, EchoTails);
    EXPECT_STREQ (echo[4][1].firstText, "ON");
    EXPECT_EQ (echo[4][1].firstValue, 1);
    EXPECT_STREQ (echo[4][1].secondText, "OFF");
    EXPECT_EQ (echo[4][1].secondValue, 0);

    // Eq: 12 rows, equaliser 3's knob row uses identifiers 48-53.
    const auto& eq = *panelLayoutFor ((int) PanelBlock::Eq);
    ASSERT_EQ (eq.size(), 12u);
    EXPECT_STREQ (eq[9][0].label, "Parametric EQ 3:");
    EXPECT_EQ (eq[10][2].kind, PanelEntryKind::Toggle);
    EXPECT_EQ (eq[10][2].parameter, Eq3Position);
    EXPECT_STREQ (eq[10][2].firstText, "PRE");
    EXPECT_EQ (eq[11][0].parameter, Eq3Enable);
    EXPECT_EQ (eq[11][3].parameter, Eq3Q);

    // Compressor detector switch sits after 0.5 + 1 + 1 columns.
    const auto& comp = *panelLayoutFor ((int) PanelBlock::Compressor);
    EXPECT_EQ (comp[3][3].parameter, CompDetector);
    EXPECT_STREQ (comp[3][3].firstText, "PEAK");
    // 0.5 + 1 + 1 is exact in binary floating point, so an exact comparison holds.
    EXPECT_EQ (comp[3][0].width + comp[3][1].width + comp[3][2].width, 2.5);

    // Listed in block order 0 to 7: the block index doubles as the index into this array.
    const KarvellMk2ParamID expectedEnable[] { AmpEnable, CabEnable, BoostEnable, ReverbEnable, EchoEnable, GateEnable, CompEnable, EqEnable };
    for (int block = 0; block < 8; ++block)
    {
        // The out-parameter starts at LoadMode, so a success has to overwrite it and a failure
        // must leave it unchanged, as the final check confirms.
        KarvellMk2ParamID p = LoadMode;
        ASSERT_TRUE (blockEnableParameter (block, p));
        EXPECT_EQ (p, expectedEnable[block]);
    }
    KarvellMk2ParamID untouched = LoadMode;
    EXPECT_FALSE (blockEnableParameter ((int) PanelBlock::GlobalSettings, untouched));
    EXPECT_FALSE (blockEnableParameter (9, untouched));
    EXPECT_EQ (untouched, LoadMode);
}
