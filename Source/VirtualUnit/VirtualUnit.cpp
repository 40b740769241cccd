/*
 * Simulates the unit at the level of raw reports for tests. write takes a host report (report id
 * 0, then a packet of code, payload length L and payload), checks and logs it, and queues reply
 * reports that read hands out once their latency has passed. Records keyed by segment type and
 * index move through chunked read and write transfers, and parameter and program changes produce
 * PARAM_CHANGED and STATUS reports. Test hooks schedule faults, silence, unplugging, firmware
 * restarts and player actions. _lock guards all state; the private helpers run with it held, and
 * _reportReady and _packetArrived wake readers and packet waiters.
 */
#include "VirtualUnit.h"

#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"

#include <algorithm>
#include <cstring>

namespace KarvellMk2
{

using Veltrinox::SegmentType;
namespace Code = Veltrinox::PacketCode;

namespace
{
    // The record types seeded by the constructor and, apart from Globals, copied into the edit
    // buffer by loadProgram.
    constexpr SegmentType allTypes[] { SegmentType::Globals, SegmentType::Preset, SegmentType::AmpNameAndID, SegmentType::AmpData,
                                       SegmentType::FinishingFilter, SegmentType::CabName, SegmentType::CabData };

    // Every encoded reply is padded to this full report size.
    constexpr int reportSize = Veltrinox::maxPacketSize;

    // Little-endian: the bytes 0x34, 0x12 give 0x1234.
    unsigned getU16 (const uint8_t* p) noexcept { return (unsigned) p[0] | ((unsigned) p[1] << 8); }

    // Parameter blocks: 8-byte slots; unused ones are identifier 0xFFFFFFFF, value 0.
    void fillEmptyBlock (std::vector<uint8_t>& bytes, size_t from, size_t to)
    {
        // Only whole slots are marked: the identifier's four bytes become 0xFF while the value
        // bytes keep the vector's zeros, and a trailing part-slot stays zero. Example: from 0 to
        // 20 marks the slots at 0 and 8 and leaves bytes 16 to 19 alone.
        for (size_t slot = from; slot + 8 <= to; slot += 8)
            std::fill (bytes.begin() + (long) slot, bytes.begin() + (long) slot + 4, (uint8_t) 0xFF);
    }

