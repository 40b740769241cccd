/*
 * Loads the tone history settings file once per run and builds per-user tone history objects from
 * those settings: openToneHistory for reaching kept copies whatever the settings say, and
 * keepingToneHistory, which returns null when the settings or --no-history turn keeping off.
 */
#include "HistorySetup.h"

#include "Protocol/CleanText.h"

#include <cstdio>
#include <optional>

namespace KarvellMk2
{
namespace Cli
{

const Veltrinox::HistorySettings& historySettings()
{
    // Filled on the first call and reused after that, so the file is read and its warnings printed
    // only once per run.
    static std::optional<Veltrinox::HistorySettings> settings; // main thread only
    if (! settings)
    {
        std::vector<std::string> warnings;
        settings = Veltrinox::HistorySettings::load (Veltrinox::HistorySettings::defaultFile(), &warnings);
        for (const auto& warning : warnings)
            std::fprintf (stderr, "%s: warning: %s\n", programName, Veltrinox::cleanText (warning).c_str());
    }
    return *settings;
}

std::shared_ptr<Veltrinox::ToneHistory> openToneHistory()
{
    // Each call builds a new history object; callers do not share one.
    return std::make_shared<Veltrinox::ToneHistory> (Veltrinox::ToneHistory::defaultFolder(), historySettings());
}

std::shared_ptr<Veltrinox::ToneHistory> keepingToneHistory (const GlobalOptions& options)
{
    if (options.noHistory || ! historySettings().enabled)
        return nullptr;
    return openToneHistory();
}

} // namespace Cli
} // namespace KarvellMk2
