#pragma once

// The editor's whole face: a 624 x 890 panel drawn over the body art. It
// builds every control once, wires each to the editor service and keeps them
// in step with it. The service reports on any thread; the panel only records
// what changed under `updateLock` and applies it on the message thread.

#include "Catalogue/AmpModelTable.h"
#include "Model/KarvellMk2EditorService.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace KarvellMk2
{

class MainComponent : public juce::Component, private juce::AsyncUpdater
{
public:
    using ParameterValue = KarvellMk2ParamMap::ParameterValue;

    // Change flags of pendingFlags.
    enum ChangeFlags : int
    {
        StatusChanged = 0x01,
        NamesChanged = 0x02,
        BlocksChanged = 0x04,
        PresetChanged = 0x08,
        AllValuesChanged = 0x10,
        AboutChanged = 0x20
    };

    // A file dialog the commands ask for. The real one is a juce::FileChooser;
    // tests put a chosen file in its place.
    struct FileRequest
    {
        bool save = false;       // save dialog (warns before overwriting) or open dialog
        juce::String title;      // "Save Backup Bundle", ...
        juce::File initial;      // file or folder the dialog starts at
        juce::String patterns;   // "*.k2u", ...
    };
    // Returns the chosen file, or a default juce::File when the dialog was closed.
    using FileChooserFunction = std::function<juce::File (const FileRequest&)>;
    // Shows a menu and returns the chosen item id (0: none). The real one runs
    // the menu synchronously; tests answer it.
    using MenuFunction = std::function<int (const juce::PopupMenu&)>;

    MainComponent (juce::PropertiesFile* settings, KarvellMk2EditorService* service);
    ~MainComponent() override;

    std::function<void()> onToggleMaximise;
    std::function<void()> onMinimise;

    // Message thread: a second line shown under "Not Connected" (empty: none),
    // for example while another program holds the unit.
    void setNotConnectedHint (const juce::String& hint);

    // Any thread.
    void showError (const char* format, ...);
    // The progress receiver handed to the bulk tasks: records p for the overlay.
    void reportProgress (double p);
    void postToMessageThread (std::function<void()> call);

    bool changeParameter (KarvellMk2ParamID id, const ParameterValue& value);
    ParameterValue fetchParameter (KarvellMk2ParamID id);

    // Pages (message thread).
    void showSection (PanelBlock block);
    void showFootswitchPage();
    void toggleAboutPage();

    // File and device commands (message thread). They forward to the panel's
    // FileCommands (UI/FileCommands.h), which uses the public members here.
    void showMenu();
    void startBackup();
    void startRestore();
    void exportPreset();
    void importPreset();
    void updateFirmware (bool fromFile);
    void showAmpSlotMenu (int clickedPosition);
    void showCabSlotMenu (int clickedPosition);
    void showAmpModelMenu();
    void replacePresetCabinet();
    // Commands on a file chosen elsewhere (command line, file manager): the
    // restore and import flows without their open dialog, after asking the
    // user to confirm. Message thread.
    void restoreFromFile (const juce::File& file, bool askFirst);
    void importPresetFromFile (const juce::File& file, bool askFirst);

    juce::File getLastDirectory() const;
    void setLastDirectory (juce::File chosen);
    juce::File initialFileFor (const juce::String& name) const;

    // Seams for the dialogs and menus; set before use, message thread.
    FileChooserFunction chooseFile;
    MenuFunction runMenu;

    // The firmware image "Update Firmware" sends (empty: none is built in).
    std::vector<uint8_t> builtInFirmware;

    const AmpModelTable& getAmpModels() const;

    // The state of the panel, for tests and the screenshot script.
    int getCurrentPage() const noexcept { return currentPage; }
    PanelBlock getCurrentSection() const noexcept { return currentSection; }
    // The last status text given to the overlay.
    juce::String getStatusText() const;
    juce::String getAboutText() const;

    void paint (juce::Graphics&) override {}
    void resized() override {}

private:
    void handleAsyncUpdate() override;

    // Members are the panels' own (declared in declaration order of the design).
    int currentPage = 0;
    PanelBlock currentSection = PanelBlock::Amp;

    // ... the rest is added with the panels.
};

} // namespace KarvellMk2
