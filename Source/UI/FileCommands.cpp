// Placeholder bodies so the panel links until the file commands land; the
// real implementation replaces this file.

#include "FileCommands.h"

namespace KarvellMk2
{

FileCommands::FileCommands (MainComponent& p, juce::PropertiesFile* s, KarvellMk2EditorService& svc, const AmpModelTable& models)
    : panel (p), settings (s), service (svc), ampModels (models)
{
}

void FileCommands::showMenu() {}
void FileCommands::startBackup() {}
void FileCommands::startRestore() {}
void FileCommands::exportPreset() {}
void FileCommands::importPreset() {}
void FileCommands::updateFirmware (bool) {}
void FileCommands::showAmpSlotMenu() {}
void FileCommands::showCabSlotMenu() {}
void FileCommands::showAmpModelMenu() {}
void FileCommands::replacePresetCabinet() {}
void FileCommands::restoreFromFile (const juce::File&, bool) {}
void FileCommands::importPresetFromFile (const juce::File&, bool) {}
juce::File FileCommands::getLastDirectory() const { return {}; }
void FileCommands::setLastDirectory (juce::File) {}
juce::File FileCommands::initialFileFor (const juce::String&) const { return {}; }

} // namespace KarvellMk2
