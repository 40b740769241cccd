/*
 * Scans the endpoint's reply for a version, compares it with the editor's own and, on a detached
 * thread, reports a newer one through a link that the application can cut. The link's mutex keeps
 * disconnect and the callback from running at the same time, so once disconnect returns no
 * callback runs.
 */
#include "UpdateCheck.h"

#include "Protocol/CleanText.h"
#include "Protocol/VeltrinoxResult.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef KARVELL_UPDATE_URL
#define KARVELL_UPDATE_URL "http://updates.karvell.invalid/veltrinox/karvell_mk2_latest_version.php"
#endif
#ifndef KARVELL_SUPPORT_URL
#define KARVELL_SUPPORT_URL "https://karvell.invalid/support"
#endif

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::logMessage;

uint32_t packedLatestVersion (const juce::String& body)
{
    char text[256] = {};
    const auto utf8 = body.toRawUTF8();
    // The buffer is zeroed and at most 255 bytes are copied, so the text is always terminated.
    std::strncpy (text, utf8, 255);

    int v[4] = { 0, 0, 0, 0 };
    std::sscanf (text, " LATEST_VERSION = %d . %d . %d . %d", &v[0], &v[1], &v[2], &v[3]);
    return ((uint32_t) (v[0] & 0xff) << 24) | ((uint32_t) (v[1] & 0xff) << 16) | ((uint32_t) (v[2] & 0xff) << 8)
           | (uint32_t) (v[3] & 0xff);
}

juce::String updateEndpoint()
{
    if (const char* url = std::getenv ("KARVELL_MK2_UPDATE_URL"); url != nullptr && *url != 0)
        return juce::String::fromUTF8 (url);
    return KARVELL_UPDATE_URL;
}

juce::String supportPageAddress()
{
    return KARVELL_SUPPORT_URL;
}

void UpdateCheckLink::newerVersionFound()
{
    std::lock_guard<std::mutex> hold (_lock);
    if (_onNewerVersion)
        _onNewerVersion();
}

void UpdateCheckLink::disconnect()
{
    std::lock_guard<std::mutex> hold (_lock);
    _onNewerVersion = nullptr;
}

void checkForUpdate (const std::shared_ptr<UpdateCheckLink>& link, const juce::String& endpoint, const BoundedHttpGet& client)
{
    logMessage (LogLevel::Debug, "Checking for update...");
    std::string reply;
    client.get (endpoint.toStdString(), reply); // a failure leaves it empty: up to date
    const juce::String body = juce::String::fromUTF8 (reply.data(), (int) reply.size());

    // The server's words, but never a control character in the log.
    const std::string shown = Veltrinox::cleanText (std::string_view (reply).substr (0, 255));
    logMessage (LogLevel::Debug, "Update check response: %s", shown.c_str());

    // An empty or unreadable reply packs to 0 and so never counts as newer.
    if (packedLatestVersion (body) > editorPackedVersion)
    {
        logMessage (LogLevel::Debug, "There is a newer application version available!");
        link->newerVersionFound();
    }
    else
    {
        logMessage (LogLevel::Debug, "Application is up-to-date.");
    }
}

void startUpdateCheck (std::shared_ptr<UpdateCheckLink> link)
{
    const juce::String endpoint = updateEndpoint();
    // The shared pointer captured here keeps the link alive until the thread ends, even after the
    // application lets go of it; the endpoint is read on the calling thread.
    std::thread ([link = std::move (link), endpoint] { checkForUpdate (link, endpoint); }).detach();
}

} // namespace KarvellMk2
