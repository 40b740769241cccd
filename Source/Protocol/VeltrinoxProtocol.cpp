/*
 * Runs request and reply exchanges with the unit over a packet I/O, where each packet is a code
 * byte, a length byte and that many payload bytes. A request holds the transaction lock, registers
 * a stack ReplyMatcher in _matchers under the state lock, sends, then waits on _replySignal. It
 * stops waiting when the reader thread's packetReceived hands a packet with an accepted code to
 * that matcher, when the state leaves Connected, or when the time-out passes. State reports from
 * the packet I/O reach the handler first and then _state, and close() releases the state, the
 * packet I/O and the handler in that order. Segment transfers split data into acknowledged chunks,
 * and the typed record calls pack or decode their bytes through VeltrinoxData around them.
 */
#include "VeltrinoxProtocol.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace Veltrinox
{

// Fills out with the code, the length byte and the payload and returns the total size, so out
// needs payloadLength + 2 bytes. Example: code 0x10 with a 3-byte payload gives 5 bytes.
int encodePacket (uint8_t code, const uint8_t* payload, int payloadLength, uint8_t* out) noexcept
{
    out[0] = code;
    out[1] = (uint8_t) payloadLength;
    if (payloadLength > 0)
        std::memcpy (out + 2, payload, (size_t) payloadLength);
    return payloadLength + 2;
}

// Takes the running sum as input, so chunks can be summed one after another, as writeTransfer
// does. Example: sum 0x0003 and byte 0x01 rotate to 0x8001, then the add gives 0x8002.
uint16_t bsdChecksum (const uint8_t* data, size_t size, uint16_t sum) noexcept
{
    for (size_t i = 0; i < size; ++i)
    {
        sum = (uint16_t) ((sum >> 1) | (sum << 15));
        sum = (uint16_t) (sum + data[i]);
    }
    return sum;
}

namespace
{
    // Writes the low 16 bits little-endian, so 0x1234 becomes 34 12.
    void putU16 (uint8_t* p, unsigned v) noexcept
    {
        p[0] = (uint8_t) (v & 0xFF);
        p[1] = (uint8_t) ((v >> 8) & 0xFF);
    }

    // Every reply buffer can hold a whole packet, so a matched packet only fails offer's size
    // check when a caller passes a smaller capacity.
    constexpr size_t replyBufferSize = maxPacketSize;
} // namespace

// One waiting request. Lives on the waiting thread's stack and is reached by
// the reader through _matchers, always under the state lock.
struct VeltrinoxProtocol::ReplyMatcher
{
    // Refers to the caller's initializer list, whose backing array lasts for the whole
    // waitForReply call that owns this matcher.
    std::initializer_list<uint8_t> codes;
    uint8_t* reply;
    size_t capacity;
    Result outcome { false, nullptr };
    // Cleared only by offer; waitForReply keeps waiting while it is set.
    bool pending = true;
    // Points at the caller's flag or at waitForReply's local one, so offer can always write
    // through it.
    bool* gotReply;

    // Called by packetReceived under the state lock. It returns true for any accepted code, even
    // one whose packet is too long, so that packet is claimed here with a failed outcome and is
    // not offered to later matchers.
    bool offer (const unsigned char* packet, unsigned length)
    {
        if (std::find (codes.begin(), codes.end(), packet[0]) == codes.end())
            return false;

        // length counts the two header bytes as well as the payload.
        if (length > capacity)
        {
            outcome = VELTRINOX_FAIL ("Buffer too small: %d > %d", (int) length, (int) capacity);
        }
        else
        {
            std::memcpy (reply, packet, length);
            outcome = Result::success;
        }
        pending = false;
        *gotReply = true;
        return true;
    }
};

//==============================================================================
VeltrinoxProtocol::VeltrinoxProtocol (IDevicePacketIO& packetIO, const Options& options)
    : _options (options), _packetIO (&packetIO)
{
    // Registers at once, so packets and state reports can arrive before the constructor's caller
    // does anything else.
    packetIO.setHandler (this);
}

VeltrinoxProtocol::~VeltrinoxProtocol()
{
    // close() returns early when already closed, so an explicit close before destruction is
    // harmless.
    close();
}

Result VeltrinoxProtocol::setHandler (Handler* handler)
{
    // The lock is recursive, so a handler callback, which runs under it, can call setHandler on
    // the same thread without deadlock.
    std::lock_guard<std::recursive_mutex> hold (_handlerLock);
    _handler = handler;
    return Result::success;
}

void VeltrinoxProtocol::close()
{
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // A second call returns here and touches neither the packet I/O nor the handler.
        if (_closed)
            return;
        _closed = true;
        _state = Disconnected;
    }
    _replySignal.notify_all(); // a waiting request fails at once

    IDevicePacketIO* packetIO;
    {
        // Waits for a send in progress; after this nobody reaches the packet I/O.
        std::lock_guard<std::mutex> hold (_sendLock);
        // Nulled under the send lock, so any sendPacket that comes later returns "Connection
        // closed" instead of reaching the packet I/O.
        packetIO = _packetIO;
        _packetIO = nullptr;
    }

    // Takes the packet I/O's delivery lock, so no callback is running once it returns.
    if (packetIO != nullptr)
        packetIO->setHandler (nullptr);

    // The own handler is cleared last, once the packet I/O can no longer deliver callbacks that
    // would reach it.
    setHandler (nullptr);
}

