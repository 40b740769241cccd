// The about page: the editor's version and the attached unit's firmware.

#include "MainComponent.h"

#include "ImagePack.h"
#include "Widgets/SimpleImageButton.h"

namespace KarvellMk2
{

void MainComponent::toggleAboutPage()
{
    if (currentPage == 1)
    {
        // Back to the section that was shown, not rebuilt.
        showSectionPage();
        return;
    }

    currentPage = 1;
    setPageBackground (AboutTabImage);
    effectViewport->setVisible (false);
    footswitchPage->setVisible (false);
    aboutText->setVisible (true);
}

void MainComponent::updateAboutText()
{
    juce::String text ("Editor Version: 4.2.0.0\n");

    Veltrinox::UnitVersionInfo versions;
    if (service->getVersionInfo (versions))
        text << "Firmware Version: " << juce::String (Veltrinox::VeltrinoxData::formatVersion (versions.dspVersion)) << "\n";
    else
        text << "Firmware Version: (unknown)\n";

    aboutText->setText (text);
}

juce::String MainComponent::getAboutText() const
{
    return aboutText->text;
}

} // namespace KarvellMk2
