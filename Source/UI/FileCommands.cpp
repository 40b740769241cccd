#include "FileCommands.h"

#include "Files/BackupArchive.h"
#include "Files/IOUtils.h"
#include "Files/NamedFileCheck.h"
#include "Protocol/CleanText.h"
#include "Protocol/UserCabinetImporter.h"
#include "UI/HistoryWindow.h"
#include "UI/CompareCommands.h"
#include "UI/MainComponent.h"
#include "UI/SnapshotBeforeFirmware.h"
#include "UI/UndoCommands.h"

#include <cstring>
#include <mutex>

namespace KarvellMk2
{

using Veltrinox::Result;
using Veltrinox::VeltrinoxData::AmpModel;

namespace
{
    const char* const lastDirectoryKey = "lastDirectory";

    // Menu item ids of the menu button's menu.
    enum MenuItem
    {
        backupItem = 1,
        restoreItem,
        exportPresetItem,
        importPresetItem,
        updateFirmwareItem,
        updateFirmwareFromFileItem,
        reconnectItem,
        savePresetItem,
        quitItem,
        historyItem,
        undoItem,
        redoItem,
        compareItem = 60,
        firstPresetItem = 100 // + preset index
    };

    juce::PopupMenu::Item menuItem (int id, const juce::String& text, bool enabled, const juce::String& shortcut = {})
    {
        juce::PopupMenu::Item item (text);
        item.itemID = id;
        item.isEnabled = enabled;
        item.shortcutKeyDescription = shortcut;
        return item;
    }

    // Amp-slot sub-menus number their items slot * 256 + position + 1.
    constexpr int ampSlotMenuStride = 256;

    juce::String fromUTF8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.data(), (int) text.size());
    }

    // A DSP image is far smaller; a file this large is the wrong file.
    constexpr uint64_t maxFirmwareFileSize = 4 * 1024 * 1024;

    // "812 bytes", "125 KB".
    std::string describeSize (uint64_t bytes)
    {
        if (bytes < 1024)
            return std::to_string (bytes) + " bytes";
        return std::to_string ((bytes + 512) / 1024) + " KB";
    }

    juce::String ampMenuText (const AmpModelTable& models, int position)
    {
        const auto name = models.displayName (position);
        return name.empty() ? "Amp " + juce::String (position + 1) : fromUTF8 (name);
    }
} // namespace

// Task callbacks run on the service's worker and may outlive the commands
// (the panel can go while a backup is being written), so they reach the panel
// only through this link, which the destructor cuts.
struct FileCommands::PanelLink
{
    explicit PanelLink (MainComponent& p) : panel (&p) {}

    void showError (const char* text)
    {
        std::lock_guard<std::mutex> hold (lock);
        if (panel != nullptr)
            panel->showError ("%s", text);
    }

    void reportProgress (double p)
    {
        std::lock_guard<std::mutex> hold (lock);
        if (panel != nullptr)
            panel->reportProgress (p);
    }

    void cut()
    {
        std::lock_guard<std::mutex> hold (lock);
        panel = nullptr;
    }

    // Guards panel; held while the panel is called, so cut() waits for a call
    // in progress. The panel's calls only post to the message thread, so
    // nothing here ever waits for that thread.
    std::mutex lock;
    MainComponent* panel;
};

FileCommands::FileCommands (MainComponent& p, juce::PropertiesFile* s, KarvellMk2EditorService& svc, const AmpModelTable& models)
    : panel (p), settings (s), service (svc), ampModels (models), link (std::make_shared<PanelLink> (p))
{
    confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& okText)
    {
        return juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, okText,
                                                   "Cancel", &panel, nullptr);
    };
    firmwareCopy = std::make_unique<SnapshotBeforeFirmware> (
        service, [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
        { return panel.askQuestion ? panel.askQuestion (title, message, buttons) : -1; });
}

FileCommands::~FileCommands()
{
    historyWindow.reset();
    firmwareCopy.reset();
    link->cut();
}

// --- Seams ---------------------------------------------------------------------