ConnectionState VeltrinoxProtocol::getState() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _state;
}

bool VeltrinoxProtocol::isClosed() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _closed;
}

void VeltrinoxProtocol::markError()
{
    std::lock_guard<std::mutex> hold (_stateLock);
    // Only Connected moves to Error. _transportFailed is left alone, which is what lets clearError
    // undo this mark.
    if (_state == Connected)
        _state = Error;
}

// Only a mark of our own is cleared. An Error the packet I/O reported means
// its reader has ended: no reply could ever be read, so the link stays in
// Error and every request fails at once instead of after its time-out.
void VeltrinoxProtocol::clearError()
{
    // The transaction lock comes first, in the same order requests take it before the state lock,
    // so the error is never cleared in the middle of a request.
    std::lock_guard<std::mutex> transaction (_transactionLock);
    std::lock_guard<std::mutex> hold (_stateLock);
    if (_state == Error && ! _closed && ! _transportFailed)
        _state = Connected;
}

bool VeltrinoxProtocol::hasTransportError() const
{
    std::lock_guard<std::mutex> hold (_stateLock);
    return _transportFailed;
}

//==============================================================================
Result VeltrinoxProtocol::sendPacket (uint8_t code, const uint8_t* payload, int payloadLength)
{
    uint8_t packet[maxPacketSize + 1];
    if (payloadLength < 0 || payloadLength > maxPayloadSize + 1)
        return VELTRINOX_FAIL ("Packet too large");
    // Encoding happens outside the send lock; only the hand-off to the packet I/O is serialized.
    const int length = encodePacket (code, payload, payloadLength, packet);

    std::lock_guard<std::mutex> hold (_sendLock);
    if (_packetIO == nullptr)
        return VELTRINOX_FAIL ("Connection closed");
    return _packetIO->sendPacket (packet, length);
}

// Returns success with *gotReply false when nothing arrives in time, so callers can tell silence
// from failure. Each pass of the loop waits the full timeoutMs again, so a wake-up meant for
// another matcher restarts the wait.
Result VeltrinoxProtocol::waitForReply (uint8_t* reply, size_t capacity, std::initializer_list<uint8_t> acceptedCodes,
                                        int timeoutMs, bool* gotReply, const Sender& sender)
{
    bool localGotReply = false;
    ReplyMatcher matcher { acceptedCodes, reply, capacity, { false, nullptr }, true, gotReply != nullptr ? gotReply : &localGotReply };
    *matcher.gotReply = false;

    std::unique_lock<std::mutex> lock (_stateLock);
    if (_closed)
        return VELTRINOX_FAIL ("Connection closed");
    if (_state != Connected)
        return VELTRINOX_FAIL ("Invalid state");

    // Registered before sending, so a reply that arrives right after the send is still matched.
    _matchers.push_back (&matcher);
    lock.unlock();

    // Sent without the state lock: the reply may be matched at any moment from here on.
    const Result sent = sender();

    lock.lock();
    if (sent.failed())
    {
        // A failed send replaces any outcome a fast reply may already have set.
        matcher.outcome = sent;
    }
    else
    {
        while (matcher.pending)
        {
            // Checked before every wait, so a state change that happened during the send is seen
            // without waiting.
            if (_state != Connected)
            {
                matcher.outcome = VELTRINOX_FAIL ("Disconnect/error while waiting");
                break;
            }

            // A time-out that races with a reply is not silence: pending is already false, so the
            // loop ends with the reply's outcome.
            if (_replySignal.wait_for (lock, std::chrono::milliseconds (timeoutMs)) == std::cv_status::timeout
                && matcher.pending)
            {
                matcher.outcome = Result::success; // silence; *gotReply stays false
                break;
            }
        }
    }

    // Removed under the state lock before returning, so the reader never reaches this stack object
    // after the call ends. The early returns above never registered the matcher.
    _matchers.erase (std::find (_matchers.begin(), _matchers.end(), &matcher));
    return matcher.outcome;
}

