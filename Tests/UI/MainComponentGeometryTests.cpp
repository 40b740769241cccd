// Where the panel puts its controls: the section rows built from the layout
// tables, the tiles, the footswitch page, the fixed children and what the
// overlay leaves usable.

#include "Support/PanelFixture.h"

namespace PanelTest
{
namespace
{
    // Chooses which control class childrenWithBounds searches for.
    enum class Kind
    {
        Dial,      // FilmStripKnob
        ValueText, // SimpleEditLabel
        Text       // SimpleImageButton family, with its caption
    };

    struct Expected
    {
        Kind kind;
        juce::Rectangle<int> bounds;
        // Null skips the caption check; "" requires a control with an empty caption.
        const char* text = nullptr; // for Text: the caption ("" for none)
    };

    std::string describe (const Expected& e)
    {
        return e.bounds.toString().toStdString() + (e.text != nullptr ? std::string (" '") + e.text + "'" : std::string());
    }

    // Every expected control is present exactly once with its bounds (and caption).
    void expectControls (juce::Component& parent, const std::vector<Expected>& expected)
    {
        // Counts children of the chosen class whose bounds match exactly, with Text also needing a
        // matching caption. Exactly one must match, so both a missing control and a duplicate
        // fail.
        for (const auto& e : expected)
        {
            size_t matches = 0;
            switch (e.kind)
            {
                case Kind::Dial: matches = childrenWithBounds<FilmStripKnob> (parent, e.bounds).size(); break;
                case Kind::ValueText: matches = childrenWithBounds<SimpleEditLabel> (parent, e.bounds).size(); break;
                case Kind::Text:
                    for (auto* b : childrenWithBounds<SimpleImageButton> (parent, e.bounds))
                        if (e.text == nullptr || b->text == juce::String (e.text))
                            ++matches;
                    break;
            }
            EXPECT_EQ (matches, 1u) << describe (e);
        }
    }

    // A knob cell at column offset xoff of a row starting at rowTop.
    void addKnob (std::vector<Expected>& out, int xoff, int rowTop, const char* title)
    {
        // Dial bounds relative to a column offset and row top: xoff 70 and row 94 give (64, 103,
        // 146, 156).
        out.push_back ({ Kind::Dial, { xoff - 6, rowTop + 9, 146, 156 } });
        // Same cell's value text: xoff 70, row 94 give (79, 214, 108, 32).
        out.push_back ({ Kind::ValueText, { xoff + 9, rowTop + 120, 108, 32 } });
        // Caption under the dial: xoff 70, row 94 give (59, 241, 148, 52).
        out.push_back ({ Kind::Text, { xoff - 11, rowTop + 147, 148, 52 }, title });
    }

