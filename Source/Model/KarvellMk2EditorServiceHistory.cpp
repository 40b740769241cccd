// The service's tone history: copies kept before overwrites.
#include "KarvellMk2EditorServiceDetail.h"

namespace KarvellMk2
{

void KarvellMk2EditorService::setToneHistory (std::shared_ptr<Veltrinox::ToneHistory> history, bool demoUnit)
{
    const std::lock_guard<std::mutex> lock (_stateLock);
    _history = std::move (history);
    _historyUnitIsDemo = demoUnit;
}

// Placeholders until the history is wired into the tasks.
Veltrinox::Result KarvellMk2EditorService::keepUnitSnapshot (const std::string&, TaskOutcomePtr*)
{
    return VELTRINOX_FAIL ("Not built yet");
}

Veltrinox::Result KarvellMk2EditorService::keepUnsavedEdits()
{
    return VELTRINOX_FAIL ("Not built yet");
}

void KarvellMk2EditorService::setDailySnapshot (bool enabled)
{
    const std::lock_guard<std::mutex> lock (_stateLock);
    _dailySnapshot = enabled;
}

} // namespace KarvellMk2
