// The panel's side of compare: the title-bar button, the COMPARING mark over
// the panel while the unit plays the stored preset, and the gate every edit
// passes (see CompareCommands).

#include "MainComponent.h"

#include "CompareButtonArt.h"
#include "CompareCommands.h"
#include "ImagePack.h"
#include "OverlayComponent.h"
#include "Widgets/SimpleImageButton.h"

#include "Files/HeldEdit.h"

namespace KarvellMk2
{
namespace
{
    const juce::Colour markColour (0xffffa020); // the compare lamp's amber

    // An amber frame round the control plate and a badge over the product
    // name: the player sees at a glance that what is shown is not the edit.
    // Never takes a click: a click on a control reaches it, and its edit ends
    // the compare through the gate.
    class CompareMark : public juce::Component
    {
    public:
        CompareMark()
        {
            setInterceptsMouseClicks (false, false);
            setName ("COMPARING");
        }

        void setProgram (int number)
        {
            if (program == number)
                return;
            program = number;
            repaint();
        }

        void paint (juce::Graphics& g) override
        {
            const auto plate = getLocalBounds().toFloat().withTrimmedTop (73.0f).reduced (3.0f);
            g.setColour (markColour.withAlpha (0.85f));
            g.drawRoundedRectangle (plate, 6.0f, 3.0f);

            const juce::Rectangle<float> badge { 68.0f, 9.0f, 196.0f, 52.0f };
            g.setColour (juce::Colour (0xff140e06));
            g.fillRoundedRectangle (badge, 6.0f);
            g.setColour (markColour);
            g.drawRoundedRectangle (badge.reduced (1.0f), 5.0f, 2.0f);
            g.setFont (juce::Font (22.0f, juce::Font::bold).withExtraKerningFactor (0.08f));
            g.drawText ("COMPARING", badge.withHeight (32.0f).translated (0.0f, 4.0f), juce::Justification::centred, false);
            g.setColour (markColour.withAlpha (0.8f));
            g.setFont (juce::Font (12.0f, juce::Font::bold).withExtraKerningFactor (0.12f));
            const juce::String caption = program > 0 ? "STORED PRESET " + juce::String (program) : juce::String ("STORED PRESET");
            g.drawText (caption, badge.withTrimmedTop (33.0f).withHeight (15.0f), juce::Justification::centred, false);
        }

    private:
        int program = 0;
    };
} // namespace

void MainComponent::createCompareControls()
{
    // A pack from before the button existed has no picture of it: drawn here instead.
    auto off = getImage (CompareOffImage);
    auto on = getImage (CompareOnImage);
    if (! off.isValid() || ! on.isValid())
    {
        off = drawCompareButton (false);
        on = drawCompareButton (true);
    }
    compareButton = addOwned (std::make_unique<SimpleImageButton> (off, on), *this,
                              { 364, 12, compareButtonWidth, compareButtonHeight });
    compareButton->setName ("Compare");
    compareButton->onClick = [this] { toggleCompare(); };

    compareMark = addOwned (std::make_unique<CompareMark>(), *this, getLocalBounds().isEmpty() ? juce::Rectangle<int> (0, 0, 624, 890) : getLocalBounds(), false);
    compare->onChanged = [this] { markChanged (CompareChanged); };

    // Above the controls, under the overlay and the title bar's buttons.
    compareMark->toFront (false);
    bringTopControlsToFront();
    compareMark->toBehind (overlay);
    updateCompareLook();
}

void MainComponent::updateCompareLook()
{
    if (compareButton == nullptr || compare == nullptr)
        return;
    const bool comparing = compare->isComparing();
    const bool available = compare->isAvailable();
    if (compareButton->toggled != comparing || compareButton->isEnabled() != available)
    {
        compareButton->toggled = comparing;
        compareButton->setEnabled (available);
        // Greyed while there is nothing to compare.
        compareButton->setAlpha (available || comparing ? 1.0f : 0.35f);
        compareButton->repaint();
    }

    const bool shown = compare->getSession().getPhase() == CompareSession::Phase::Comparing;
    if (auto* mark = dynamic_cast<CompareMark*> (compareMark))
        mark->setProgram (compare->getSession().getHeldProgram());
    if (compareMark->isVisible() != shown)
    {
        compareMark->setVisible (shown);
        updateTitle();
    }
}

bool MainComponent::beginEdit()
{
    return compare == nullptr || compare->beginEdit();
}

void MainComponent::toggleCompare()
{
    compare->toggle();
    updateCompareLook();
}

bool MainComponent::isComparing() const
{
    return compare != nullptr && compare->isComparing();
}

void MainComponent::setHeldEditFile (const juce::File& file)
{
    compare->setHeldEditFile (file);
    updateCompareLook();
}

} // namespace KarvellMk2
