#pragma once

// An HTTP GET that costs nothing whatever the server does: the name lookup
// and connection, and the whole exchange, have time limits, and no more than
// a small cap of the reply is ever kept. A server that never answers, sends
// without end or trickles a byte at a time is let go of when its time is up.

#include "Protocol/VeltrinoxResult.h"

#include <chrono>
#include <cstddef>
#include <string>

namespace KarvellMk2
{

class BoundedHttpGet
{
public:
    struct Limits
    {
        std::chrono::milliseconds connect { 10000 }; // name lookup and connection
        std::chrono::milliseconds read { 10000 };    // the reply, once connected
        size_t maxBytes = 4096;                      // of the body; the rest is never read
    };

    BoundedHttpGet() : BoundedHttpGet (Limits {}) {}
    explicit BoundedHttpGet (Limits limits) : _limits (limits) {}

    // The first maxBytes of the body (all of it when shorter), whatever the
    // status. Fails when nothing could be read in time; a body cut at the cap
    // is a success.
    Veltrinox::Result get (const std::string& url, std::string& body) const;

    const Limits& limits() const noexcept { return _limits; }

private:
    Limits _limits;
};

} // namespace KarvellMk2
