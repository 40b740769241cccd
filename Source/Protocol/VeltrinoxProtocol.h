#pragma once

#include "IDevicePacketIO.h"
#include "VeltrinoxData.h"
#include "VeltrinoxResult.h"
#include "VeltrinoxTypes.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <vector>

namespace Veltrinox
{

// Packet codes. A packet is: code, payload length L (at most 62), L payload
// bytes; multi-byte fields are little-endian.
namespace PacketCode
{
    constexpr uint8_t FIRMWARE_START = 0xB1;
    constexpr uint8_t FIRMWARE_DATA = 0xB2;
    constexpr uint8_t CONNECT = 0xB4;
    constexpr uint8_t VERSION_REQUEST = 0xB5;
    constexpr uint8_t ACK = 0xC0;
    constexpr uint8_t NACK = 0xC1;
    constexpr uint8_t TRANSFER_START = 0xC2;
    constexpr uint8_t TRANSFER_DATA = 0xC3;
    constexpr uint8_t TRANSFER_END = 0xC4;
    constexpr uint8_t READ_REQUEST = 0xC5;
    constexpr uint8_t SET_PARAM = 0xC7;
    constexpr uint8_t PROGRAM_CHANGE = 0xC9;
    constexpr uint8_t PROGRAM_REQUEST = 0xCA;
    constexpr uint8_t PROGRAM_REPLY = 0xCC;
    constexpr uint8_t STATUS = 0xCE;
    constexpr uint8_t PARAM_CHANGED = 0xCF;
} // namespace PacketCode

constexpr int maxPacketSize = 64;
constexpr int maxPayloadSize = 62;
constexpr int statusReportSize = 12;

// Builds a packet into `out` (at least payloadLength + 2 bytes); returns its
// length. payloadLength must be at most 62.
int encodePacket (uint8_t code, const uint8_t* payload, int payloadLength, uint8_t* out) noexcept;

// 16-bit BSD checksum: for each byte, rotate right by one bit, then add.
// Pass a previous result as `sum` to continue over more data.
uint16_t bsdChecksum (const uint8_t* data, size_t size, uint16_t sum = 0) noexcept;

// Bytes written to the unit and the read capacity of each segment type;
// 0 for a value that is not a segment type.
constexpr size_t segmentWriteSize (SegmentType type) noexcept
{
    switch (type)
    {
        case SegmentType::Globals:         return 1024;
        case SegmentType::Preset:          return 1024;
        case SegmentType::AmpNameAndID:    return 68;
        case SegmentType::AmpData:         return 4096;
        case SegmentType::FinishingFilter: return 4096;
        case SegmentType::CabName:         return 64;
        case SegmentType::CabData:         return 8192;
    }
    return 0;
}

constexpr size_t segmentReadCapacity (SegmentType type) noexcept
{
    return type == SegmentType::Preset ? 4096 : segmentWriteSize (type);
}

// The 4-byte constant the unit requires in FIRMWARE_START before it accepts a
// stream. A build may supply the maker's value as VELTRINOX_FIRMWARE_GUARD
// (four comma-separated byte values).
#ifndef VELTRINOX_FIRMWARE_GUARD
 #define VELTRINOX_FIRMWARE_GUARD 0x4B, 0x32, 0x46, 0x57
#endif
using FirmwareGuard = std::array<uint8_t, 4>;
constexpr FirmwareGuard defaultFirmwareGuard { VELTRINOX_FIRMWARE_GUARD };

// The unit's packet protocol over one packet I/O: requests, segment transfers,
// the firmware stream, and dispatch of the unit's own reports to a Handler.
//
// Ownership and shutdown: the editor service holds the protocol through a
// std::shared_ptr so that a running task keeps it alive, while the packet I/O
// is owned by the connection and destroyed right after the service lets go.
// Therefore the owner of the packet I/O calls close() (or destroys the
// protocol) before destroying the packet I/O. After close() the protocol
// never touches the packet I/O again: a request waiting for its reply fails
// at once with "Disconnect/error while waiting", and every later call fails
// with "Connection closed" without sending.
//
// Locks (in the order they may be taken; never in reverse):
//   1. transaction lock - held by every request and transfer from start to end;
//   2. send lock        - held around each packet handed to the packet I/O
//                         (guards the packet I/O pointer against close);
//   3. packet I/O lock  - inside the packet I/O: around each HID write, and
//                         while the reader thread delivers to this protocol;
//   4. handler lock     - held while the protocol calls its Handler;
//   5. state lock       - state, pending replies; never held while calling out.
// The Handler is called on the packet I/O's reader thread with locks 3 and 4
// held and nothing else of the protocol's, in particular not the state lock.
// setHandler and close take lock 4 (close also 2 and 3), so once they return
// the old handler is never called again. Consequences for the Handler's owner:
//   - never call setHandler, close or the destructor while holding a lock that
//     your Handler's callbacks take (they would wait for each other);
//   - never send or make a request from inside a callback;
//   - a callback may call setHandler (null) on its own thread (lock 4 is
//     recursive), which detaches it for every later delivery.
class VeltrinoxProtocol final : public IDevicePacketIO::Handler
{
public:
    // The unit's unsolicited reports and state changes.
    class Handler
    {
    public:
        virtual ~Handler() = default;
        // A PARAM_CHANGED report (a knob turned on the unit).
        virtual void parameterChanged (uint16_t parameterId, float& value) = 0;
        // Never raised by this protocol.
        virtual void refreshRequested() {}
        // Every state notification of the packet I/O (0, 1, 2); not markError,
        // clearError or close. Called before the protocol takes the new state,
        // so a waiting request fails because of it only after this returns.
        virtual void connectionStateChanged (int state) = 0;
        // Every STATUS report (normally 12 payload bytes), whether or not a
        // waiting request also took it.
        virtual void statusReceived (const unsigned char* payload, unsigned length) { (void) payload; (void) length; }
    };