    // The exact payload length each host packet must have; -1: a range (checked apart).
    int expectedPayloadLength (uint8_t code)
    {
        // Any code not listed yields -1; TRANSFER_DATA and FIRMWARE_DATA then get their own checks
        // in handlePacket, and codes it has no case for are refused there.
        switch (code)
        {
            case Code::CONNECT:
            case Code::VERSION_REQUEST:
            case Code::ACK:
            case Code::TRANSFER_START:
            case Code::PROGRAM_REQUEST:
            case Code::STATUS:         return 0;
            case Code::PROGRAM_CHANGE: return 1;
            case Code::FIRMWARE_START:
            case Code::READ_REQUEST:   return 5;
            case Code::TRANSFER_END:   return 7;
            case Code::SET_PARAM:      return 8;
            default:                   return -1;
        }
    }
} // namespace

VirtualUnit::VirtualUnit (const Identity& identity)
    : _vendorId (identity.vendorId),
      _productId (identity.productId),
      _systemVersion (identity.systemVersion),
      _dspVersion (identity.dspVersion),
      _typeByte (identity.typeByte),
      _firmwareGuard (identity.firmwareGuard)
{
    // Every place that hasRecord accepts starts with its type's default record; READ_REQUEST,
    // TRANSFER_END and setRecord refuse keys not seeded here.
    for (auto type : allTypes)
        for (int index = 0; index < placeCount; ++index)
            if (hasRecord (type, index))
                _records[{ type, index }] = defaultRecord (type);
}

VirtualUnit::~VirtualUnit() = default;

//==============================================================================
int VirtualUnit::read (unsigned char* buffer, int length, int timeoutMs)
{
    // The lock is held across the whole loop; the condition-variable waits release it while
    // sleeping.
    std::unique_lock<std::mutex> lock (_lock);
    // A negative timeout puts the deadline at now, but the deadline is then never compared: it
    // means wait without limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds (std::max (timeoutMs, 0));

    for (;;)
    {
        // Checked on every wake-up, so unplug and close end a blocked read with -1.
        if (_unplugged || _closed)
            return -1;
        // A one-shot failure from failNextRead, taken before any due report.
        if (_failNextRead)
        {
            _failNextRead = false;
            return -1;
        }

        const auto now = Clock::now();
        // Only the front report is examined, so reports leave in queue order.
        if (! _reports.empty() && _reports.front().due <= now)
            break;

        // A timeout of 0 polls: it returns 0 at once when nothing is due.
        if (timeoutMs >= 0 && now >= deadline)
            return 0;

        // Sleeps until the next report is due, the time-out, or a wake-up.
        auto until = timeoutMs >= 0 ? deadline : Clock::time_point::max();
        if (! _reports.empty())
            until = std::min (until, _reports.front().due);

        // With no deadline and no pending report, only a notify can end the wait.
        if (until == Clock::time_point::max())
            _reportReady.wait (lock);
        else
            _reportReady.wait_until (lock, until);
    }

    const Report report = std::move (_reports.front());
    _reports.pop_front();
    // Set once a firmware image is complete: the queue drains first, and the read that empties it
    // is the last that succeeds.
    if (_leaveWhenRead && _reports.empty())
    {
        _leaveWhenRead = false;
        _unplugged = true; // this report still goes out; the next read fails
    }
    // A buffer shorter than the report gets its first length bytes; the rest of that report is
    // lost.
    const int count = std::min (length, (int) report.bytes.size());
    if (count > 0)
        std::memcpy (buffer, report.bytes.data(), (size_t) count);
    return count;
}

int VirtualUnit::write (const unsigned char* data, int length)
{
    std::unique_lock<std::mutex> lock (_lock);
    // receive and everything it calls run under the lock.
    const int result = receive (data, length);
    lock.unlock();
    // Woken after unlocking, so the reader does not wake only to wait for our lock.
    _reportReady.notify_all();
    _packetArrived.notify_all();
    return result;
}

int VirtualUnit::receive (const unsigned char* data, int length)
{
    if (_unplugged || _closed)
        return -1;

    // A report without id 0 is logged as a violation, but the write still reports success and
    // nothing is answered.
    if (length < 1 || data[0] != 0)
    {
        _violations.push_back ("report without report id 0");
        return length;
    }

    const uint8_t* packet = data + 1;
    const int packetLength = length - 1;
    // The log keeps the last packetLogLimit packets, while the count keeps rising until
    // clearReceivedPackets.
    _receivedPackets.emplace_back (packet, packet + packetLength);
    if (_receivedPackets.size() > packetLogLimit)
        _receivedPackets.pop_front();
    ++_receivedPacketCount;

    // A scheduled fault for this packet?
    Fault fault {};
    // Faults count this packet even when it is malformed; FailWrite acts before any length check.
    const bool faulted = takeFault (fault);
    if (faulted && fault == Fault::FailWrite)
        return -1;

    if (packetLength < 2)
    {
        nack ("packet shorter than 2 bytes");
        return length;
    }
    // packet[1] is L, the payload length: a packet is code, L and L payload bytes, so L = 8 needs
    // 10 bytes, 11 with the report id.
    if (packetLength != packet[1] + 2)
    {
        nack ("packet length " + std::to_string (packetLength) + " != L + 2 = " + std::to_string (packet[1] + 2));
        return length;
    }

    // A well-formed packet with a fault due is not handled normally: the fault's action replaces
    // the handling.
    if (faulted)
    {
        switch (fault)
        {
            case Fault::Nack:
                _mode = Mode::Idle;
                reply (Code::NACK);
                return length;
            case Fault::Silence:
                return length;
            case Fault::Unplug:
                _unplugged = true;
                _reports.clear();
                return length; // this write made it; everything after fails
            // ShortReply sends a one-byte report, not padded to reportSize; LengthMismatch sends a
            // header claiming 20 payload bytes with only two present.
            case Fault::ShortReply:
                queueReport ({ Code::ACK });
                return length;
            case Fault::LengthMismatch:
                queueReport ({ Code::ACK, 20, 0, 0 });
                return length;
            case Fault::FailWrite:
                break;
        }
    }

    // Silent mode logs and counts packets but answers none.
    if (! _silent)
        handlePacket (packet, packetLength);
    return length;
}

void VirtualUnit::close()
{
    std::lock_guard<std::mutex> hold (_lock);
    _closed = true;
    // Wakes a blocked read so that it returns -1.
    _reportReady.notify_all();
}

uint16_t VirtualUnit::getVendorId() const { return _vendorId; }
uint16_t VirtualUnit::getProductId() const { return _productId; }

//==============================================================================
bool VirtualUnit::takeFault (Fault& fault)
{
    bool hit = false;
    for (auto it = _faults.begin(); it != _faults.end();)
    {
        // Every scheduled fault moves one packet closer; injectFault (Nack, 3) fires on the third
        // packet after it was scheduled.
        if (--it->first == 0 && ! hit)
        {
            fault = it->second;
            hit = true;
            it = _faults.erase (it);
            continue;
        }
        ++it;
    }
    // Faults scheduled for the same packet: the first wins, the others are dropped.
    _faults.erase (std::remove_if (_faults.begin(), _faults.end(), [] (const std::pair<int, Fault>& f) { return f.first <= 0; }), _faults.end());
    return hit;
}

void VirtualUnit::queueReport (std::vector<uint8_t> bytes)
{
    // Due after the current reply latency, measured from the moment it is queued.
    _reports.push_back ({ std::move (bytes), Clock::now() + _latency });
}

void VirtualUnit::queuePacketReport (uint8_t code, const uint8_t* payload, int payloadLength)
{
    // The report starts filled with the padding byte, so whatever encodePacket does not write
    // keeps _padding.
    std::vector<uint8_t> report ((size_t) reportSize, _padding);
    Veltrinox::encodePacket (code, payload, payloadLength, report.data());
    queueReport (std::move (report));
}

void VirtualUnit::reply (uint8_t code, const uint8_t* payload, int payloadLength)
{
    // No notify here: write and the send methods wake the reader once they are done.
    queuePacketReport (code, payload, payloadLength);
}

void VirtualUnit::nack (const std::string& violation)
{
    // Any refusal also drops the unit back to Idle, ending a read, write or firmware stream in
    // progress.
    _violations.push_back (violation);
    _mode = Mode::Idle;
    reply (Code::NACK);
}

void VirtualUnit::handlePacket (const uint8_t* packet, int length)
{
    const uint8_t code = packet[0];
    const int payloadLength = packet[1];
    const uint8_t* payload = packet + 2;
    (void) length;

    // A wrong length is refused before the code's own handling runs.
    const int expected = expectedPayloadLength (code);
    if (expected >= 0 && payloadLength != expected)
        return nack ("payload length " + std::to_string (payloadLength) + " for code " + std::to_string (code)
                     + ", expected " + std::to_string (expected));

    // A firmware stream ends with the first packet that is not part of it.
    if (_mode == Mode::Firmware && code != Code::FIRMWARE_DATA)
        _mode = Mode::Idle;

    switch (code)
    {
        case Code::CONNECT:
            return reply (Code::ACK);

        case Code::VERSION_REQUEST:
        {
            // The reply echoes VERSION_REQUEST, then the three system and three DSP version bytes,
            // and the type byte only when _typeByte is not negative: 8 or 7 payload bytes.
            uint8_t p[8] { Code::VERSION_REQUEST, _systemVersion[0], _systemVersion[1], _systemVersion[2],
                           _dspVersion[0], _dspVersion[1], _dspVersion[2], (uint8_t) _typeByte };
            return reply (Code::ACK, p, _typeByte >= 0 ? 8 : 7);
        }

        case Code::PROGRAM_REQUEST:
        {
            const uint8_t p = (uint8_t) _currentProgram;
            return reply (Code::PROGRAM_REPLY, &p, 1);
        }

        case Code::PROGRAM_CHANGE:
            if (payload[0] >= placeCount) // 0 is taken, as the unit does, and changes nothing
                return nack ("program " + std::to_string (payload[0]) + " out of range");
            // While holdProgram is set, a valid change is still acknowledged, but the program and
            // the edit buffer stay as they are.
            if (! _programHeld)
            {
                _currentProgram = payload[0];
                loadProgram (_currentProgram);
            }
            return reply (Code::ACK);

        case Code::SET_PARAM:
        {
            // The parameter id is in the first two payload bytes and the float in bytes 4 to 7.
            float value;
            std::memcpy (&value, payload + 4, sizeof (value)); // little-endian host
            _receivedParameters.emplace_back ((uint16_t) getU16 (payload), value);
            if (_receivedParameters.size() > packetLogLimit)
                _receivedParameters.pop_front();
            // Nonzero bytes 2-3 are logged, but the value is still applied.
            if (payload[2] != 0 || payload[3] != 0)
                _violations.push_back ("SET_PARAM bytes 2-3 not zero");
            applyParameter ((uint16_t) getU16 (payload), value);
            return; // no reply: the unit does not confirm
        }

        case Code::STATUS:
            return reply (Code::STATUS, _status.data(), (int) _status.size());

        case Code::TRANSFER_START:
            // A new write discards anything collected from an earlier, unfinished one.
            _mode = Mode::Writing;
            _incoming.clear();
            return reply (Code::ACK);

        case Code::TRANSFER_DATA:
            if (_mode != Mode::Writing)
                return nack ("TRANSFER_DATA outside a write transfer");
            // Each chunk must carry 1 to maxPayloadSize bytes; the chunks together are checked
            // only at TRANSFER_END.
            if (payloadLength == 0 || payloadLength > Veltrinox::maxPayloadSize)
                return nack ("TRANSFER_DATA of " + std::to_string (payloadLength) + " bytes");
            _incoming.insert (_incoming.end(), payload, payload + payloadLength);
            return reply (Code::ACK);

        case Code::TRANSFER_END:
            if (_mode != Mode::Writing)
                return nack ("TRANSFER_END outside a write transfer");
            return handleTransferEnd (payload);

        case Code::READ_REQUEST:
        {
            // Payload: type byte, 16-bit index and 16-bit reserved field, the five bytes checked
            // above.
            const auto type = (SegmentType) payload[0];
            const int index = (int) getU16 (payload + 1);
            if (getU16 (payload + 3) != 0)
                return nack ("READ_REQUEST reserved field not zero");
            auto it = _records.find ({ type, index });
            if (it == _records.end())
                return nack ("READ_REQUEST for unknown record type " + std::to_string (payload[0]) + " index " + std::to_string (index));
            // A pending player edit for this record is applied first, so its PARAM_CHANGED report
            // is queued ahead of TRANSFER_START, and the copy taken below includes it when it
            // changes this record.
            takePlayerEdit (type, index);
            if (takeRecordFault (type, index))
            {
                _mode = Mode::Idle;
                return reply (Code::NACK);
            }
            _mode = Mode::Reading;
            // A copy: changes to the record during the read do not alter what is sent.
            _outgoing = it->second;
            _outgoingSent = 0;
            return reply (Code::TRANSFER_START);
        }

        case Code::ACK:
            // During a read, each host ACK pulls the next chunk.
            if (_mode != Mode::Reading)
                return nack ("ACK outside a read transfer");
            return serveNextChunk();

        case Code::FIRMWARE_START:
            // Payload byte 0 must be zero, and the bytes after it must equal the guard given in
            // the identity.
            if (payload[0] != 0 || ! std::equal (_firmwareGuard.begin(), _firmwareGuard.end(), payload + 1))
                return nack ("FIRMWARE_START without the firmware guard");
            _mode = Mode::Firmware;
            _firmware.clear();
            // _firmwareStarted stays set for the unit's life, even after a later refusal or a
            // replug.
            _firmwareStarted = true;
            return reply (Code::ACK);

        case Code::FIRMWARE_DATA:
            if (_mode != Mode::Firmware)
                return nack ("FIRMWARE_DATA without FIRMWARE_START");
            _firmware.insert (_firmware.end(), payload, payload + payloadLength);
            // Once the received image reaches the size given to restartAfterFirmware, the unit
            // leaves after its queued replies are read, as if restarting.
            if (_restartAfterBytes > 0 && _firmware.size() >= _restartAfterBytes)
            {
                _restartAfterBytes = 0;
                _leaveWhenRead = true;
            }
            return reply (Code::ACK);

        default:
            return nack ("unknown packet code " + std::to_string (code));
    }
}

void VirtualUnit::handleTransferEnd (const uint8_t* payload)
{
    // Payload: type byte, 16-bit index, 16-bit word count and 16-bit checksum, the seven bytes
    // checked above.
    const auto type = (SegmentType) payload[0];
    const int index = (int) getU16 (payload + 1);
    const unsigned words = getU16 (payload + 3);
    const unsigned checksum = getU16 (payload + 5);

    auto it = _records.find ({ type, index });
    if (it == _records.end())
        return nack ("TRANSFER_END for unknown record type " + std::to_string (payload[0]) + " index " + std::to_string (index));
    takePlayerEdit (type, index);
    if (takeRecordFault (type, index))
    {
        _mode = Mode::Idle;
        return reply (Code::NACK);
    }
    // Checked in the order size, word count, checksum; the first failure refuses the write, and
    // the record keeps its old bytes.
    if (_incoming.size() != Veltrinox::segmentWriteSize (type))
        return nack ("write of " + std::to_string (_incoming.size()) + " bytes for type " + std::to_string (payload[0]));
    // The word count is the byte count over four, kept to 16 bits: 2048 bytes give 512.
    if (words != (_incoming.size() / 4 & 0xFFFF))
        return nack ("TRANSFER_END word count " + std::to_string (words) + " for " + std::to_string (_incoming.size()) + " bytes");
    if (checksum != Veltrinox::bsdChecksum (_incoming.data(), _incoming.size()))
        return nack ("TRANSFER_END checksum mismatch");

    it->second = std::move (_incoming);
    // Cleared after the move so that _incoming is certainly empty, a moved-from vector being only
    // in a valid state.
    _incoming.clear();
    _mode = Mode::Idle;
    reply (Code::ACK);
}

void VirtualUnit::serveNextChunk()
{
    // Example: a record of two full chunks plus 10 bytes goes out as maxPayloadSize,
    // maxPayloadSize and 10 bytes on three ACKs; the fourth ACK finds nothing left and gets
    // TRANSFER_END.
    const size_t remaining = _outgoing.size() - _outgoingSent;
    if (remaining == 0)
    {
        _mode = Mode::Idle;
        return reply (Code::TRANSFER_END);
    }
    const int n = (int) std::min<size_t> (remaining, Veltrinox::maxPayloadSize);
    reply (Code::TRANSFER_DATA, _outgoing.data() + _outgoingSent, n);
    _outgoingSent += (size_t) n;
}

//==============================================================================
bool VirtualUnit::hasRecord (SegmentType type, int index)
{
    // Globals exist only at index 0; each other type at every index RecordIndex accepts.
    switch (type)
    {
        case SegmentType::Globals: return index == 0;
        case SegmentType::Preset:
        case SegmentType::AmpNameAndID:
        case SegmentType::AmpData:
        case SegmentType::FinishingFilter:
        case SegmentType::CabName:
        case SegmentType::CabData: return RecordIndex::isValid (index);
    }
    // Reached for values outside the listed types.
    return false;
}

std::vector<uint8_t> VirtualUnit::defaultRecord (SegmentType type)
{
    // Zero-filled to the type's write size, then parameter blocks are marked as holding no
    // parameters.
    std::vector<uint8_t> bytes (Veltrinox::segmentWriteSize (type), 0);
    if (type == SegmentType::Globals || type == SegmentType::Preset)
        fillEmptyBlock (bytes, 0, bytes.size());
    else if (type == SegmentType::AmpData)
        fillEmptyBlock (bytes, 0, 2048); // the amp's parameter block; the circuit texts stay empty
    return bytes;
}

std::vector<uint8_t> VirtualUnit::getRecord (SegmentType type, int index) const
{
    std::lock_guard<std::mutex> hold (_lock);
    auto it = _records.find ({ type, index });
    // An unknown key gives an empty vector.
    return it != _records.end() ? it->second : std::vector<uint8_t>();
}

bool VirtualUnit::setRecord (SegmentType type, int index, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> hold (_lock);
    auto it = _records.find ({ type, index });
    // Only seeded records can be replaced, and the size is not checked, so a test can hand in a
    // shorter record; applyParameter then leaves it alone.
    if (it == _records.end())
        return false;
    it->second = std::move (bytes);
    return true;
}

void VirtualUnit::setVersions (std::array<uint8_t, 3> system, std::array<uint8_t, 3> dsp)
{
    std::lock_guard<std::mutex> hold (_lock);
    _systemVersion = system;
    _dspVersion = dsp;
}

void VirtualUnit::setTypeByte (int typeByte)
{
    std::lock_guard<std::mutex> hold (_lock);
    _typeByte = typeByte;
}

int VirtualUnit::getCurrentProgram() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _currentProgram;
}

