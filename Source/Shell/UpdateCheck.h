#pragma once

// Once per start the editor asks the update endpoint for the latest editor
// version and, when it is newer than its own, shows a notice with a link to
// the support page. The request runs on a detached thread so that a slow or
// missing network never delays anything; failures are silent. The request
// has time limits and reads at most 4 KB, so a hostile or broken server costs
// a few kilobytes and seconds of a thread nobody waits for.

#include "Shell/BoundedHttpGet.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace KarvellMk2
{

// The editor's own version, packed.
constexpr uint32_t editorPackedVersion = 0x04020000; // 4.2.0.0

// The four components of " LATEST_VERSION = %d . %d . %d . %d" read from at
// most the first 255 bytes of the body, each cut to 8 bits and packed most
// significant first; components the scan does not reach count as 0.
uint32_t packedLatestVersion (const juce::String& body);

// The endpoint: KARVELL_MK2_UPDATE_URL when set, else the build's setting.
juce::String updateEndpoint();
// The support page the notice links to (a build setting).
juce::String supportPageAddress();

// What the detached check reaches back into. The application keeps it alive
// as long as it lives and calls `disconnect` in its teardown; a check that
// ends later finds no one to tell, so it never touches a destroyed application.
class UpdateCheckLink
{
public:
    explicit UpdateCheckLink (std::function<void()> onNewerVersion) : _onNewerVersion (std::move (onNewerVersion)) {}

    // Runs the callback unless disconnected; from the checking thread.
    void newerVersionFound();
    void disconnect();

private:
    std::mutex _lock; // guards _onNewerVersion; held while it runs, so disconnect waits for a running one
    std::function<void()> _onNewerVersion;
};

// The body of the checking thread: fetch, log, scan, compare, report. Tests
// give a client with shorter time limits.
void checkForUpdate (const std::shared_ptr<UpdateCheckLink>& link, const juce::String& endpoint,
                     const BoundedHttpGet& client = BoundedHttpGet {});

// Starts checkForUpdate on its own detached thread.
void startUpdateCheck (std::shared_ptr<UpdateCheckLink> link);

} // namespace KarvellMk2
