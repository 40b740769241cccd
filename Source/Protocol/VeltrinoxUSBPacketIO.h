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

// Moves packets in 64-byte HID reports over one device. A reader thread,
// started by the constructor, waits for input reports and hands each one to
// the handler.
//
// Threads and locks: the handler's connectionStateChanged and packetReceived
// run on the reader thread while this object's lock is held. That same lock
// is taken by setHandler and around every HID write, so a handler must never
// send from inside a callback, and once setHandler (null) returns no callback
// is running or will run. Lock order: this lock first, then whatever the
// handler takes.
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
    mutable std::mutex _lock; // guards _handler, _state and each device write; outermost of the device link's locks
    std::condition_variable _started; // with _lock: the reader has left Disconnected
    std::thread _reader;
    std::atomic<bool> _running { false }; // set under _lock, read by the reader without it
    Handler* _handler = nullptr;
    ConnectionState _state = Disconnected;
};

} // namespace Veltrinox