void VirtualUnit::setCurrentProgram (int program)
{
    std::lock_guard<std::mutex> hold (_lock);
    _currentProgram = program;
    // The status byte at 11 follows the program only for numbers ProgramNumber accepts;
    // _currentProgram takes any value.
    if (ProgramNumber::isValid (program))
        _status[11] = (uint8_t) program;
}

void VirtualUnit::setStatus (const std::array<uint8_t, Veltrinox::statusReportSize>& status)
{
    std::lock_guard<std::mutex> hold (_lock);
    _status = status;
}

std::array<uint8_t, Veltrinox::statusReportSize> VirtualUnit::getStatus() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _status;
}

std::vector<std::pair<uint16_t, float>> VirtualUnit::getReceivedParameters() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return { _receivedParameters.begin(), _receivedParameters.end() };
}

//==============================================================================
void VirtualUnit::sendParameterChanged (uint16_t parameterId, float value, int payloadLength)
{
    // Payload: 16-bit id little-endian, two zero bytes, then the float's four bytes.
    uint8_t p[8] { (uint8_t) (parameterId & 0xFF), (uint8_t) (parameterId >> 8), 0, 0, 0, 0, 0, 0 };
    std::memcpy (p + 4, &value, sizeof (value));
    std::lock_guard<std::mutex> hold (_lock);
    // Clamping to 0..8 lets a test send a truncated PARAM_CHANGED.
    queuePacketReport (Code::PARAM_CHANGED, p, std::clamp (payloadLength, 0, 8));
    _reportReady.notify_all();
}