    // Every fixed delay, shortenable by whoever builds the protocol.
    struct Options
    {
        int stepTimeoutMs = 60000;   // each request and each transfer step
        int connectTimeoutMs = 3000; // requestConnect
        FirmwareGuard firmwareGuard = defaultFirmwareGuard;
    };

    // Installs itself as the packet I/O's handler. The state starts Connected
    // and then follows the packet I/O's report.
    explicit VeltrinoxProtocol (IDevicePacketIO& packetIO) : VeltrinoxProtocol (packetIO, Options()) {}
    VeltrinoxProtocol (IDevicePacketIO& packetIO, const Options& options);

    // Calls close().
    ~VeltrinoxProtocol() override;

    VeltrinoxProtocol (const VeltrinoxProtocol&) = delete;
    VeltrinoxProtocol& operator= (const VeltrinoxProtocol&) = delete;

    // Stores the handler (null detaches); waits for a callback in progress on
    // another thread. Returns Result::success.
    Result setHandler (Handler* handler);

    // Detaches from the packet I/O for good: wakes and fails a waiting request,
    // waits for a send in progress, clears the packet I/O's handler, drops this
    // protocol's handler. The state becomes Disconnected; the handler is not
    // told. Idempotent; callable from any thread but the reader's.
    void close();

    ConnectionState getState() const;
    bool isClosed() const;

    // Connected -> Error (a transaction went wrong). No wake-up, no handler call.
    void markError();

    // Error -> Connected, under the transaction lock, for an Error this
    // protocol marked itself. An Error reported by the packet I/O (its reader
    // has ended for good) is not cleared. No notification.
    void clearError();

    // Whether the packet I/O reported Error (a read failed; nothing is read
    // any more) and has not reported Connected since.
    bool hasTransportError() const;

    // --- Requests (each holds the transaction lock) ---------------------------

    // VERSION_REQUEST; replies ACK (parsed) or NACK. Never marks.
    // "Malformed version response", "Got NACK for version request".
    Result requestVersion (UnitVersionInfo& info);

    // CONNECT, waiting connectTimeoutMs. `accepted` becomes true for ACK, false
    // for NACK or silence (silence is success). A failed wait marks.
    Result requestConnect (bool& accepted);

    // PROGRAM_REQUEST -> PROGRAM_REPLY byte 0. "Got NACK for program request" (marks).
    Result requestProgram (int& program);

    // PROGRAM_CHANGE with the low byte of `program`. "Got NACK for program change" (marks).
    Result changeProgram (int program);

    // SET_PARAM (identifier, 0x0000, value); no reply awaited, no state check.
    Result setParameter (uint16_t parameterId, const float& value);

    // STATUS without payload; the unit's report reaches Handler::statusReceived.
    // No transaction lock, no state check.
    Result requestStatus();

    // --- Segment transfers and firmware (each holds the transaction lock) -----
    // Records are raw byte images; their layouts belong to the records code.

    // TRANSFER_START, TRANSFER_DATA chunks of at most 62 bytes, TRANSFER_END
    // (type, index, size / 4, checksum). Index is sent as its low 16 bits.
    Result writeTransfer (SegmentType type, int index, const uint8_t* data, size_t size);
    Result writeTransfer (SegmentType type, int index, const std::vector<uint8_t>& data)
    {
        return writeTransfer (type, index, data.data(), data.size());
    }

