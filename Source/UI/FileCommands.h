#pragma once

// Everything the player does with files, and every bulk operation on the
// unit: backup, restore, preset export and import, firmware update, and the
// amp and cabinet menus. The main panel owns one and forwards its command
// members here; dialogs and menus go through the panel's seams so that the
// commands can be driven with a chosen file or menu item.

#include "Catalogue/AmpModelTable.h"
#include "Model/KarvellMk2EditorService.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace KarvellMk2
{

class MainComponent;

class FileCommands
{
public:
    // All references must outlive the commands (the panel owns them all).
    FileCommands (MainComponent& panel, juce::PropertiesFile* settings, KarvellMk2EditorService& service,
                  const AmpModelTable& ampModels);

    void showMenu();
    void startBackup();
    void startRestore();
    void exportPreset();
    void importPreset();
    void updateFirmware (bool fromFile);
    void showAmpSlotMenu();
    void showCabSlotMenu();
    void showAmpModelMenu();
    void replacePresetCabinet();
    void restoreFromFile (const juce::File& file, bool askFirst);
    void importPresetFromFile (const juce::File& file, bool askFirst);

    juce::File getLastDirectory() const;
    void setLastDirectory (juce::File chosen);
    juce::File initialFileFor (const juce::String& name) const;

private:
    MainComponent& panel;
    juce::PropertiesFile* settings; // not owned, may be null
    KarvellMk2EditorService& service;
    const AmpModelTable& ampModels;
};

} // namespace KarvellMk2
