// Placeholder so the layers above can build against the interface while the
// store is written; replaced by the real store before it lands on main.
#include "ToneHistory.h"

namespace Veltrinox
{
std::string SnapshotPlace::describe() const { return {}; }
juce::File ToneHistory::defaultFolder() { return {}; }
ToneHistory::ToneHistory (juce::File folder, HistorySettings settings) : _folder (std::move (folder)), _settings (settings) {}
Result ToneHistory::keepPreset (const std::string&, int, const VeltrinoxData::FullKarvellMk2Preset&, const SnapshotUnit&, std::string*) { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::keepUnit (const std::string&, const VeltrinoxData::KarvellMk2Archive&, const SnapshotUnit&, std::string*) { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::keepAmpSlot (int, const VeltrinoxData::AmpModel&, const SnapshotUnit&, std::string*) { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::keepCabSlot (int, const VeltrinoxDataFile::CabinetFileData&, const SnapshotUnit&, std::string*) { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::list (std::vector<SnapshotEntry>&) const { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::find (const std::string&, SnapshotEntry&) const { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::load (const std::string&, SnapshotEntry&, SnapshotContent&) const { return VELTRINOX_FAIL ("Not built yet"); }
Result ToneHistory::exportTo (const std::string&, const juce::File&) const { return VELTRINOX_FAIL ("Not built yet"); }
juce::File HistorySettings::defaultFile() { return {}; }
HistorySettings HistorySettings::load (const juce::File&, std::vector<std::string>*) { return {}; }
} // namespace Veltrinox