juce::File FileCommands::askForFile (bool save, const char* title, const juce::File& initial, const char* patterns)
{
    if (! panel.chooseFile)
        return {};
    MainComponent::FileRequest request;
    request.save = save;
    request.title = title;
    request.initial = initial;
    request.patterns = patterns;
    const juce::File chosen = panel.chooseFile (request);
    // A dialog closed without a file ends the command; so does a folder.
    if (chosen == juce::File() || chosen.isDirectory())
        return {};
    // A file to read must be one: a named pipe or a device would hold the
    // window while it waits to be opened or never ends.
    if (! save && refuseIfNotARegularFile (chosen))
        return {};
    return chosen;
}

bool FileCommands::refuseIfNotARegularFile (const juce::File& file)
{
    const std::string why = Veltrinox::whyNotARegularFile (file.getFullPathName().toStdString());
    if (why.empty())
        return false;
    Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "%s", why.c_str());
    showError (why.c_str());
    return true;
}

int FileCommands::askForMenuItem (const juce::PopupMenu& menu)
{
    return panel.runMenu ? panel.runMenu (menu) : 0;
}

bool FileCommands::askToGoOn (const juce::String& title, const juce::String& message, const juce::String& okText)
{
    // The answer goes into the log: what the unit was told to do, and on whose word.
    const bool yes = confirm && confirm (title, message, okText);
    Veltrinox::logMessage (Veltrinox::LogLevel::Info, "%s: %s", title.toRawUTF8(), yes ? okText.toRawUTF8() : "Cancel");
    return yes;
}

void FileCommands::showError (const char* text)
{
    link->showError (text);
}

KarvellMk2EditorService::ProgressCallback FileCommands::progressReceiver() const
{
    // A new task's bar starts empty, not where the last one ended.
    link->reportProgress (0.0);
    return [l = link] (double p) { l->reportProgress (p); };
}

// --- Last directory ------------------------------------------------------------

juce::File FileCommands::getLastDirectory() const
{
    if (settings == nullptr)
        return {};
    const juce::String stored = settings->getValue (lastDirectoryKey);
    // Only a full path counts: a relative one would depend on the working
    // directory, which a native file dialog may change.
    if (stored.isEmpty() || ! juce::File::isAbsolutePath (stored))
        return {};
    juce::File folder (stored);
    if (folder.existsAsFile())
        folder = folder.getParentDirectory();
    if (! folder.isDirectory())
        return {};
    return folder;
}

void FileCommands::setLastDirectory (juce::File chosen)
{
    // A file chosen in a save dialog usually does not exist yet; its folder is
    // what the next dialog should start in, so anything but a folder counts
    // as a file here.
    if (chosen.getFullPathName().isNotEmpty() && ! chosen.isDirectory())
        chosen = chosen.getParentDirectory();
    if (settings != nullptr)
        settings->setValue (lastDirectoryKey, chosen.getFullPathName());
}

juce::File FileCommands::initialFileFor (const juce::String& name) const
{
    juce::File folder = getLastDirectory();
    if (folder == juce::File() || ! folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory);
    return name.isEmpty() ? folder : folder.getChildFile (name);
}

// --- The menu button's menu ------------------------------------------------------