Result VeltrinoxProtocol::sendRequest (uint8_t* reply, size_t capacity, std::initializer_list<uint8_t> acceptedCodes, const Sender& sender)
{
    bool gotReply = false;
    // Uses the per-step time-out and turns silence into a "Timeout" failure.
    const Result result = waitForReply (reply, capacity, acceptedCodes, _options.stepTimeoutMs, &gotReply, sender);
    if (result.failed())
        return result;
    if (! gotReply)
        return VELTRINOX_FAIL ("Timeout");
    return Result::success;
}

//==============================================================================
void VeltrinoxProtocol::connectionStateChanged (int state)
{
    // The packet I/O reports 0 for disconnected and 1 for connected; any other value maps to
    // Error.
    const ConnectionState mapped = state == 0 ? Disconnected : (state == 1 ? Connected : Error);

    // The handler is told first, and without the state lock: a service that
    // takes its own lock in here never waits on a thread that holds its lock
    // and wants ours, and a request failing because of this change always
    // fails after the handler heard of it (as if the state lock were held).
    {
        std::lock_guard<std::recursive_mutex> hold (_handlerLock);
        if (_handler != nullptr)
            _handler->connectionStateChanged (mapped);
    }

    {
        std::lock_guard<std::mutex> hold (_stateLock);
        if (! _closed)
        {
            _state = mapped;
            // Set only when the packet I/O itself reports Error and cleared by any other report.
            // After close, _state stays Disconnected.
            _transportFailed = mapped == Error;
        }
    }
    // Wakes every waiter so it re-checks _state.
    _replySignal.notify_all();
}

// Called by the packet I/O on its reader thread. A malformed packet marks the link as Error, so a
// waiting request fails through the state check.
void VeltrinoxProtocol::packetReceived (const unsigned char* data, unsigned length)
{
    if (length < 2)
    {
        VELTRINOX_FAIL ("Short packet/msg!");
        markError();
        _replySignal.notify_all(); // a waiting request fails now rather than timing out
        return;
    }

    const uint8_t code = data[0];
    const unsigned payloadLength = data[1];
    // Example: length 5 with a length byte of 4 needs 6 bytes and fails. Bytes beyond
    // payloadLength + 2 are padding and are ignored.
    if (length < payloadLength + 2)
    {
        VELTRINOX_FAIL ("Packet/msg length mismatch! (%d != %d)", (int) length, (int) (payloadLength + 2));
        markError();
        _replySignal.notify_all();
        return;
    }

    bool matched = false;
    {
        std::lock_guard<std::mutex> hold (_stateLock);
        // Matchers are tried in registration order, and the first one that accepts the code claims
        // the packet.
        for (auto* matcher : _matchers)
        {
            if (matcher->offer (data, payloadLength + 2)) // padding is never offered
            {
                matched = true;
                break;
            }
        }
    }
    if (matched)
        _replySignal.notify_all();

    const unsigned char* payload = data + 2;
    // STATUS and PARAM_CHANGED reach the handler whether or not a request also claimed them.
    if (code == PacketCode::STATUS)
    {
        std::lock_guard<std::recursive_mutex> hold (_handlerLock);
        if (_handler != nullptr)
            _handler->statusReceived (payload, payloadLength);
    }
    else if (code == PacketCode::PARAM_CHANGED && payloadLength >= 8)
    {
        // The id is in bytes 0 and 1 and the float bits in bytes 4 to 7, both little-endian,
        // matching setParameter's layout; bytes 2 and 3 are skipped.
        const uint16_t id = (uint16_t) (payload[0] | (payload[1] << 8));
        const uint32_t bits = (uint32_t) payload[4] | ((uint32_t) payload[5] << 8) | ((uint32_t) payload[6] << 16) | ((uint32_t) payload[7] << 24);
        float value;
        std::memcpy (&value, &bits, sizeof (value));

        std::lock_guard<std::recursive_mutex> hold (_handlerLock);
        if (_handler != nullptr)
            _handler->parameterChanged (id, value);
    }
    else if (! matched)
    {
        logMessage (LogLevel::Warning, "Unhandled packet!");
    }
}