void VirtualUnit::sendStatus (const std::array<uint8_t, Veltrinox::statusReportSize>& status)
{
    std::lock_guard<std::mutex> hold (_lock);
    // The sent status also becomes the stored one, so a later STATUS request answers with it.
    _status = status;
    queuePacketReport (Code::STATUS, status.data(), (int) status.size());
    _reportReady.notify_all();
}

void VirtualUnit::sendPacket (uint8_t code, const std::vector<uint8_t>& payload)
{
    std::lock_guard<std::mutex> hold (_lock);
    // Longer payloads are cut to maxPayloadSize.
    queuePacketReport (code, payload.data(), (int) std::min<size_t> (payload.size(), Veltrinox::maxPayloadSize));
    _reportReady.notify_all();
}

void VirtualUnit::sendRawReport (const std::vector<uint8_t>& report)
{
    std::lock_guard<std::mutex> hold (_lock);
    // Queued as given, without encoding or padding.
    queueReport (report);
    _reportReady.notify_all();
}

//==============================================================================
void VirtualUnit::injectFault (Fault fault, int packetsFromNow)
{
    std::lock_guard<std::mutex> hold (_lock);
    // Counts below 1 become 1: the fault hits the next packet.
    _faults.emplace_back (std::max (packetsFromNow, 1), fault);
}