void FileCommands::showMenu()
{
    const auto state = service.getState();
    const bool mainItems = state == KarvellMk2EditorService::Idle;
    const bool firmwareItems = state == KarvellMk2EditorService::Idle
                               || state == KarvellMk2EditorService::FirmwareUpdateRequired
                               || state == KarvellMk2EditorService::Failed;

    const bool attached = state != KarvellMk2EditorService::NotConnected;

    juce::PopupMenu menu;
    // Undo and redo lead the menu.
    const auto& undo = panel.getUndoCommands();
    menu.addItem (menuItem (undoItem, undo.undoText(), mainItems && undo.canUndo(), "Ctrl+Z"));
    menu.addItem (menuItem (redoItem, undo.redoText(), mainItems && undo.canRedo(), "Ctrl+Shift+Z"));
    // Compare: ticked while the unit plays the stored preset.
    auto compareEntry = menuItem (compareItem, "Compare", panel.getCompare().isAvailable(), "Ctrl+D");
    compareEntry.isTicked = panel.isComparing();
    menu.addItem (std::move (compareEntry));
    menu.addSeparator();
    menu.addItem (backupItem, "Backup", mainItems);
    menu.addItem (restoreItem, "Restore", mainItems);
    // Reading and exporting need no unit; a put-back is refused by the service when it cannot start.
    menu.addItem (historyItem, juce::String (juce::CharPointer_UTF8 ("History\xe2\x80\xa6")), true);
    menu.addItem (exportPresetItem, "Export Preset", mainItems);
    menu.addItem (importPresetItem, "Import Preset", mainItems);
    // Without an image built in there is nothing to send: only a file can be.
    if (! panel.builtInFirmware.empty())
        menu.addItem (updateFirmwareItem, "Update Firmware", firmwareItems);
    menu.addItem (updateFirmwareFromFileItem, "Update Firmware from File", firmwareItems);
    menu.addSeparator();
    menu.addItem (menuItem (savePresetItem, "Save Preset", mainItems, "Ctrl+S"));
    juce::PopupMenu presets;
    for (int i = 0; i < 7; ++i)
    {
        auto item = menuItem (firstPresetItem + i, "Preset " + juce::String (i + 1), mainItems, "Ctrl+" + juce::String (i + 1));
        item.isTicked = mainItems && i == service.getCurrentPresetIndex();
        presets.addItem (std::move (item));
    }
    menu.addSubMenu ("Select Preset", presets, mainItems);
    if (panel.onReconnect)
        menu.addItem (reconnectItem, "Reconnect", attached);
    menu.addItem (menuItem (quitItem, "Quit", true, "Ctrl+Q"));

    const int chosen = askForMenuItem (menu);
    if (chosen == compareItem)
    {
        panel.toggleCompare();
        return;
    }
    // Every other command but these passes the compare gate first.
    if (chosen != 0 && chosen != quitItem && chosen != reconnectItem && ! panel.beginEdit())
        return;
    if (chosen >= firstPresetItem && chosen < firstPresetItem + 7)
    {
        panel.choosePreset (chosen - firstPresetItem);
        return;
    }
    switch (chosen)
    {
        case backupItem: startBackup(); break;
        case restoreItem: startRestore(); break;
        case historyItem: showHistory(); break;
        case exportPresetItem: exportPreset(); break;
        case importPresetItem: importPreset(); break;
        case updateFirmwareItem: updateFirmware (false); break;
        case updateFirmwareFromFileItem: updateFirmware (true); break;
        case savePresetItem: panel.saveEditedPreset(); break;
        case undoItem: panel.undo(); break;
        case redoItem: panel.redo(); break;
        case reconnectItem:
            if (panel.onReconnect)
                panel.onReconnect();
            break;
        case quitItem:
            if (auto* application = juce::JUCEApplicationBase::getInstance())
                application->systemRequestedQuit();
            break;
        default: break;
    }
}

// --- Backup and restore ------------------------------------------------------------

void FileCommands::startBackup()
{
    const juce::File file = askForFile (true, "Save Backup Bundle", initialFileFor ("Backup.k2u"), "*.k2u");
    if (file == juce::File())
        return;
    setLastDirectory (file);

    // The bundle records which firmware it came from, as the command-line
    // tool's does. The completion runs on the worker: it copies the versions
    // there (the service's queries take only its state lock).
    auto completion = [l = link, file, &svc = service] (const KarvellMk2Archive& read)
    {
        KarvellMk2Archive archive = read;
        Veltrinox::UnitVersionInfo versions;
        if (svc.getVersionInfo (versions))
            archive.versionInfo = versions;
        writeBackupFile (*l, file, archive);
    };
    if (service.backup (progressReceiver(), completion).failed())
        showError (VELTRINOX_FAIL ("Failed to start backup").message);
}

void FileCommands::writeBackupFile (PanelLink& l, const juce::File& file, const KarvellMk2Archive& archive)
{
    // The bundle goes through a temporary file beside the target, so a failed
    // save leaves the previous bundle as it was.
    if (Veltrinox::saveBundle (archive, file).failed())
        l.showError (VELTRINOX_FAIL ("Failed to save archive").message);
}

void FileCommands::startRestore()
{
    const juce::File file = askForFile (false, "Restore Backup Bundle", getLastDirectory(), "*.k2u");
    if (file == juce::File())
        return;
    setLastDirectory (file);
    restoreFromFile (file, false);
}