//==============================================================================
Result VeltrinoxProtocol::requestVersion (UnitVersionInfo& info)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    // Zeroed, so fields the reply did not carry read as 0.
    uint8_t r[replyBufferSize] {};
    const Result result = sendRequest (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK },
                                       [this] { return sendPacket (PacketCode::VERSION_REQUEST); });
    if (result.failed())
        return result;

    if (r[0] == PacketCode::NACK)
        return VELTRINOX_FAIL ("Got NACK for version request");

    // The ACK payload must start with the echoed request code, followed by three system and three
    // DSP version bytes.
    if (r[0] != PacketCode::ACK || r[1] < 7 || r[2] != PacketCode::VERSION_REQUEST)
        return VELTRINOX_FAIL ("Malformed version response");

    UnitVersionInfo parsed;
    parsed.systemVersion[0] = r[3];
    parsed.systemVersion[1] = r[4];
    parsed.systemVersion[2] = r[5];
    parsed.dspVersion[0] = r[6];
    parsed.dspVersion[1] = r[7];
    parsed.dspVersion[2] = r[8];
    // An eighth payload byte counts only when it is 0 to 2. Example: a length byte of 7 gives -1.
    parsed.reportedType = (r[1] >= 8 && r[9] <= 2) ? (int32_t) r[9] : -1;
    info = parsed;
    return Result::success;
}

// Uses waitForReply directly, with the connect time-out. Silence or a NACK leaves accepted false
// and still returns success; only a failed wait marks an error.
Result VeltrinoxProtocol::requestConnect (bool& accepted)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t r[replyBufferSize] {};
    const Result result = waitForReply (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK }, _options.connectTimeoutMs, &accepted,
                                        [this] { return sendPacket (PacketCode::CONNECT); });
    if (result.failed())
    {
        markError();
        return result;
    }
    accepted = accepted && r[0] == PacketCode::ACK;
    return Result::success;
}

Result VeltrinoxProtocol::requestProgram (int& program)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t r[replyBufferSize] {};
    const Result result = sendRequest (r, sizeof (r), { PacketCode::PROGRAM_REPLY, PacketCode::NACK },
                                       [this] { return sendPacket (PacketCode::PROGRAM_REQUEST); });
    if (result.failed())
    {
        markError();
        return result;
    }
    if (r[0] == PacketCode::NACK)
    {
        markError();
        return VELTRINOX_FAIL ("Got NACK for program request");
    }
    // The program number is the first payload byte.
    program = r[2];
    return Result::success;
}

Result VeltrinoxProtocol::changeProgram (int program)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t r[replyBufferSize] {};
    // Only the low byte is sent, so 257 becomes 1. The lambda captures payload by reference, which
    // stays valid because sendRequest finishes before the function returns.
    const uint8_t payload = (uint8_t) (program & 0xFF);
    const Result result = sendRequest (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK },
                                       [this, &payload] { return sendPacket (PacketCode::PROGRAM_CHANGE, &payload, 1); });
    if (result.failed())
    {
        markError();
        return result;
    }
    if (r[0] == PacketCode::NACK)
    {
        markError();
        return VELTRINOX_FAIL ("Got NACK for program change");
    }
    return Result::success;
}

// Sends without waiting for a reply, but holds the transaction lock so the packet never falls
// between a transfer's steps. Example: id 0x0102 with 1.0f gives 02 01 00 00 00 00 80 3F.
Result VeltrinoxProtocol::setParameter (uint16_t parameterId, const float& value)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t payload[8] {};
    putU16 (payload, parameterId);
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));
    for (int i = 0; i < 4; ++i)
        payload[4 + i] = (uint8_t) (bits >> (8 * i));
    return sendPacket (PacketCode::SET_PARAM, payload, sizeof (payload));
}

// Takes no transaction lock; the answer comes back as a STATUS packet through packetReceived to
// the handler.
Result VeltrinoxProtocol::requestStatus()
{
    return sendPacket (PacketCode::STATUS);
}