void VirtualUnit::clearFaults()
{
    std::lock_guard<std::mutex> hold (_lock);
    _faults.clear();
}

void VirtualUnit::setSilent (bool silent)
{
    std::lock_guard<std::mutex> hold (_lock);
    _silent = silent;
}

void VirtualUnit::unplug()
{
    std::lock_guard<std::mutex> hold (_lock);
    _unplugged = true;
    // Pending replies are dropped, and a blocked read is woken to fail.
    _reports.clear();
    _reportReady.notify_all();
}

bool VirtualUnit::isUnplugged() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _unplugged;
}

void VirtualUnit::setReplyLatency (std::chrono::microseconds latency)
{
    std::lock_guard<std::mutex> hold (_lock);
    _latency = latency;
}

void VirtualUnit::setPaddingByte (uint8_t padding)
{
    std::lock_guard<std::mutex> hold (_lock);
    _padding = padding;
}

std::vector<std::vector<uint8_t>> VirtualUnit::getReceivedPackets() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return { _receivedPackets.begin(), _receivedPackets.end() };
}

size_t VirtualUnit::getReceivedPacketCount() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _receivedPacketCount;
}

bool VirtualUnit::waitForReceivedPackets (size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock (_lock);
    // Counts packets with report id 0 since the last clear, whether handled or not; returns false
    // if the count is not reached within the timeout.
    return _packetArrived.wait_for (lock, timeout, [&] { return _receivedPacketCount >= count; });
}

