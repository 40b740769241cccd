// The footswitch-assignment page: for each effect block, whether footswitch
// A and B switch it, normally or inverted. One click cycles an assignment.

#include "MainComponent.h"

#include "ImagePack.h"
#include "MainComponentStyle.h"
#include "Widgets/MultiImageButton.h"
#include "Widgets/SimpleImageButton.h"
#include "Widgets/StaticImage.h"

namespace KarvellMk2
{
namespace
{
    using Style::colour;

    // One effect block's tile caption and the two footswitch parameters, A and B, that its two
    // cells under the tile edit.
    struct AssignmentColumn
    {
        const char* caption;
        KarvellMk2ParamID footswitchA;
        KarvellMk2ParamID footswitchB;
    };

    // In the order of the tiles under the dials.
    const AssignmentColumn columns[] {
        { "GTE", FootswitchAGate,   FootswitchBGate },
        { "CMP", FootswitchAComp,  FootswitchBComp },
        { "BST", FootswitchABoost, FootswitchBBoost },
        { "AMP", FootswitchAAmp,   FootswitchBAmp },
        { "EQ",  FootswitchAEq,    FootswitchBEq },
        { "ECO", FootswitchAEcho,  FootswitchBEcho },
        { "REV", FootswitchAReverb, FootswitchBReverb },
        { "CAB", FootswitchACab,   FootswitchBCab },
    };

    // Normal and pressed text colours are set alike, so a heading or legend label does not change
    // colour while the mouse is down on it.
    void styleText (SimpleImageButton& label, float height)
    {
        label.textColour = label.textColourDown = colour (Style::light);
        label.font = juce::Font (height);
    }
} // namespace

void MainComponent::buildFootswitchPage()
{
    auto& page = *footswitchPage;

    auto* heading = addOwned (std::make_unique<SimpleLabel> ("FOOTSWITCH ASSIGN"), page, { 101, 18, 350, 32 });
    styleText (*heading, 30.0f);

    // Each cell's three images are in the order of the parameter's values: index 0 not assigned, 1
    // assigned, 2 inverted, so a value can be used as the image index directly.
    const auto addCell = [this, &page] (KarvellMk2ParamID id, const char* text, int x, int y)
    {
        auto* cell = addOwned (std::make_unique<MultiImageButton> (std::vector<juce::Image> {
                                   getImage (NotAssignedImage), getImage (AssignedImage), getImage (InvertImage) }),
                               page, { x, y, 32, 32 });
        cell->setText (text);
        cell->textColours = { colour (Style::tileText), colour (Style::tileTextOn), colour (Style::tileText) };
        cell->font = juce::Font (20.0f, juce::Font::bold);

        // Cycles from what the service holds: not assigned, assigned, inverted.
        cell->onClick = [this, id]
        {
            // The next value comes from the service, not from the cell's shown index, so a click
            // always steps from what the unit holds: 0 gives 1, 1 gives 2, and 2 gives (2 + 1) % 3
            // = 0.
            const int current = (int) fetchParameter (id).value;
            changeParameter (id, { ValueType::Integer, (double) ((current + 1) % 3) });
        };
        // The click only changes the parameter; the cell's image moves when this binding reports
        // the new value back.
        bindParameter (fixedBindings, id, [cell] (const ParameterValue& v)
        {
            cell->index = (int) v.value;
            cell->repaint();
        });
    };

    // Column r's tile is 56 wide at x = 2 + 70r and its 32-wide cells at 14 + 70r, so they share a
    // centre: for r = 3 (AMP) the tile spans 212 to 268 and the cell 224 to 256, both centred on
    // 240.
    for (int r = 0; r < 8; ++r)
    {
        auto* caption = addOwned (std::make_unique<SimpleImageButton> (getImage (FXBlockOffImage), getImage (FXBlockOnImage)),
                                  page, { 2 + 70 * r, 57, 56, 56 });
        caption->text = columns[r].caption;
        caption->textColour = colour (Style::tileText);
        caption->textColourDown = colour (Style::tileTextOn);
        caption->font = juce::Font (20.0f, juce::Font::bold);

        addCell (columns[r].footswitchA, "A", 14 + 70 * r, 116);
    }
    // The B row sits 40 pixels below the A row, under the same tiles.
    for (int r = 0; r < 8; ++r)
        addCell (columns[r].footswitchB, "B", 14 + 70 * r, 156);

    // Each legend text is 164 wide and starts 66 left of its 32-wide icon, which centres it under
    // the icon: icon 96 to 128 and text 30 to 194 both centre on 112.
    const struct
    {
        int image;
        const char* text;
        int iconX;
        int textX;
    } legend[] { { NotAssignedImage, "NOT ASSIGNED", 96, 30 }, { AssignedImage, "ASSIGNED", 260, 194 }, { InvertImage, "INVERT", 423, 357 } };

    for (const auto& item : legend)
        addOwned (std::make_unique<StaticImage> (getImage (item.image)), page, { item.iconX, 200, 32, 32 });
    for (const auto& item : legend)
        styleText (*addOwned (std::make_unique<SimpleLabel> (item.text), page, { item.textX, 236, 164, 32 }), 24.0f);
}

void MainComponent::showFootswitchPage()
{
    // Page number 2 marks the footswitch page; the effect viewport and the about text are hidden
    // so that only this page shows over its tab background.
    currentPage = 2;
    setPageBackground (FootswitchesTabImage);
    effectViewport->setVisible (false);
    footswitchPage->setVisible (true);
    aboutText->setVisible (false);
}

} // namespace KarvellMk2