Result FileCommands::readBundleToRestore (const juce::File& file, KarvellMk2Archive& archive)
{
    // A zip holding nothing we know (every entry skipped) is no backup either:
    // restoring it would only look as if it had worked.
    if (Veltrinox::loadBundle (file, archive).failed() || (archive.presets.empty() && ! archive.globals.has_value()))
        return VELTRINOX_FAIL ("Failed to load backup");

    // A preset's amp data comes from the built-in models, unless the bundle
    // carried its (user) amp model. A preset whose amp is unknown is restored as it is.
    for (auto& [number, preset] : archive.presets)
    {
        const bool bundled = Veltrinox::hasBundledAmpModel (archive, number);
        if ((! bundled && ampModels.findById (preset.ampNameAndID.ampId) == nullptr)
            || Veltrinox::completeBundlePreset (archive, number, preset, ampModels, service.getParamMap()).failed())
            Veltrinox::logMessage (Veltrinox::LogLevel::Warning, "Failed to get amp data for preset %d in bundle", (int) number);
    }
    return Result::success;
}

void FileCommands::restoreFromFile (const juce::File& file, bool askFirst)
{
    // Named on the command line or handed over: looked at before it is opened.
    if (refuseIfNotARegularFile (file))
        return;
    KarvellMk2Archive archive;
    if (auto r = readBundleToRestore (file, archive); r.failed())
    {
        showError (r.message);
        return;
    }

    if (askFirst)
    {
        const juce::String presets = juce::String ((int) archive.presets.size())
                                     + (archive.presets.size() == 1 ? " preset" : " presets");
        const juce::String what = archive.globals.has_value() ? "the unit's global settings and its presets" : "the unit's presets";
        const juce::String message = "Restore the backup bundle\n" + file.getFullPathName() + "\nto the unit?\n\n"
                                     + "This overwrites " + what + " with the " + presets + " in the bundle.";
        if (! askToGoOn ("Restore Backup", message, "Restore"))
            return;
    }

    // The restore overwrites the place of the edited preset as well.
    if (! panel.confirmDiscardUnsavedEdits())
        return;

    if (service.restore (archive, progressReceiver()).failed())
        showError (VELTRINOX_FAIL ("Failed to start restore").message);
}

// --- Preset export and import ------------------------------------------------------

void FileCommands::exportPreset()
{
    const juce::File file = askForFile (true, "Export Preset", initialFileFor ("Preset.k2p"), "*.k2p");
    if (file == juce::File())
        return;
    setLastDirectory (file);

    auto completion = [l = link, file] (const FullKarvellMk2Preset& preset) { writePresetFile (*l, file, preset); };
    if (service.getPresetData (completion).failed())
        showError (VELTRINOX_FAIL ("Failed to export preset").message);
}

void FileCommands::writePresetFile (PanelLink& l, const juce::File& file, const FullKarvellMk2Preset& preset)
{
    // Written beside the target and moved over it only when complete: a file
    // that cannot be written keeps its previous content.
    const Result written = Veltrinox::writeFileSafely (file, [&preset] (Veltrinox::IOutputStream& out)
    {
        return Veltrinox::VeltrinoxDataFile::savePresetFile (preset, out, 0);
    });
    if (written.ok)
        return;
    if (written.message != nullptr && std::strcmp (written.message, "Failed to overwrite file") == 0)
        l.showError (VELTRINOX_FAIL ("Failed to overwrite file").message);
    else
        l.showError (VELTRINOX_FAIL ("Failed to save preset").message);
}

void FileCommands::importPreset()
{
    const juce::File file = askForFile (false, "Import Preset", getLastDirectory(), "*.k2p;*.pre");
    if (file == juce::File())
        return;
    setLastDirectory (file);
    importPresetFromFile (file, false);
}

Result FileCommands::readPresetToImport (const juce::File& file, FullKarvellMk2Preset& preset)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return VELTRINOX_FAIL ("Failed to load preset");
    Veltrinox::InStreamWrapper stream (in);

    if (file.hasFileExtension ("pre"))
    {
        // An old editor's preset is read so that a broken file says so, but it
        // names no amp and numbers its parameters the old way: nothing of it
        // can be sent as one of this unit's presets. The preset stays a new
        // one, without an amp, and ends below as having no amp data.
        Veltrinox::VeltrinoxDataFile::LegacyPreset legacy;
        if (Veltrinox::VeltrinoxDataFile::loadLegacyPresetFile (stream, legacy).failed())
            return VELTRINOX_FAIL ("Failed to load preset");
    }
    else if (Veltrinox::VeltrinoxDataFile::loadPresetFile (stream, preset).failed())
    {
        return VELTRINOX_FAIL ("Failed to load preset");
    }

    if (ampModels.findById (preset.ampNameAndID.ampId) == nullptr
        || Veltrinox::VeltrinoxData::attachAmpModel (ampModels, service.getParamMap(), preset).failed())
        return VELTRINOX_FAIL ("Failed to get amp data for preset");
    return Result::success;
}

