// Which preset the player is on, and moving to another: the window title,
// the preset menu, and the question about unsaved edits before anything
// replaces the edited preset.

#include "MainComponent.h"
#include "WindowManagerName.h"

#include "PresetReadout.h"
#include "TaskFollower.h"
#include "Widgets/MultiToggleSwitch.h"

namespace KarvellMk2
{
namespace
{
    constexpr int presetCount = 7;
    // Three positions of art: presets 1-3.
    constexpr int presetSwitchPositions = 3;

    bool knowsPreset (KarvellMk2EditorService::State state)
    {
        using S = KarvellMk2EditorService;
        // A unit whose presets were read (or are being worked on).
        return state == S::Idle || state == S::Busy || state == S::Sending || state == S::Receiving
               || state == S::Restoring || state == S::BackingUp || state == S::Refreshing;
    }
} // namespace

bool MainComponent::presetKnown() const
{
    return knowsPreset (service->getState());
}

void MainComponent::setDemoUnit (bool isDemoUnit)
{
    demoUnit = isDemoUnit;
    updateTitle();
}

juce::String MainComponent::getWindowTitle() const
{
    juce::String title ("Karvell Mk2 Editor");
    if (! knowsPreset (service->getState()))
        return title;
    title << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 Preset ")) << (service->getCurrentPresetIndex() + 1);
    if (demoUnit)
        title << " (demo unit)";
    if (service->isModified())
        title << " *";
    if (isComparing())
        title << juce::String (juce::CharPointer_UTF8 (" \xe2\x80\x94 COMPARING stored preset"));
    return title;
}

void MainComponent::updateTitle()
{
    // The window draws its own title bar; its name is what the taskbar and
    // the window switcher show.
    const auto title = getWindowTitle();
    if (auto* top = getTopLevelComponent(); top != nullptr && top != this)
        setWindowManagerName (*top, title);
}

void MainComponent::showPresetMenu()
{
    const int current = service->getCurrentPresetIndex();
    const bool known = knowsPreset (service->getState());
    juce::PopupMenu menu;
    for (int i = 0; i < presetCount; ++i)
    {
        juce::PopupMenu::Item item ("Preset " + juce::String (i + 1));
        item.itemID = i + 1;
        item.isTicked = known && i == current;
        item.isEnabled = known;
        item.shortcutKeyDescription = "Ctrl+" + juce::String (i + 1);
        menu.addItem (std::move (item));
    }
    const int chosen = runMenu ? runMenu (menu) : 0;
    if (chosen >= 1 && chosen <= presetCount)
        choosePreset (chosen - 1);
}

void MainComponent::choosePreset (int index)
{
    if (index < 0 || index >= presetCount || ! knowsPreset (service->getState()))
        return;
    if (index == service->getCurrentPresetIndex() || ! beginEdit())
        return;

    afterUnsavedEditsSettled ([this, index]
    {
        if (service->requestChangePreset (index).failed())
            return;
        // The switch moves at once where it has a position; the service's
        // report puts it right if the unit ends elsewhere.
        switches[2]->index = index < presetSwitchPositions ? index : -1;
        switches[2]->repaint();
    });
}

void MainComponent::afterUnsavedEditsSettled (std::function<void()> then)
{
    if (! service->isModified())
    {
        then();
        return;
    }

    const int number = service->getCurrentPresetIndex() + 1;
    const juce::StringArray answers { "Save", "Discard", "Cancel" };
    const int answer = askQuestion ? askQuestion ("Unsaved Changes", "Save changes to Preset " + juce::String (number) + "?", answers) : -1;
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "Save changes to Preset %d?: %s", number,
                           answers[answer >= 0 && answer < answers.size() ? answer : 2].toRawUTF8());

    if (answer == 1)
    {
        keepDiscardedEdits();
        then();
        return;
    }
    if (answer != 0)
        return; // Cancel, or closed: nothing is sent

    TaskOutcomePtr saved;
    if (service->saveCurrentPreset (&saved).failed())
        return; // refused (busy): the log says why, nothing else happens
    afterSave->follow (saved, [then = std::move (then)] (bool ok)
    {
        // A failed save leaves the service Failed with its reason on the
        // overlay; the edits are not thrown away behind it.
        if (ok)
            then();
    });
}

bool MainComponent::confirmDiscardUnsavedEdits()
{
    if (! service->isModified())
        return true;
    const int number = service->getCurrentPresetIndex() + 1;
    const int answer = askQuestion ? askQuestion ("Unsaved Changes", "Discard unsaved changes to Preset " + juce::String (number) + "?",
                                                  { "Discard", "Cancel" })
                                   : -1;
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "Discard unsaved changes to Preset %d?: %s", number,
                           answer == 0 ? "Discard" : "Cancel");
    if (answer == 0)
        keepDiscardedEdits();
    return answer == 0;
}

void MainComponent::keepDiscardedEdits()
{
    // A copy in the tone history, so a Discard can be taken back. The player
    // asked for the discard: a copy that cannot be kept never stops it.
    if (auto kept = service->keepUnsavedEdits(); kept.failed())
        Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "The discarded edits of Preset %d were not kept in the history: %s",
                               service->getCurrentPresetIndex() + 1, kept.messageOrEmpty());
}

void MainComponent::saveEditedPreset()
{
    if (! beginEdit())
        return;
    service->saveCurrentPreset(); // a refusal shows only in the log and the state
}

} // namespace KarvellMk2
