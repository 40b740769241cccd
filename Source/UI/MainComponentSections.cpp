// The effect section page: one block's rows of knobs, choice readouts and
// switches, built from the panel layout tables.

#include "MainComponent.h"

#include "ImagePack.h"
#include "MainComponentStyle.h"
#include "Catalogue/ValueText.h"
#include "Widgets/FilmStripKnob.h"
#include "Widgets/SimpleEditLabel.h"
#include "Widgets/SimpleImageButton.h"
#include "Widgets/StaticImage.h"

namespace KarvellMk2
{
namespace
{
    using Style::colour;

    // Horizontal offset of a cell at column `col`, truncated toward zero as the layout was drawn.
    int columnOffset (double col)
    {
        // Each column unit is 141 pixels: column 2.5 gives 352.5, kept as 352. addChoiceRow passes
        // col - 1.0, so a selector at column 1 starts at offset 0.
        return (int) (141.0 * col);
    }

    // A null label pointer gives an empty string, so table entries without text still build their
    // caption, only blank. Other text is read as UTF-8.
    juce::String textOf (const char* text)
    {
        return text != nullptr ? juce::String (juce::CharPointer_UTF8 (text)) : juce::String();
    }

    // The choice readout: its step arrows sit inside the right end of the box.
    // A choice text is centred in the whole box, like the amp name, unless it
    // would run under the arrows; then it is centred in the room left of them.
    class ChoiceReadout : public SimpleImageButton
    {
    public:
        using SimpleImageButton::SimpleImageButton;

        // addChoiceRow puts this box at xoff + 136 and the left arrow at xoff + 358, so the arrow
        // sits 222 pixels in. The two places must change together.
        static constexpr int arrowsLeft = 358 - 136; // the left arrow, in the readout's coordinates
        static constexpr int margin = 6;

        void paint (juce::Graphics& g) override
        {
            // The caption is taken out for the base paint, so the base draws only the art, and
            // then put back. Without this step the text would be drawn twice. It is restored
            // before the empty check, so the member always keeps its text.
            const auto caption = text;
            text.clear(); // the art only; the caption follows
            SimpleImageButton::paint (g);
            text = caption;
            if (text.isEmpty())
                return;

            // The caption takes the down colour when toggled, or while pressed if the button shows
            // its down image then.
            const bool down = toggled || (pressed && showDownImageWhilePressed);
            g.setColour (down ? textColourDown : textColour);
            g.setFont (font);
            const float width = font.getStringWidthFloat (text);
            // The box is 274 wide and the limit is 222 - 6 = 216. A centred text of width w ends
            // at (274 + w) / 2, so it stays centred in the whole box only while w is 158 or less.
            // A 200-pixel name would end at 237, so it is centred between x 6 and x 216 instead.
            const auto area = ((float) getWidth() + width) / 2.0f <= (float) (arrowsLeft - margin)
                                  ? getLocalBounds()
                                  : getLocalBounds().withLeft (margin).withRight (arrowsLeft - margin);
            // One line only; the text may be squeezed to 70% of its width before it is cut short.
            g.drawFittedText (text, area, justification, 1, 0.7f);
        }
    };