void FileCommands::importPresetFromFile (const juce::File& file, bool askFirst)
{
    if (refuseIfNotARegularFile (file))
        return;
    FullKarvellMk2Preset preset;
    if (auto r = readPresetToImport (file, preset); r.failed())
    {
        showError (r.message);
        return;
    }

    if (askFirst)
    {
        const juce::String message = "Import the preset\n" + file.getFullPathName() + "\ninto the unit?\n\n"
                                     + "This overwrites the preset being edited on the unit, with its amp and cabinet. "
                                     + "The presets stored on the unit are not changed.";
        if (! askToGoOn ("Import Preset", message, "Import"))
            return;
    }

    // The import replaces the edited preset: unsaved edits are asked about first.
    panel.afterUnsavedEditsSettled ([this, preset]
    {
        // Read first, so that the import can be undone.
        if (panel.getUndoCommands().replaceEditBuffer (preset, "Import Preset").failed())
            showError (VELTRINOX_FAIL ("Failed to import preset").message);
    });
}

// --- Tone history ----------------------------------------------------------------

void FileCommands::showHistory()
{
    if (historyWindow == nullptr)
        historyWindow = std::make_unique<HistoryWindow> (panel, service, [this] { return progressReceiver(); });
    historyWindow->open();
}

// --- Firmware --------------------------------------------------------------------

void FileCommands::updateFirmware (bool fromFile)
{
    std::vector<uint8_t> image;
    if (! fromFile)
    {
        // No image is ever made up: without a supplied one there is nothing to send.
        const auto& packed = panel.builtInFirmware;
        bool loaded = ! packed.empty();
        if (loaded)
        {
            juce::MemoryInputStream in (packed.data(), packed.size(), false);
            Veltrinox::InStreamWrapper stream (in);
            loaded = Veltrinox::VeltrinoxDataFile::loadFirmwareImage (stream, image).ok && ! image.empty();
        }
        if (! loaded)
        {
            showError (VELTRINOX_FAIL ("Failed to load firmware").message);
            return;
        }
    }
    else
    {
        const juce::File file = askForFile (false, "Select Firmware", initialFileFor ("DSP Firmware.ldr"), "*.ldr");
        if (file == juce::File())
            return;
        setLastDirectory (file);
        if (! readFirmwareFile (file, image))
            return;
    }
    KarvellMk2Archive archive;
    archive.firmwareImage = std::move (image);
    // A copy of the whole unit first, with the overlay showing the read.
    link->reportProgress (0.0);
    firmwareCopy->keepCopyThen ([this, archive = std::move (archive)]
    {
        if (service.startFirmwareUpdate (archive, progressReceiver()).failed())
            showError (VELTRINOX_FAIL ("Failed to start firmware update").message);
    });
}

bool FileCommands::readFirmwareFile (const juce::File& file, std::vector<uint8_t>& image)
{
    // Everything about the file is checked before a byte goes to the unit,
    // and the player is asked with its name and size in front of them.
    const std::string path = file.getFullPathName().toStdString();
    const std::string name = Veltrinox::cleanText (file.getFileName().toStdString());
    uint64_t size = 0;
    if (Veltrinox::namedFileKind (path, &size) == Veltrinox::NamedFileKind::Regular)
    {
        if (size == 0)
        {
            showError (("The firmware file '" + name + "' is empty").c_str());
            return false;
        }
        if (size > maxFirmwareFileSize)
        {
            // In bytes: just over the limit would read "4.0 MB, at most 4 MB".
            showError (("The firmware file '" + name + "' is too large (" + std::to_string (size)
                        + " bytes; a firmware image is at most " + std::to_string (maxFirmwareFileSize) + " bytes)").c_str());
            return false;
        }
    }

    juce::FileInputStream in (file);
    bool loaded = in.openedOk();
    if (loaded)
    {
        Veltrinox::InStreamWrapper stream (in);
        // An empty image is none: streaming nothing would only leave the unit waiting.
        loaded = Veltrinox::VeltrinoxDataFile::loadFirmwareImage (stream, image).ok && ! image.empty();
    }
    if (! loaded)
    {
        showError (VELTRINOX_FAIL ("Failed to load firmware").message);
        return false;
    }
    return askToGoOn ("Update Firmware", "Send firmware '" + juce::String::fromUTF8 (name.c_str()) + "' (" + describeSize (size) + ") to the unit?",
                      "Send");
}

