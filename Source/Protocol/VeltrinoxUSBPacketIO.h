#pragma once

#include "IDevicePacketIO.h"
#include "IUSBHIDDevice.h"
#include "VeltrinoxTypes.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace Veltrinox
{

// Moves packets over one HID device: each packet goes out as report id 0
// followed by its bytes (length + 1 bytes, at most 65), and each input report
// (up to 64 bytes) comes in as one packet. A reader thread, started by the
// constructor, waits for input reports and hands each one to the handler.
//
// Threads and locks: the handler's connectionStateChanged and packetReceived
// run on the reader thread while this object's lock is held. That same lock
// is taken by setHandler and around every HID write, so a handler must never
// send from inside a callback, and once setHandler (null) returns no callback
// is running or will run. Lock order: after the protocol's transaction and
// send locks, before whatever the handler takes and the device's own lock.
class VeltrinoxUSBPacketIO final : public IDevicePacketIO
{
public:
    static constexpr int defaultReadTimeoutMs = 1000;
    static constexpr int reportSize = 64;

    // The device must outlive this object. `readTimeoutMs` is the reader's
    // HID read time-out: how long destruction may take at most. Returns once
    // the reader thread runs, so the state is already Connected (or Error, if
    // the very first read failed) when the protocol installs itself.
    explicit VeltrinoxUSBPacketIO (IUSBHIDDevice& device, int readTimeoutMs = defaultReadTimeoutMs);

    // Stops and joins the reader thread (within one read time-out).
    ~VeltrinoxUSBPacketIO() override;

    VeltrinoxUSBPacketIO (const VeltrinoxUSBPacketIO&) = delete;
    VeltrinoxUSBPacketIO& operator= (const VeltrinoxUSBPacketIO&) = delete;

    Result setHandler (Handler* handler) override;

    // Writes report id 0 and the packet: exactly length + 1 bytes.
    // Fails with "Packet too large", "hid_write failed with %d" or "hid_write incomplete".
    Result sendPacket (const unsigned char* data, int length) override;

    ConnectionState getState() const;

private:
    void readerLoop();
    void notifyState (ConnectionState newState); // caller holds _lock

    IUSBHIDDevice& _device;
    const int _readTimeoutMs;
    mutable std::mutex _lock; // guards _handler, _state and each device write; lock 3 of the device link (see VeltrinoxProtocol.h)
    std::condition_variable _started; // with _lock: the reader has left Disconnected
    std::thread _reader;
    std::atomic<bool> _running { false }; // set under _lock, read by the reader without it
    Handler* _handler = nullptr;
    ConnectionState _state = Disconnected;
};

} // namespace Veltrinox