    // READ_REQUEST, then ACK for each TRANSFER_DATA until TRANSFER_END.
    // `destination` is cleared first (capacity bytes); `received` is the sum
    // of the announced chunk lengths and may exceed `capacity` (the surplus is
    // dropped).
    Result readTransfer (SegmentType type, int index, uint8_t* destination, size_t capacity, size_t& received);

    // Whether a transfer failed because the unit refused its first request
    // (a NACK instead of TRANSFER_START, or for the write's start): the unit
    // answered, and the link is only marked by this protocol (clearError).
    static bool isRefusal (const Result& result) noexcept;

    // Convenience: reads up to segmentReadCapacity (type) bytes and returns
    // exactly the bytes received (cut to the capacity).
    Result readSegment (SegmentType type, int index, std::vector<uint8_t>& bytes);

    // The records, encoded and decoded with VeltrinoxData's codecs. A write
    // whose encoding fails ("Too many params") sends nothing; a read decodes
    // only after a successful transfer. Slot and preset numbers are sent as
    // their low 16 bits.
    Result writeGlobals (const VeltrinoxData::ParameterBlock& globals);
    Result readGlobals (VeltrinoxData::ParameterBlock& globals);
    Result writePreset (int preset, const VeltrinoxData::ParameterBlock& block);
    Result readPreset (int preset, VeltrinoxData::ParameterBlock& block);
    Result writeAmpNameAndID (int slot, const VeltrinoxData::AmpNameAndID& record);
    Result readAmpNameAndID (int slot, VeltrinoxData::AmpNameAndID& record);
    Result writeAmpData (int slot, const VeltrinoxData::AmpData& data);
    Result readAmpData (int slot, VeltrinoxData::AmpData& data);
    Result writeFinishingFilter (int slot, const VeltrinoxData::FilterSamples& samples);
    Result readFinishingFilter (int slot, VeltrinoxData::FilterSamples& samples);
    Result writeCabName (int slot, const std::string& name);
    Result readCabName (int slot, std::string& name);
    Result writeCabData (int slot, const VeltrinoxData::CabSamples& samples);
    Result readCabData (int slot, VeltrinoxData::CabSamples& samples);

    // FIRMWARE_START (0x00, guard), then FIRMWARE_DATA chunks of at most 62
    // bytes (at least one, so an empty image sends one empty chunk). `progress`
    // (may be empty) gets bytes sent / size after each chunk is handed over;
    // 1.0 for an empty image.
    Result updateFirmware (const uint8_t* image, size_t size, const std::function<void (double)>& progress);

    // --- Request machinery -----------------------------------------------------

    using Sender = std::function<Result()>;

    // Registers a matcher for `acceptedCodes`, calls `sender`, then waits until
    // a matching packet was copied into `reply` (capacity bytes), the state
    // leaves Connected ("Disconnect/error while waiting") or `timeoutMs` passes
    // (success with *gotReply false). Fails with "Invalid state" outside
    // Connected, without calling the sender. `gotReply` may be null.
    Result waitForReply (uint8_t* reply, size_t capacity, std::initializer_list<uint8_t> acceptedCodes,
                         int timeoutMs, bool* gotReply, const Sender& sender);

    // waitForReply with the step time-out; silence fails with "Timeout".
    Result sendRequest (uint8_t* reply, size_t capacity, std::initializer_list<uint8_t> acceptedCodes, const Sender& sender);

    // Sends one packet (code and payload) through the packet I/O unless closed.
    Result sendPacket (uint8_t code, const uint8_t* payload = nullptr, int payloadLength = 0);

    // --- IDevicePacketIO::Handler (the packet I/O's reader thread) -------------
    void connectionStateChanged (int state) override;
    void packetReceived (const unsigned char* data, unsigned length) override;

private:
    struct ReplyMatcher;

    Result runTransferStep (uint8_t* reply, std::initializer_list<uint8_t> codes, const Sender& sender);

    const Options _options;

    std::mutex _transactionLock;         // one request or transfer at a time; lock 1
    std::mutex _sendLock;                // guards _packetIO against close during a send; lock 2
    std::recursive_mutex _handlerLock;   // guards _handler and every call of it; lock 4 (recursive: a callback may detach)
    mutable std::mutex _stateLock;       // guards _state, _closed, _matchers; lock 5, innermost
    std::condition_variable _replySignal; // woken when a reply is matched or the state changes

    IDevicePacketIO* _packetIO;          // not owned; null once closed
    std::vector<ReplyMatcher*> _matchers; // in registration order
    Handler* _handler = nullptr;
    ConnectionState _state = Connected;
    bool _transportFailed = false;       // the packet I/O's last report was Error; clearError leaves it
    bool _closed = false;
};

} // namespace Veltrinox
