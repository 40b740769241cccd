#pragma once

// Everything the player does with files, and every bulk operation on the
// unit: backup, restore, preset export and import, firmware update, and the
// amp and cabinet menus. The main panel owns one and forwards its command
// members here; dialogs and menus go through the panel's seams so that the
// commands can be driven with a chosen file or menu item.

#include "Catalogue/AmpModelTable.h"
#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace KarvellMk2
{

class HistoryWindow;
class MainComponent;
class SnapshotBeforeFirmware;

class FileCommands
{
public:
    // All references must outlive the commands (the panel owns them all).
    FileCommands (MainComponent& panel, juce::PropertiesFile* settings, KarvellMk2EditorService& service,
                  const AmpModelTable& ampModels);
    // After this returns, no task callback reaches the panel any more (a
    // backup may still be writing its file on the service's worker).
    ~FileCommands();

    FileCommands (const FileCommands&) = delete;
    FileCommands& operator= (const FileCommands&) = delete;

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
    // "History…": the tone history's window, opened (or brought to the front) and read again.
    void showHistory();
    HistoryWindow* getHistoryWindow() const noexcept { return historyWindow.get(); }

    juce::File getLastDirectory() const;
    void setLastDirectory (juce::File chosen);
    juce::File initialFileFor (const juce::String& name) const;

    // Asks before a command on a file given from outside changes the unit:
    // true to go on. The real one is a modal alert window; tests answer it.
    using ConfirmFunction = std::function<bool (const juce::String& title, const juce::String& message,
                                                const juce::String& okText)>;
    ConfirmFunction confirm;

private:
    using FullKarvellMk2Preset = Veltrinox::VeltrinoxData::FullKarvellMk2Preset;
    using KarvellMk2Archive = Veltrinox::VeltrinoxData::KarvellMk2Archive;
    using CabinetFileData = Veltrinox::VeltrinoxDataFile::CabinetFileData;

    // The worker's way to the panel, shared with the task callbacks.
    struct PanelLink;

    juce::File askForFile (bool save, const char* title, const juce::File& initial, const char* patterns);
    int askForMenuItem (const juce::PopupMenu& menu);
    bool askToGoOn (const juce::String& title, const juce::String& message, const juce::String& okText);
    // Shows why a file to read is refused (a folder, a named pipe, a device): true when it is.
    bool refuseIfNotARegularFile (const juce::File& file);
    // Checks, reads and asks about a firmware file: true to send `image`.
    bool readFirmwareFile (const juce::File& file, std::vector<uint8_t>& image);
    void showError (const char* text); // message thread or worker
    KarvellMk2EditorService::ProgressCallback progressReceiver() const;

    bool importCabinet (CabinetFileData& cabinet);
    // Each raises and returns the failure the user sees.
    Veltrinox::Result readPresetToImport (const juce::File& file, FullKarvellMk2Preset& preset);
    Veltrinox::Result readBundleToRestore (const juce::File& file, KarvellMk2Archive& archive);

    // Completions of backup and export, on the service's worker.
    static void writeBackupFile (PanelLink& link, const juce::File& file, const KarvellMk2Archive& archive);
    static void writePresetFile (PanelLink& link, const juce::File& file, const FullKarvellMk2Preset& preset);

    MainComponent& panel;
    juce::PropertiesFile* settings; // not owned, may be null
    KarvellMk2EditorService& service;
    const AmpModelTable& ampModels;
    std::shared_ptr<PanelLink> link;
    std::unique_ptr<SnapshotBeforeFirmware> firmwareCopy;
    std::unique_ptr<HistoryWindow> historyWindow;
};

} // namespace KarvellMk2