//==============================================================================
Result VeltrinoxProtocol::writeTransfer (SegmentType type, int index, const uint8_t* data, size_t size)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t r[replyBufferSize] {};

    Result result = sendRequest (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK },
                                 [this] { return sendPacket (PacketCode::TRANSFER_START); });
    if (result.failed())
    {
        markError();
        return result;
    }
    if (r[0] == PacketCode::NACK)
        return VELTRINOX_FAIL ("Got NACK waiting for TRANSFER_START");

    uint16_t checksum = 0;
    size_t offset = 0;
    bool endSent = false;
    for (;;)
    {
        // Built again on each pass but captures offset, checksum and endSent by reference, so each
        // call sends the next chunk or, once nothing is left, the end.
        const Sender step = [&]() -> Result
        {
            const size_t remaining = size - offset;
            // With size 0 the first step sends the end at once.
            if (remaining > 0)
            {
                const int n = (int) std::min<size_t> (remaining, maxPayloadSize);
                const Result sent = sendPacket (PacketCode::TRANSFER_DATA, data + offset, n);
                if (sent.ok)
                {
                    // Summed once the chunk is out, so a resend could never count it twice.
                    checksum = bsdChecksum (data + offset, (size_t) n, checksum);
                    offset += (size_t) n;
                }
                return sent;
            }

            endSent = true;
            uint8_t end[7] {};
            end[0] = (uint8_t) type;
            putU16 (end + 1, (unsigned) index & 0xFFFF);
            // The word count is size / 4 cut to 16 bits, so 8192 bytes give 2048; the index is cut
            // to 16 bits as well.
            putU16 (end + 3, (unsigned) ((size / 4) & 0xFFFF));
            putU16 (end + 5, checksum);
            return sendPacket (PacketCode::TRANSFER_END, end, sizeof (end));
        };

        result = sendRequest (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK }, step);
        if (result.failed())
        {
            markError();
            return result;
        }
        if (r[0] == PacketCode::NACK)
        {
            markError();
            return VELTRINOX_FAIL ("Got NACK during write transfer");
        }
        if (endSent)
            return Result::success;
    }
}

// Sends READ_REQUEST and waits for TRANSFER_START, then pulls each TRANSFER_DATA or TRANSFER_END
// by sending an ACK. received counts every byte the unit sent, even beyond capacity. Example: with
// capacity 64, 80 bytes are stored as 64 and received becomes 80.
Result VeltrinoxProtocol::readTransfer (SegmentType type, int index, uint8_t* destination, size_t capacity, size_t& received)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t r[replyBufferSize] {};
    received = 0;
    if (capacity > 0)
        std::memset (destination, 0, capacity); // bytes the unit does not send read as zero

    uint8_t request[5] {};
    request[0] = (uint8_t) type;
    // The request's last two bytes stay zero.
    putU16 (request + 1, (unsigned) index & 0xFFFF);
    Result result = sendRequest (r, sizeof (r), { PacketCode::TRANSFER_START, PacketCode::NACK },
                                 [&] { return sendPacket (PacketCode::READ_REQUEST, request, sizeof (request)); });
    if (result.failed())
    {
        markError();
        return result;
    }
    if (r[0] == PacketCode::NACK)
    {
        markError();
        return VELTRINOX_FAIL ("Got NACK waiting for TRANSFER_START");
    }

    size_t count = 0;
    size_t stored = 0;
    for (;;)
    {
        result = sendRequest (r, sizeof (r), { PacketCode::TRANSFER_DATA, PacketCode::TRANSFER_END, PacketCode::NACK },
                              [this] { return sendPacket (PacketCode::ACK); });
        if (result.failed())
        {
            markError();
            return result;
        }

        if (r[0] == PacketCode::TRANSFER_DATA)
        {
            // The length byte is trusted as is, because offer copied exactly that many payload
            // bytes after the header.
            const size_t n = r[1];
            count += n;
            // stored never exceeds capacity, so the subtraction cannot wrap.
            const size_t copied = std::min (n, capacity - stored);
            if (copied > 0)
                std::memcpy (destination + stored, r + 2, copied);
            stored += copied;
        }
        else if (r[0] == PacketCode::TRANSFER_END)
        {
            received = count;
            return Result::success;
        }
        else
        {
            markError();
            return VELTRINOX_FAIL ("Got unexpected NACK during read transfer");
        }
    }
}

