#include "BoundedHttpGet.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace KarvellMk2
{

namespace
{
    struct Receiver
    {
        std::string* body;
        size_t maxBytes;
        bool full = false;
    };

    // Keeps what fits under the cap; once it is reached, a short count makes
    // the library end the transfer instead of reading on.
    size_t receive (char* data, size_t size, size_t count, void* context)
    {
        auto& r = *static_cast<Receiver*> (context);
        const size_t bytes = size * count;
        const size_t room = r.maxBytes - r.body->size();
        if (bytes <= room)
        {
            r.body->append (data, bytes);
            return bytes;
        }
        r.body->append (data, room);
        r.full = true;
        return 0;
    }

    void initialiseOnce()
    {
        // Not thread-safe in every build of the library: once, before any handle.
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    struct HandleDeleter
    {
        void operator() (CURL* handle) const { curl_easy_cleanup (handle); }
    };
}

Veltrinox::Result BoundedHttpGet::get (const std::string& url, std::string& body) const
{
    body.clear();
    initialiseOnce();
    std::unique_ptr<CURL, HandleDeleter> handle (curl_easy_init());
    if (handle == nullptr)
        return VELTRINOX_FAIL ("Failed to start HTTP request");


    Receiver receiver { &body, _limits.maxBytes };
    CURL* h = handle.get();
    curl_easy_setopt (h, CURLOPT_URL, url.c_str());
    // Plain web addresses only, also after a redirect: the address may come
    // from the environment, and nothing else is ever meant.
    curl_easy_setopt (h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt (h, CURLOPT_MAXREDIRS, 3L);
    // The library's own time-outs would otherwise raise signals in a
    // multi-threaded program.
    curl_easy_setopt (h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (h, CURLOPT_CONNECTTIMEOUT_MS, (long) _limits.connect.count());
    // The whole exchange: a server that trickles bytes is cut off too.
    curl_easy_setopt (h, CURLOPT_TIMEOUT_MS, (long) (_limits.connect + _limits.read).count());
    curl_easy_setopt (h, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt (h, CURLOPT_WRITEDATA, &receiver);

    const CURLcode code = curl_easy_perform (h);
    if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && receiver.full))
        return Veltrinox::Result::success;
    // What was read so far is not a reply. A machine without a network is
    // nothing to alarm anyone about: the reason goes to the debug log.
    body.clear();
    Veltrinox::logMessage (Veltrinox::LogLevel::Debug, "HTTP request failed: %s", curl_easy_strerror (code));
    return { false, "HTTP request failed" };
}

} // namespace KarvellMk2