void VirtualUnit::clearReceivedPackets()
{
    std::lock_guard<std::mutex> hold (_lock);
    _receivedPackets.clear();
    // The count restarts here, so later waits count from zero.
    _receivedPacketCount = 0;
    _receivedParameters.clear();
}

std::vector<std::string> VirtualUnit::getViolations() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _violations;
}

std::vector<uint8_t> VirtualUnit::getFirmware() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _firmware;
}

bool VirtualUnit::firmwareStarted() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _firmwareStarted;
}

size_t VirtualUnit::getPendingReportCount() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _reports.size();
}

//==============================================================================
void VirtualUnit::loadProgram (int program)
{
    // Numbers ProgramNumber rejects change nothing.
    const auto number = ProgramNumber::from (program);
    if (! number)
        return;
    const int place = placeOf (*number).value();
    // Every non-Globals record at the program's place is copied over the edit buffer's record of
    // that type.
    for (auto type : allTypes)
        if (type != SegmentType::Globals)
            _records[{ type, editBuffer.value() }] = _records[{ type, place }];
    _status[11] = (uint8_t) program;
}

void VirtualUnit::applyParameter (uint16_t parameterId, float value)
{
    // Built once on first use (thread-safe), read-only afterwards.
    static const KarvellMk2ParamMap catalogue;
    const ParameterInfo* info = catalogue.findParameter (parameterId);
    // Only a catalogue entry whose uid matches the id exactly is applied; unknown and status
    // parameters are dropped.
    if (info == nullptr || info->uid != parameterId || info->scope == ParameterScope::Status)
        return; // a real unit has nowhere to keep these either

    // Like the unit: a preset parameter changes the edit buffer (preset 0), a
    // global setting the globals; neither is stored anywhere else.
    auto& record = _records[{ info->scope == ParameterScope::Globals ? SegmentType::Globals : SegmentType::Preset, 0 }];
    namespace Data = Veltrinox::VeltrinoxData;
    // The record is unpacked, given the new value under the parameter's key, and packed back only
    // if the possibly enlarged block still fits the record's slots.
    const size_t capacity = record.size() / Data::parameterSlotSize;
    Data::ParameterBlock block;
    Data::unpackParameterBlock (record.data(), record.size(), block);
    block[(uint32_t) info->valueKey] = value;
    if (block.size() > capacity)
        return; // a record shrunk by a test has no room: leave it as it is
    Data::packParameterBlock (block, capacity, record.data()); // fits: checked above
}

