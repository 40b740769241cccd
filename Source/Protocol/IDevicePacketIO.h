#pragma once

#include "VeltrinoxResult.h"

namespace Veltrinox
{

// The protocol's view of the transport: sends one packet (at most 64 bytes),
// delivers received packets and connection-state changes to one handler.
class IDevicePacketIO
{
public:
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // The new ConnectionState (0 Disconnected, 1 Connected, 2 Error).
        virtual void connectionStateChanged (int state) = 0;
        // One whole input report, padding included; the packet starts at data[0].
        virtual void packetReceived (const unsigned char* data, unsigned length) = 0;
    };

    virtual ~IDevicePacketIO() = default;

    // Installs (or with null removes) the handler and tells it the current
    // state at once. Once it returns, a removed handler is never called again.
    virtual Result setHandler (Handler* handler) = 0;

    virtual Result sendPacket (const unsigned char* data, int length) = 0;
};

} // namespace Veltrinox