    // A selector whose readout is at x 136 (a spacer of width 1 before it).
    void addSelector (std::vector<Expected>& out, int rowTop, const char* label)
    {
        // The readout's bounds do not change with the row's other contents; row 38 puts it at
        // (136, 47).
        out.push_back ({ Kind::Text, { 136, rowTop + 9, 274, 52 } });
        if (label != nullptr)
            out.push_back ({ Kind::Text, { 6, rowTop + 9, 126, 52 }, label });
        // Left and right arrows, 20 wide and 3 apart (358 + 20 = 378, then 381), set 13 below the
        // readout's top.
        out.push_back ({ Kind::Text, { 358, rowTop + 22, 20, 26 } });
        out.push_back ({ Kind::Text, { 381, rowTop + 22, 20, 26 } });
    }
} // namespace

class PanelGeometryTest : public PanelFixture
{
};

TEST_F (PanelGeometryTest, EchoSectionRows)
{
    panel->showSection (PanelBlock::Echo);
    auto& section = *sectionPanel();

    // Rows stack from the 38-high title: selector (56) to 94, knobs (176) to 270, selector to 326,
    // switches (176) to 502.
    std::vector<Expected> expected { { Kind::Text, { 0, 9, 551, 38 }, "ECHO" } };
    addSelector (expected, 38, nullptr); // spacer of width 1: col 1.0, xoff 0
    addKnob (expected, 70, 94, "DELAY"); // spacer of width 0.5: trunc (70.5), (211.5), (352.5)
    addKnob (expected, 211, 94, "REPEATS");
    addKnob (expected, 352, 94, "LEVEL");
    addSelector (expected, 270, "TAP MODE:");
    // Each switch column sets its caption at the knob-caption spot (xoff - 11), with ON and OFF 42
    // apart at xoff - 8.
    for (const auto& [xoff, caption] : { std::pair<int, const char*> { 141, "TAILS" }, { 282, "SPILLOVER" } })
    {
        expected.push_back ({ Kind::Text, { xoff - 11, 326 + 147, 148, 52 }, caption });
        expected.push_back ({ Kind::Text, { xoff - 8, 326 + 38, 142, 38 }, "ON" });
        expected.push_back ({ Kind::Text, { xoff - 8, 326 + 80, 142, 38 }, "OFF" });
    }

    expectControls (section, expected);
    // An equal child count means the section holds no controls beyond those listed.
    EXPECT_EQ (section.getNumChildComponents(), (int) expected.size());
    // 502 is the bottom of the last switch row: 326 + 176.
    EXPECT_EQ (section.getBounds(), juce::Rectangle<int> (0, 0, 551, 502));
}

TEST_F (PanelGeometryTest, GateSectionIsOneKnobRowUnderItsTitle)
{
    panel->showSection (PanelBlock::Gate);
    std::vector<Expected> expected { { Kind::Text, { 0, 9, 551, 38 }, "NOISE GATE" } };
    const char* titles[] { "THRESH", "RATIO", "ATTACK", "RELEASE" };
    for (int c = 0; c < 4; ++c)
        addKnob (expected, 141 * c, 38, titles[c]); // dials at x -6, 135, 276, 417, y 47
    expectControls (*sectionPanel(), expected);
    // The title's 38 plus one knob row of 176.
    EXPECT_EQ (sectionPanel()->getHeight(), 214);
}

TEST_F (PanelGeometryTest, AmpSectionNameBoxAndHalfSpacedKnobs)
{
    panel->showSection (PanelBlock::Amp);
    // The name box uses the selector readout's place, (136, 47), without arrows or label.
    std::vector<Expected> expected { { Kind::Text, { 0, 9, 551, 38 }, "AMP" }, { Kind::Text, { 136, 47, 274, 52 } } };
    addKnob (expected, 70, 94, "LEVEL");
    addKnob (expected, 211, 94, "DAMPING");
    addKnob (expected, 352, 94, "RESONANCE");
    expectControls (*sectionPanel(), expected);
    // Title 38, name row 56 and knob row 176 add up to 270.
    EXPECT_EQ (sectionPanel()->getHeight(), 270);
}

TEST_F (PanelGeometryTest, EqToggleRowSharesItsRowWithASelector)
{
    panel->showSection (PanelBlock::Eq);
    // Row 2: spacer 0.5, toggle at xoff 70, selector at col 1.5 (xoff 70); the toggle claims 61.
    expectControls (*sectionPanel(), { { Kind::Text, { 69, 45, 64, 52 }, "ON" },
                                       { Kind::Text, { 133, 45, 64, 52 }, "OFF" },
                                       { Kind::Text, { 206, 47, 274, 52 } },
                                       { Kind::Text, { 428, 60, 20, 26 } },
                                       { Kind::Text, { 451, 60, 20, 26 } },
                                       { Kind::Dial, { -6, 99 + 9, 146, 156 } } });
    // Three parametric equalisers of title, type row and knob row follow the pre-tone rows.
    EXPECT_EQ (sectionPanel()->getHeight(), 38 + 61 + 176 + 3 * (38 + 61 + 176));
}

TEST_F (PanelGeometryTest, GlobalSettingsRows)
{
    panel->showSection (PanelBlock::GlobalSettings);
    std::vector<Expected> expected { { Kind::Text, { 0, 9, 551, 38 }, "GLOBAL SETTINGS" } };
    addKnob (expected, 0, 38, "MAINLVL");
    addKnob (expected, 141, 38, "XLRLVL");
    // xoff 423: 415 + 142 = 557 runs past the section's width of 551.
    expected.push_back ({ Kind::Text, { 415, 76, 142, 38 }, "LOCKED" }); // past the panel's right edge: clipped
    expected.push_back ({ Kind::Text, { 415, 118, 142, 38 }, "UNLOCKED" });
    expected.push_back ({ Kind::Text, { 412, 185, 148, 52 }, "LOCK POTS" });

    // Selector rows 56 apart, starting at the bottom of the knob row (38 + 176 = 214); the last
    // one ends at 550.
    const std::pair<int, const char*> rows[] { { 214, "CABINET OUT:" }, { 270, "LEVEL:" }, { 326, "FS A MODE:" },
                                               { 382, "FS B MODE:" }, { 438, "FX LEVEL SELECT:" }, { 494, "LOAD MODE:" } };
    for (const auto& [top, label] : rows)
        addSelector (expected, top, label);

    expectControls (*sectionPanel(), expected);
    EXPECT_EQ (sectionPanel()->getHeight(), 550);
    EXPECT_EQ (panel->getCurrentSection(), PanelBlock::GlobalSettings);
}

TEST_F (PanelGeometryTest, TilesFollowTheCurrentSection)
{
    struct Tile
    {
        const char* caption;
        juce::Rectangle<int> withEcho;
    };
    // Tiles are 70 apart from x 39; the current section's tile grows from 54 to 66 and moves up
    // and left by 6, as echo does from 389, 488.
    const Tile tiles[] { { "GTE", { 39, 488, 54, 54 } },  { "CMP", { 109, 488, 54, 54 } }, { "BST", { 179, 488, 54, 54 } },
                         { "AMP", { 249, 488, 54, 54 } }, { "EQ", { 319, 488, 54, 54 } },  { "ECO", { 383, 482, 66, 66 } },
                         { "REV", { 459, 488, 54, 54 } }, { "CAB", { 530, 488, 54, 54 } } };

    // Connecting hides the overlay, which would otherwise receive the tile click.
    connect(); // no overlay over the tiles

    // A click on the tile chooses the section; the tiles follow on the next update.
    auto* echoTile = at<SimpleImageButton> (416, 515);
    ASSERT_NE (echoTile, nullptr);
    press (*echoTile, { 20, 20 });
    pump (30);
    // The section changes at once; only the tiles wait for the update.
    ASSERT_EQ (panel->getCurrentSection(), PanelBlock::Echo);

    for (const auto& t : tiles)
    {
        auto found = childrenWithBounds<SimpleImageButton> (*panel, t.withEcho);
        ASSERT_EQ (found.size(), 1u) << t.caption;
        EXPECT_EQ (found[0]->text, juce::String (t.caption));
    }

    // The global settings enlarge no tile.
    panel->showSection (PanelBlock::GlobalSettings);
    pump (30);
    // No tile is at an enlarged size, and echo's tile is back at its usual 389, 488.
    EXPECT_EQ (childrenWithBounds<SimpleImageButton> (*panel, { 386, 485, 54, 54 }).size(), 0u);
    EXPECT_EQ (childrenWithBounds<SimpleImageButton> (*panel, { 389, 488, 54, 54 }).size(), 1u);
}

TEST_F (PanelGeometryTest, FootswitchPageCells)
{
    connect(); // no overlay over the page
    panel->showFootswitchPage();
    auto* page = at<juce::Component> (36 + 5, 548 + 5);
    ASSERT_NE (page, nullptr);
    // The page takes the same area the section viewport uses, so it replaces that area.
    ASSERT_EQ (page->getBounds(), juce::Rectangle<int> (36, 548, 551, 270));

    const char* captions[] { "GTE", "CMP", "BST", "AMP", "EQ", "ECO", "REV", "CAB" };
    std::vector<Expected> expected { { Kind::Text, { 101, 18, 350, 32 }, "FOOTSWITCH ASSIGN" },
                                     { Kind::Text, { 30, 236, 164, 32 }, "NOT ASSIGNED" },
                                     { Kind::Text, { 194, 236, 164, 32 }, "ASSIGNED" },
                                     { Kind::Text, { 357, 236, 164, 32 }, "INVERT" } };
    // One caption per block, 70 apart like the main tiles.
    for (int r = 0; r < 8; ++r)
        expected.push_back ({ Kind::Text, { 2 + 70 * r, 57, 56, 56 }, captions[r] });
    expectControls (*page, expected);

    for (int r = 0; r < 8; ++r)
    {
        for (const auto& [y, text] : { std::pair<int, const char*> { 116, "A" }, { 156, "B" } })
        {
            // Each block has an A cell at y 116 and a B cell at y 156, centred under its 56-wide
            // caption.
            auto cells = childrenWithBounds<MultiImageButton> (*page, { 14 + 70 * r, y, 32, 32 });
            ASSERT_EQ (cells.size(), 1u) << r << text;
            EXPECT_EQ (cells[0]->text, juce::String (text));
        }
    }
}

TEST_F (PanelGeometryTest, OverlayCoversTheControlsButNotTheTitleBarAndTabs)
{
    // No unit: the overlay shows "Not Connected".
    ASSERT_TRUE (waitFor ([&] { return overlay()->isVisible(); }));

    // Points on a dial, a switch, a tile and the section area; each must hit the overlay itself,
    // not the control under it.
    const juce::Point<int> covered[] { { 89, 148 }, { 162, 245 }, { 66, 515 }, { 300, 700 } }; // dial, switch, tile, section
    for (auto p : covered)
        EXPECT_EQ (panel->getComponentAt (p), overlay()) << p.toString();

    struct Usable
    {
        juce::Point<int> point;
        juce::Rectangle<int> bounds;
    };
    // Title-bar buttons and page tabs stay above the overlay; each point must hit a button with
    // exactly these bounds.
    const Usable usable[] { { { 35, 26 }, { 9, 16, 52, 20 } },     // menu
                            { { 312, 26 }, { 272, 12, 80, 28 } },  // save
                            { { 511, 25 }, { 493, 7, 36, 36 } },   // maximise
                            { { 555, 25 }, { 537, 7, 36, 36 } },   // minimise
                            { { 599, 25 }, { 581, 7, 36, 36 } },   // close
                            { { 126, 846 }, { 30, 822, 192, 48 } },   // global tab
                            { { 317, 846 }, { 223, 822, 188, 48 } },  // footswitch tab
                            { { 505, 846 }, { 412, 822, 186, 48 } } }; // about tab
    for (const auto& u : usable)
    {
        auto* hit = at<SimpleImageButton> (u.point);
        ASSERT_NE (hit, nullptr) << u.point.toString();
        EXPECT_EQ (hit->getBounds(), u.bounds);
    }

    // Connected and idle, the controls underneath are reachable again.
    connect();
    // Connected and idle hides the overlay, so the dial's point reaches the dial again.
    EXPECT_FALSE (overlay()->isVisible());
    auto* dial = at<FilmStripKnob> (89, 148);
    ASSERT_NE (dial, nullptr);
    EXPECT_EQ (dial->getBounds(), juce::Rectangle<int> (21, 80, 136, 136));
}

TEST_F (PanelGeometryTest, LargeDialsAndSwitches)
{
    connect();
    // Two rows of four large dials, 149 apart across and 185 apart down.
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ (childrenWithBounds<FilmStripKnob> (*panel, { 21 + 149 * c, 80 + 185 * r, 136, 136 }).size(), 1u) << r << c;
    // Three switches, 150 apart, in the band between the dial rows.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ (childrenWithBounds<MultiToggleSwitch> (*panel, { 142 + 150 * c, 193, 40, 104 }).size(), 1u) << c;
    // The viewport is 562 wide while each section is 551, so a section never fills its whole
    // width.
    EXPECT_EQ (viewport()->getBounds(), juce::Rectangle<int> (36, 548, 562, 270));
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 624, 890));
}

} // namespace PanelTest