// Matches by message text, so changing either transfer's NACK text breaks it. updateFirmware's
// NACK text is different and is never counted as a refusal.
bool VeltrinoxProtocol::isRefusal (const Result& result) noexcept
{
    // The text both transfers raise for a NACK of their first request.
    return result.failed() && result.message != nullptr && std::strcmp (result.message, "Got NACK waiting for TRANSFER_START") == 0;
}

Result VeltrinoxProtocol::readSegment (SegmentType type, int index, std::vector<uint8_t>& bytes)
{
    const size_t capacity = segmentReadCapacity (type);
    std::vector<uint8_t> buffer (capacity);
    size_t received = 0;
    const Result result = readTransfer (type, index, buffer.data(), capacity, received);
    if (result.failed())
        return result;
    // Shrinks to what arrived, capped at capacity, so the unpacker sees the real length.
    buffer.resize (std::min (received, capacity));
    bytes = std::move (buffer);
    return Result::success;
}

//==============================================================================
Result VeltrinoxProtocol::writeGlobals (const VeltrinoxData::ParameterBlock& globals)
{
    std::vector<uint8_t> bytes (VeltrinoxData::globalsSize);
    // A pack failure returns before any packet is sent.
    const Result packed = VeltrinoxData::packParameterBlock (globals, VeltrinoxData::blockCapacity128, bytes.data());
    return packed.failed() ? packed : writeTransfer (SegmentType::Globals, 0, bytes);
}

Result VeltrinoxProtocol::readGlobals (VeltrinoxData::ParameterBlock& globals)
{
    std::vector<uint8_t> bytes;
    const Result read = readSegment (SegmentType::Globals, 0, bytes);
    return read.failed() ? read : VeltrinoxData::unpackParameterBlock (bytes.data(), bytes.size(), globals);
}

Result VeltrinoxProtocol::writePreset (int preset, const VeltrinoxData::ParameterBlock& block)
{
    std::vector<uint8_t> bytes (VeltrinoxData::presetToUnitSize);
    const Result packed = VeltrinoxData::packParameterBlock (block, VeltrinoxData::blockCapacity128, bytes.data());
    return packed.failed() ? packed : writeTransfer (SegmentType::Preset, preset, bytes);
}

Result VeltrinoxProtocol::readPreset (int preset, VeltrinoxData::ParameterBlock& block)
{
    std::vector<uint8_t> bytes;
    const Result read = readSegment (SegmentType::Preset, preset, bytes);
    return read.failed() ? read : VeltrinoxData::unpackParameterBlock (bytes.data(), bytes.size(), block);
}

Result VeltrinoxProtocol::writeAmpNameAndID (int slot, const VeltrinoxData::AmpNameAndID& record)
{
    std::vector<uint8_t> bytes (VeltrinoxData::ampNameAndIdSize);
    VeltrinoxData::encodeAmpNameAndId (record, bytes.data());
    return writeTransfer (SegmentType::AmpNameAndID, slot, bytes);
}

// Fixed-size records are decoded from a full-size buffer: bytes the unit did
// not send are zero, never beyond the buffer.
static Result readFixed (VeltrinoxProtocol& protocol, SegmentType type, int slot, std::vector<uint8_t>& bytes)
{
    bytes.assign (segmentReadCapacity (type), 0);
    size_t received = 0;
    // received is ignored; the decoders always read the full zero-filled buffer.
    return protocol.readTransfer (type, slot, bytes.data(), bytes.size(), received);
}

Result VeltrinoxProtocol::readAmpNameAndID (int slot, VeltrinoxData::AmpNameAndID& record)
{
    std::vector<uint8_t> bytes;
    const Result read = readFixed (*this, SegmentType::AmpNameAndID, slot, bytes);
    // The record is decoded only on success and left as it was on failure.
    if (read.ok)
        VeltrinoxData::decodeAmpNameAndId (bytes.data(), record);
    return read;
}

Result VeltrinoxProtocol::writeAmpData (int slot, const VeltrinoxData::AmpData& data)
{
    std::vector<uint8_t> bytes (VeltrinoxData::ampDataSize);
    const Result encoded = VeltrinoxData::encodeAmpData (data, bytes.data());
    return encoded.failed() ? encoded : writeTransfer (SegmentType::AmpData, slot, bytes);
}