bool VirtualUnit::takeRecordFault (SegmentType type, int index)
{
    for (auto it = _recordFaults.begin(); it != _recordFaults.end(); ++it)
    {
        // A fault with a negative index matches any index of its type; the first match fires once
        // and is removed.
        if (it->first == type && (it->second < 0 || it->second == index))
        {
            _recordFaults.erase (it);
            return true;
        }
    }
    return false;
}

void VirtualUnit::playerSelectsPreset (int program)
{
    std::lock_guard<std::mutex> hold (_lock);
    // Program numbers ProgramNumber rejects are ignored entirely, with no reports.
    if (! ProgramNumber::isValid (program))
        return;
    _currentProgram = program;
    loadProgram (program);
    const float value = (float) program;
    uint8_t p[8] { 0x02, 0x10, 0, 0 }; // 4098, little-endian
    std::memcpy (p + 4, &value, sizeof (value));
    // A PARAM_CHANGED carrying the program number as its value goes out first, then a STATUS
    // report with the status loadProgram updated.
    queuePacketReport (Code::PARAM_CHANGED, p, 8);
    queuePacketReport (Code::STATUS, _status.data(), (int) _status.size());
    _reportReady.notify_all();
}

void VirtualUnit::playerChangesParameter (uint16_t parameterId, float value)
{
    // The payload is built before taking the lock, since it touches no shared state.
    uint8_t p[8] { (uint8_t) (parameterId & 0xFF), (uint8_t) (parameterId >> 8), 0, 0, 0, 0, 0, 0 };
    std::memcpy (p + 4, &value, sizeof (value));
    std::lock_guard<std::mutex> hold (_lock);
    // Applied before the report is queued, so a host that reads the record after seeing the report
    // finds the new value.
    applyParameter (parameterId, value);
    queuePacketReport (Code::PARAM_CHANGED, p, 8);
    _reportReady.notify_all();
}