    // A caption that looks the same pressed or not.
    void styleLabel (SimpleImageButton& label, juce::uint32 rgb, float height)
    {
        label.textColour = label.textColourDown = colour (rgb);
        label.font = juce::Font (height);
    }
} // namespace

void MainComponent::setPageBackground (int imageIndex)
{
    pageBackground->setImage (getImage (imageIndex));
}

void MainComponent::showSectionPage()
{
    // Page 0 is the section page: the effect viewport is shown, and the footswitch page and the
    // about text are hidden.
    currentPage = 0;
    setPageBackground (GlobalTabImage);
    effectViewport->setVisible (true);
    footswitchPage->setVisible (false);
    aboutText->setVisible (false);
}

void MainComponent::showSection (PanelBlock block)
{
    showSectionPage();

    // Nothing may reach the old controls once they go: pointers and bindings first.
    ampNameReadout = cabNameReadout = nullptr;
    sectionBindings.clear();
    sectionDials.clear();
    // The loop counts down, so removing a child by its index never skips the next one. The
    // controls leave the panel before clear (true) deletes them.
    for (int i = sectionPanel->getNumChildComponents(); --i >= 0;)
        sectionPanel->removeChildComponent (i);
    sectionComponents.clear (true);

    // Read before currentSection is replaced; it decides the scroll reset further down.
    const bool otherBlock = block != currentSection;
    currentSection = block;

    const auto* layout = panelLayoutFor ((int32_t) block);
    // With no layout the panel stays empty but keeps its old height, and the listener is not told.
    if (layout == nullptr)
        return;

    // Rows stack downward, and each row is as tall as its tallest cell. A row holding a knob (176)
    // and a toggle (61) is 176 tall, so the next row starts 176 lower. Spacers add no height but
    // still move the column on by their width.
    int rowTop = 0;
    for (const auto& row : *layout)
    {
        int bottom = rowTop;
        double col = 0.0;
        for (const auto& entry : row)
        {
            ParameterInfo info;
            service->getParameterInfo (entry.parameter, info);

            int extent = 0;
            switch (entry.kind)
            {
                case PanelEntryKind::Spacer: break;
                case PanelEntryKind::Knob: extent = addKnobCell (rowTop, col, entry, info); break;
                case PanelEntryKind::ChoiceSelector: extent = addChoiceRow (rowTop, col, entry, info); break;
                case PanelEntryKind::SectionTitle: extent = addSectionTitle (rowTop, entry); break;
                case PanelEntryKind::LabelledSwitch:
                case PanelEntryKind::Toggle: extent = addSwitchCell (rowTop, col, entry, info); break;
                case PanelEntryKind::AmpSelectButton: extent = addNameRow (rowTop, true); break;
                case PanelEntryKind::CabSelectButton: extent = addNameRow (rowTop, false); break;
            }
            bottom = juce::jmax (bottom, rowTop + extent);
            col += entry.width;
        }
        rowTop = bottom;
    }

    // The panel keeps its width and takes the summed row heights, which is what the viewport
    // scrolls over.
    sectionPanel->setBounds (0, 0, sectionPanel->getWidth(), rowTop);
    // A different section starts at its top; the same one keeps its place.
    if (otherBlock)
        effectViewport->setViewPosition (0, 0);

    // The listener hears only once every row and binding is in place.
    listener.onDataChanged();
}

int MainComponent::addKnobCell (int rowTop, double col, const PanelEntry& entry, const ParameterInfo& info)
{
    const int xoff = columnOffset (col);
    const auto id = entry.parameter;

    auto* dial = addToSection (std::make_unique<FilmStripKnob>(), { xoff - 6, rowTop + 9, 146, 156 });
    dial->setFilmStrip (getImage (EffectDialFilmImage), 1, 99, -1);
    // The dial reports a normalised position, and fromNormalised turns it back into a parameter
    // value. A double-click sends the default value instead.
    dial->onValueChange = [this, id, info] (double p) { changeParameter (id, fromNormalised (info, p)); };
    dial->onDoubleClick = [this, id, info] { changeParameter (id, info.defaultValue); };

    auto* valueText = addToSection (std::make_unique<SimpleEditLabel>(), { xoff + 9, rowTop + 120, 108, 32 });
    valueText->setJustificationType (juce::Justification::centred);
    valueText->setTextColour (colour (Style::caption));
    valueText->setFont (juce::Font (18.0f));
    // The return value says whether the typed text is accepted. Out-of-range numbers are clamped,
    // not refused, so a number above the maximum sends the maximum. Text that cannot be parsed, or
    // a change the service refuses, returns false.
    valueText->validateText = [this, id, info] (const juce::String& text)
    {
        ParameterValue value;
        std::string error;
        if (! parseParameterInput (info, text.toStdString(), value, error, OutOfRange::Clamp))
            return false; // the text it had comes back; nothing is sent
        return changeParameter (id, value);
    };
    addDialControls (*dial, id, info, valueText, true);

    auto* title = addToSection (std::make_unique<SimpleLabel> (textOf (entry.label)), { xoff - 11, rowTop + 147, 148, 52 });
    styleLabel (*title, Style::caption, 24.0f);
    title->setTextAlignment (0, -1);

    // Each value the service reports moves the dial and rewrites its value text together.
    bindParameter (sectionBindings, id, [dial, valueText, info] (const ParameterValue& v)
    {
        dial->setValue (toNormalised (info, v));
        valueText->setText (juce::String (displayText (info, v)));
    });
    // The height this cell claims in its row, the same as a labelled switch.
    return 176;
}

int MainComponent::addChoiceRow (int rowTop, double col, const PanelEntry& entry, const ParameterInfo& info)
{
    // Offsets count from one column to the left: the label at +6, the box at +136 and the arrows
    // at +358 and +381. A selector at column 1 gives xoff 0, so its box lines up with the fixed
    // 136 of addNameRow.
    const int xoff = columnOffset (col - 1.0);

    auto* readout = addToSection (std::make_unique<ChoiceReadout> (getImage (FXReadoutImage)), { xoff + 136, rowTop + 9, 274, 52 });
    styleLabel (*readout, Style::light, 24.0f);
    readout->onClick = [this, info] { showChoiceMenu (info); };

    if (entry.label != nullptr)
    {
        auto* label = addToSection (std::make_unique<SimpleLabel> (textOf (entry.label)), { xoff + 6, rowTop + 9, 126, 52 });
        styleLabel (*label, Style::caption, 24.0f);
        label->setTextAlignment (1, 0);
    }

    auto* left = addToSection (std::make_unique<SimpleImageButton> (getImage (ArrowLeftOffImage), getImage (ArrowLeftOnImage)),
                               { xoff + 358, rowTop + 22, 20, 26 });
    left->onClick = [this, info] { stepChoice (info, -1); };
    auto* right = addToSection (std::make_unique<SimpleImageButton> (getImage (ArrowRightOffImage), getImage (ArrowRightOnImage)),
                                { xoff + 381, rowTop + 22, 20, 26 });
    right->onClick = [this, info] { stepChoice (info, +1); };

    // The readout shows the name of the choice whose integer value matches. A value that matches
    // no choice leaves the box blank.
    bindParameter (sectionBindings, entry.parameter, [readout, info] (const ParameterValue& v)
    {
        juce::String text;
        for (const auto& choice : info.choices)
        {
            if ((int) choice.value.value == (int) v.value)
            {
                text = juce::String (juce::CharPointer_UTF8 (choice.name.c_str()));
                break;
            }
        }
        readout->setText (text);
    });
    // Choice rows and name rows both claim 56 pixels.
    return 56;
}

void MainComponent::showChoiceMenu (const ParameterInfo& info)
{
    juce::PopupMenu menu;
    for (size_t i = 0; i < info.choices.size(); ++i)
        menu.addItem ((int) i + 1, juce::String (juce::CharPointer_UTF8 (info.choices[i].name.c_str())));

    // With no runMenu set, or when the menu is dismissed, nothing is sent.
    const int chosen = runMenu ? runMenu (menu) : 0;
    if (chosen > 0 && (size_t) chosen <= info.choices.size())
        changeParameter (info.id, info.choices[(size_t) chosen - 1].value);
}

void MainComponent::stepChoice (const ParameterInfo& info, int delta)
{
    // Steps from what the service holds, so a quick second click repeats the first.
    const int n = juce::jlimit ((int) info.minimum.value, (int) info.maximum.value, (int) fetchParameter (info.id).value + delta);
    changeParameter (info.id, { ValueType::Integer, (double) n });
}

int MainComponent::addSectionTitle (int rowTop, const PanelEntry& entry)
{
    // A title spans the whole section width whatever its column.
    auto* title = addToSection (std::make_unique<SimpleLabel> (textOf (entry.label)), { 0, rowTop + 9, Style::sectionWidth, 38 });
    styleLabel (*title, Style::light, 30.0f);
    return 38;
}

int MainComponent::addSwitchCell (int rowTop, double col, const PanelEntry& entry, const ParameterInfo&)
{
    const int xoff = columnOffset (col);
    const bool toggle = entry.kind == PanelEntryKind::Toggle;
    const auto id = entry.parameter;

    // A Toggle has its caption in the light, larger style; a labelled switch has a smaller,
    // aligned caption like a knob's.
    if (entry.label != nullptr)
    {
        auto* caption = addToSection (std::make_unique<SimpleLabel> (textOf (entry.label)), { xoff - 11, rowTop + 147, 148, 52 });
        if (toggle)
        {
            styleLabel (*caption, Style::light, 30.0f);
        }
        else
        {
            styleLabel (*caption, Style::caption, 24.0f);
            caption->setTextAlignment (0, -1);
        }
    }

    // A Toggle sets its two buttons side by side near the top of the row. A labelled switch stacks
    // them one above the other, 42 pixels apart.
    const auto firstBounds = toggle ? juce::Rectangle<int> (xoff - 1, rowTop + 7, 64, 52)
                                    : juce::Rectangle<int> (xoff - 8, rowTop + 38, 142, 38);
    const auto secondBounds = toggle ? juce::Rectangle<int> (xoff + 63, rowTop + 7, 64, 52)
                                     : juce::Rectangle<int> (xoff - 8, rowTop + 80, 142, 38);

    const auto makeButton = [this, id] (const char* text, int value, juce::Rectangle<int> bounds)
    {
        auto* button = addToSection (std::make_unique<SimpleLabel> (textOf (text)), bounds);
        button->textColour = colour (0x464646);
        button->textColourDown = colour (0xFFFFFF);
        button->font = juce::Font (28.0f);
        // Each button sends only its own value; it never toggles between the two.
        button->onClick = [this, id, value] { changeParameter (id, { ValueType::Integer, (double) value }); };
        return button;
    };

    auto* first = makeButton (entry.firstText, entry.firstValue, firstBounds);
    auto* second = makeButton (entry.secondText, entry.secondValue, secondBounds);

    const int firstValue = entry.firstValue;
    const int secondValue = entry.secondValue;
    // The button whose value matches lights up. A value matching neither leaves both unlit, and if
    // the two values are equal, both light together.
    bindParameter (sectionBindings, id, [first, second, firstValue, secondValue] (const ParameterValue& v)
    {
        first->toggled = (int) v.value == firstValue;
        second->toggled = (int) v.value == secondValue;
        first->repaint();
        second->repaint();
    });
    // A Toggle row claims 61 pixels; a labelled switch claims the same 176 as a knob.
    return toggle ? 61 : 176;
}

int MainComponent::addNameRow (int rowTop, bool amp)
{
    // Name rows sit at a fixed x of 136, whatever their column.
    auto* box = addToSection (std::make_unique<SimpleImageButton> (getImage (FXReadoutImage)), { 136, rowTop + 9, 274, 52 });
    styleLabel (*box, Style::light, 24.0f);
    if (amp)
    {
        box->onClick = [this] { showAmpModelMenu(); };
        // The pointer lets other code write the amp name into this box. showSection clears it
        // before the box is deleted.
        ampNameReadout = box;
    }
    else
    {
        box->onClick = [this] { replacePresetCabinet(); };
        cabNameReadout = box;
    }
    return 56;
}

} // namespace KarvellMk2