Result VeltrinoxProtocol::readAmpData (int slot, VeltrinoxData::AmpData& data)
{
    std::vector<uint8_t> bytes;
    const Result read = readFixed (*this, SegmentType::AmpData, slot, bytes);
    return read.failed() ? read : VeltrinoxData::decodeAmpData (bytes.data(), data);
}

Result VeltrinoxProtocol::writeFinishingFilter (int slot, const VeltrinoxData::FilterSamples& samples)
{
    std::vector<uint8_t> bytes (VeltrinoxData::finishingFilterSize);
    VeltrinoxData::encodeSamples (samples.data(), samples.size(), bytes.data());
    return writeTransfer (SegmentType::FinishingFilter, slot, bytes);
}

Result VeltrinoxProtocol::readFinishingFilter (int slot, VeltrinoxData::FilterSamples& samples)
{
    std::vector<uint8_t> bytes;
    const Result read = readFixed (*this, SegmentType::FinishingFilter, slot, bytes);
    if (read.ok)
        VeltrinoxData::decodeSamples (bytes.data(), samples.size(), samples.data());
    return read;
}

Result VeltrinoxProtocol::writeCabName (int slot, const std::string& name)
{
    std::vector<uint8_t> bytes (VeltrinoxData::cabNameSize);
    VeltrinoxData::encodeCabName (name, bytes.data());
    return writeTransfer (SegmentType::CabName, slot, bytes);
}

Result VeltrinoxProtocol::readCabName (int slot, std::string& name)
{
    std::vector<uint8_t> bytes;
    const Result read = readFixed (*this, SegmentType::CabName, slot, bytes);
    if (read.ok)
        name = VeltrinoxData::decodeCabName (bytes.data());
    return read;
}

Result VeltrinoxProtocol::writeCabData (int slot, const VeltrinoxData::CabSamples& samples)
{
    std::vector<uint8_t> bytes (VeltrinoxData::cabDataSize);
    VeltrinoxData::encodeSamples (samples.data(), samples.size(), bytes.data());
    return writeTransfer (SegmentType::CabData, slot, bytes);
}

Result VeltrinoxProtocol::readCabData (int slot, VeltrinoxData::CabSamples& samples)
{
    std::vector<uint8_t> bytes;
    const Result read = readFixed (*this, SegmentType::CabData, slot, bytes);
    if (read.ok)
        VeltrinoxData::decodeSamples (bytes.data(), samples.size(), samples.data());
    return read;
}

Result VeltrinoxProtocol::updateFirmware (const uint8_t* image, size_t size, const std::function<void (double)>& progress)
{
    std::lock_guard<std::mutex> transaction (_transactionLock);
    uint8_t r[replyBufferSize] {};

    // The start payload is a zero byte followed by the four guard bytes from the options.
    uint8_t start[5] { 0x00, _options.firmwareGuard[0], _options.firmwareGuard[1], _options.firmwareGuard[2], _options.firmwareGuard[3] };
    Result result = sendRequest (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK },
                                 [&] { return sendPacket (PacketCode::FIRMWARE_START, start, sizeof (start)); });
    if (result.failed())
    {
        markError();
        return result;
    }
    if (r[0] == PacketCode::NACK)
        return VELTRINOX_FAIL ("Got NACK for firmware start");

    size_t sentBytes = 0;
    // The do-while sends at least one FIRMWARE_DATA packet, so an empty image sends one empty
    // packet and reports progress 1.0. No end packet follows the last chunk.
    do
    {
        const Sender step = [&]() -> Result
        {
            const int n = (int) std::min<size_t> (size - sentBytes, maxPayloadSize);
            const Result sent = sendPacket (PacketCode::FIRMWARE_DATA, n > 0 ? image + sentBytes : nullptr, n);
            if (sent.ok)
            {
                sentBytes += (size_t) n;
                if (progress)
                    progress (size > 0 ? (double) sentBytes / (double) size : 1.0);
            }
            return sent;
        };

        result = sendRequest (r, sizeof (r), { PacketCode::ACK, PacketCode::NACK }, step);
        if (result.failed())
        {
            markError();
            return result;
        }
        if (r[0] == PacketCode::NACK)
        {
            markError();
            return VELTRINOX_FAIL ("Got NACK during write transfer");
        }
    } while (sentBytes < size);

    return Result::success;
}

} // namespace Veltrinox