void VirtualUnit::restartAfterFirmware (size_t imageSize, std::array<uint8_t, 3> dspVersionAfter)
{
    std::lock_guard<std::mutex> hold (_lock);
    // At least one byte, so a size of 0 still arms the restart, which tests for a count above
    // zero.
    _restartAfterBytes = std::max<size_t> (imageSize, 1);
    _dspVersionAfterRestart = dspVersionAfter;
}

void VirtualUnit::replug()
{
    std::lock_guard<std::mutex> hold (_lock);
    // Reconnecting clears unplug, close and a pending leave, drops queued reports and ends any
    // transfer; records, faults and logs are kept.
    _unplugged = false;
    _closed = false;
    _leaveWhenRead = false;
    _reports.clear();
    _mode = Mode::Idle;
    // A DSP version given to restartAfterFirmware, unless all zeros, replaces the reported one
    // after the restart.
    if (_dspVersionAfterRestart != std::array<uint8_t, 3> {})
        _dspVersion = _dspVersionAfterRestart;
}

void VirtualUnit::holdProgram (bool held)
{
    std::lock_guard<std::mutex> hold (_lock);
    // While held, PROGRAM_CHANGE is acknowledged without effect; playerSelectsPreset is not
    // affected.
    _programHeld = held;
}

void VirtualUnit::playerEditsAt (SegmentType type, int index, uint16_t parameterId, float value)
{
    std::lock_guard<std::mutex> hold (_lock);
    // Waits until the host reads or writes a matching record; a negative index matches any index
    // of the type.
    _playerEdits.push_back ({ type, index, parameterId, value });
}

void VirtualUnit::takePlayerEdit (SegmentType type, int index)
{
    // Only the first matching edit is taken per request; the others wait for later ones.
    for (auto it = _playerEdits.begin(); it != _playerEdits.end(); ++it)
    {
        if (it->type == type && (it->index < 0 || it->index == index))
        {
            const PlayerEdit edit = *it;
            _playerEdits.erase (it);
            applyParameter (edit.parameterId, edit.value);
            uint8_t p[8] { (uint8_t) (edit.parameterId & 0xFF), (uint8_t) (edit.parameterId >> 8), 0, 0, 0, 0, 0, 0 };
            std::memcpy (p + 4, &edit.value, sizeof (edit.value));
            queuePacketReport (Code::PARAM_CHANGED, p, 8);
            return;
        }
    }
}

void VirtualUnit::failNextRead()
{
    std::lock_guard<std::mutex> hold (_lock);
    // The notify wakes a blocked read so it fails at once instead of after its wait.
    _failNextRead = true;
    _reportReady.notify_all();
}

void VirtualUnit::failRecord (SegmentType type, int index)
{
    std::lock_guard<std::mutex> hold (_lock);
    // The next READ_REQUEST or TRANSFER_END for this record is answered with NACK; a negative
    // index matches any index of the type.
    _recordFaults.emplace_back (type, index);
}

} // namespace KarvellMk2