// --- Amps and cabinets -------------------------------------------------------------

bool FileCommands::importCabinet (CabinetFileData& cabinet)
{
    // AIFF too: the importer reads both kinds of impulse file.
    const juce::File file = askForFile (false, "Import Cabinet", getLastDirectory(), "*.wav;*.aif;*.aiff;*.cab");
    if (file == juce::File())
        return false;
    setLastDirectory (file);

    if (file.hasFileExtension ("cab"))
    {
        juce::FileInputStream in (file);
        bool loaded = in.openedOk();
        if (loaded)
        {
            Veltrinox::InStreamWrapper stream (in);
            loaded = Veltrinox::VeltrinoxDataFile::loadCabinetFile (stream, cabinet).ok;
        }
        if (! loaded)
        {
            showError ("Failed to load cabinet");
            return false;
        }
        return true;
    }

    // Always the full path: nothing here may depend on the working directory.
    if (Veltrinox::UserCabinetImporter::importImpulseFile (file.getFullPathName().toStdString(), cabinet.samples).failed())
    {
        showError ("Failed to import cabinet");
        return false;
    }
    cabinet.name = file.getFileNameWithoutExtension().toStdString();
    return true;
}

void FileCommands::showAmpSlotMenu()
{
    juce::PopupMenu menu;
    for (int slot = 0; slot < userSlotCount; ++slot)
    {
        juce::PopupMenu models;
        for (int position = 0; position < numAmpModels; ++position)
            models.addItem (slot * ampSlotMenuStride + position + 1, ampMenuText (ampModels, position));
        menu.addSubMenu ("Replace '" + fromUTF8 (service.getAmpSlotName (slot)) + "'", models);
    }

    const int result = askForMenuItem (menu);
    if (result <= 0)
        return;
    const int slot = (result - 1) / ampSlotMenuStride;
    const int position = (result - 1) % ampSlotMenuStride;
    if (slot >= userSlotCount)
        return;

    const AmpModel* model = nullptr;
    if (ampModels.ampByIndex (position, model).failed())
    {
        showError (VELTRINOX_FAIL ("Failed to load amp").message);
        return;
    }
    if (service.sendAmpToSlot (slot, *model).failed())
        showError ("Failed to send amp");
}

void FileCommands::showCabSlotMenu()
{
    juce::PopupMenu menu;
    for (int slot = 0; slot < userSlotCount; ++slot)
        menu.addItem (slot + 1, "Replace '" + fromUTF8 (service.getCabSlotName (slot)) + "'...");

    const int result = askForMenuItem (menu);
    if (result <= 0 || result > userSlotCount)
        return;

    CabinetFileData cabinet; // unit impulses, no name
    if (! importCabinet (cabinet))
        return;
    if (service.sendCabToSlot (result - 1, cabinet.samples, cabinet.name).failed())
        showError ("Failed to send cab");
}

void FileCommands::showAmpModelMenu()
{
    juce::PopupMenu menu;
    for (int position = 0; position < numAmpModels; ++position)
        menu.addItem (position + 1, ampMenuText (ampModels, position));

    const int result = askForMenuItem (menu);
    if (result <= 0)
        return;

    const AmpModel* model = nullptr;
    if (ampModels.ampByIndex (result - 1, model).failed())
    {
        showError (VELTRINOX_FAIL ("Failed to load amp").message);
        return;
    }
    if (panel.getUndoCommands().sendAmp (*model).failed())
        showError ("Failed to send amp");
}

void FileCommands::replacePresetCabinet()
{
    CabinetFileData cabinet; // unit impulses, no name
    if (! importCabinet (cabinet))
        return;
    if (panel.getUndoCommands().sendCab (cabinet.samples, cabinet.name).failed())
        showError ("Failed to send cabinet");
}

} // namespace KarvellMk2
