#pragma once

#include "Catalogue/UnitPlaces.h"
#include "Protocol/IUSBHIDDevice.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxTypes.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace KarvellMk2
{

// A simulated Karvell Mk2 behind the HID device seam: reports in through
// `write` (report id 0, then the packet: length + 1 bytes), 64-byte reports
// out through `read`. It keeps the unit's records as raw byte images, answers
// every request, transfer and firmware stream, checks what it receives (NACKs
// and records a violation when something is off), and can be told to misbehave.
//
// Thread-safe: `write` runs on the sender's thread, `read` on the packet
// I/O's reader thread, everything else on any thread. `read` blocks on a
// condition variable until a report is due, the time-out passes, or the unit
// is unplugged or closed.
class VirtualUnit final : public Veltrinox::IUSBHIDDevice
{
public:
    // Every preset record kind (preset block, amp, filter, cabinet) is kept at
    // each place: the edit buffer and stored presets 1-7. The user amp and
    // cabinet slots are places 4-6.
    static constexpr int placeCount = RecordIndex::count;

    struct Identity
    {
        uint16_t vendorId = 0x04D8;
        uint16_t productId = 0x003F;
        std::array<uint8_t, 3> systemVersion { 1, 2, 0 };
        std::array<uint8_t, 3> dspVersion { 1, 4, 0 };
        int typeByte = 1;                  // payload byte 7 of the version reply; -1 leaves it out
        Veltrinox::FirmwareGuard firmwareGuard = Veltrinox::defaultFirmwareGuard;
    };

    // What the unit does to one packet it receives (see injectFault).
    enum class Fault
    {
        Nack,           // answers NACK instead of its normal reply (and drops any transfer)
        Silence,        // swallows the packet: no reply
        Unplug,         // accepts the packet, then drops off the bus: reads and writes fail
        ShortReply,     // replies with a 1-byte report
        LengthMismatch, // replies with a report shorter than its packet's L + 2
        FailWrite       // the write itself fails (returns -1); the unit stays on the bus
    };

    VirtualUnit() : VirtualUnit (Identity()) {}
    explicit VirtualUnit (const Identity& identity);
    ~VirtualUnit() override;

    VirtualUnit (const VirtualUnit&) = delete;
    VirtualUnit& operator= (const VirtualUnit&) = delete;

    // --- IUSBHIDDevice ------------------------------------------------------
    int read (unsigned char* buffer, int length, int timeoutMs) override;
    int write (const unsigned char* data, int length) override;
    void close() override;
    uint16_t getVendorId() const override;
    uint16_t getProductId() const override;

    // --- Records ---------------------------------------------------------------
    // Whether the unit keeps a record of this type at this index (globals: 0;
    // every other kind: places 0-7).
    static bool hasRecord (Veltrinox::SegmentType type, int index);

    // The record's bytes as the unit would serve them; empty for no record.
    std::vector<uint8_t> getRecord (Veltrinox::SegmentType type, int index) const;

    // Replaces a record's image. Any size is served back as it is (to test
    // short or oversized reads); false when there is no such record.
    bool setRecord (Veltrinox::SegmentType type, int index, std::vector<uint8_t> bytes);

    // The default image of a record: zero-filled, parameter blocks empty
    // (every slot identifier 0xFFFFFFFF, value 0).
    static std::vector<uint8_t> defaultRecord (Veltrinox::SegmentType type);

    // --- Identity and live state -------------------------------------------------
    void setVersions (std::array<uint8_t, 3> system, std::array<uint8_t, 3> dsp);
    void setTypeByte (int typeByte); // -1: the version reply carries no type byte
    int getCurrentProgram() const;
    // A stored preset (1-7) is also what the status report names as loaded,
    // as after a program change: a unit brought back from its store at preset
    // 3 must not report preset 1 (the service would take that for a preset
    // changed on the unit). Program 0 leaves the status as it is.
    void setCurrentProgram (int program);

    // The 12 bytes a STATUS request is answered with.
    void setStatus (const std::array<uint8_t, Veltrinox::statusReportSize>& status);
    std::array<uint8_t, Veltrinox::statusReportSize> getStatus() const;

    // SET_PARAM packets received, in order.
    std::vector<std::pair<uint16_t, float>> getReceivedParameters() const;

    // --- Reports on demand (as if the player used the unit) ----------------------
    // PARAM_CHANGED: identifier, two zero bytes, value; payloadLength 7 cuts it short.
    void sendParameterChanged (uint16_t parameterId, float value, int payloadLength = 8);
    // STATUS with the given 12 bytes (also becomes the current status).
    void sendStatus (const std::array<uint8_t, Veltrinox::statusReportSize>& status);
    // Any packet (code, payload): sent in a 64-byte report like every reply.
    void sendPacket (uint8_t code, const std::vector<uint8_t>& payload);
    // Raw report bytes exactly as `read` should return them (may be short).
    void sendRawReport (const std::vector<uint8_t>& report);

    // The player picks a stored preset on the unit (program 1-7): it is loaded
    // into the edit buffer (record index 0), then the unit sends the selection
    // report (PARAM_CHANGED 4098 with the program) and a status report naming it.
    void playerSelectsPreset (int program);

    // The player turns a knob or flips a setting on the unit: the value goes
    // into the edit buffer (or the globals) as a SET_PARAM would put it, and
    // the unit reports it with PARAM_CHANGED.
    void playerChangesParameter (uint16_t parameterId, float value);

    // The player turns a knob at a known point of the host's conversation:
    // when the next READ_REQUEST or write TRANSFER_END of this record arrives
    // (index -1: any), the unit first applies the value (as for SET_PARAM)
    // and sends its PARAM_CHANGED report, then answers. Once.
    void playerEditsAt (Veltrinox::SegmentType type, int index, uint16_t parameterId, float value);

    // A restart after a firmware stream: once `imageSize` bytes have arrived,
    // the unit acknowledges the last chunk, and leaves the bus as soon as that
    // reply has been read. replug() brings it back.
    void restartAfterFirmware (size_t imageSize, std::array<uint8_t, 3> dspVersionAfter);
    // Back on the bus as a new device (the old connection must be gone):
    // reads and writes work again, versions are those set for the restart.
    void replug();

    // --- Misbehaviour -----------------------------------------------------------
    // While held, program changes are acknowledged but the unit stays on its
    // program (as when its favourite switch keeps overriding the choice).
    void holdProgram (bool hold);
    // NACKs the next READ_REQUEST, or the TRANSFER_END of the next write, of
    // this record (index -1: any index); once.
    void failRecord (Veltrinox::SegmentType type, int index = -1);
    // The fault hits the `packetsFromNow`-th packet received from now on
    // (1: the next one). Several may be scheduled.
    void injectFault (Fault fault, int packetsFromNow = 1);
    void clearFaults();
    // While silent the unit answers nothing (reports on demand still go out).
    void setSilent (bool silent);
    // Drops off the bus now: pending and later reads and writes fail.
    void unplug();
    // The next read fails once, as a transient HID error would; the unit stays
    // on the bus, and writes are taken and answered as before.
    void failNextRead();
    bool isUnplugged() const;
    // Every report becomes readable this long after it was produced.
    void setReplyLatency (std::chrono::microseconds latency);
    // Fills the padding behind each packet (normally zero).
    void setPaddingByte (uint8_t padding);

    // --- Observation -----------------------------------------------------------
    // The packets received (without report id), in order: the last
    // packetLogLimit of them, so a long demo session does not grow without end.
    static constexpr size_t packetLogLimit = 4096;
    std::vector<std::vector<uint8_t>> getReceivedPackets() const;
    // Every packet received since the last clear, including those no longer logged.
    size_t getReceivedPacketCount() const;
    // Waits until at least `count` packets were received in all (since the
    // last clear); false if the time-out passed first.
    bool waitForReceivedPackets (size_t count, std::chrono::milliseconds timeout = std::chrono::seconds (5)) const;
    void clearReceivedPackets();
    // A text for each thing received that a unit would reject.
    std::vector<std::string> getViolations() const;
    // The bytes of the last firmware stream (since its FIRMWARE_START).
    std::vector<uint8_t> getFirmware() const;
    bool firmwareStarted() const;
    // Reports produced and not yet read.
    size_t getPendingReportCount() const;

private:
    using Clock = std::chrono::steady_clock;

    struct Report
    {
        std::vector<uint8_t> bytes;
        Clock::time_point due;
    };

    enum class Mode
    {
        Idle,
        Writing,  // between TRANSFER_START and TRANSFER_END
        Reading,  // serving a segment
        Firmware  // receiving a firmware stream
    };

    struct RecordKey
    {
        Veltrinox::SegmentType type;
        int index;
        bool operator< (const RecordKey& o) const { return type != o.type ? type < o.type : index < o.index; }
    };

    // All of these run with _lock held.
    int receive (const unsigned char* data, int length); // write's body
    void handlePacket (const uint8_t* packet, int length);
    void reply (uint8_t code, const uint8_t* payload = nullptr, int payloadLength = 0);
    void nack (const std::string& violation);
    void queueReport (std::vector<uint8_t> bytes); // the caller wakes the reader
    void queuePacketReport (uint8_t code, const uint8_t* payload, int payloadLength);
    void handleTransferEnd (const uint8_t* payload);
    void serveNextChunk();
    void loadProgram (int program); // stored preset -> edit buffer, status byte 11
    void applyParameter (uint16_t parameterId, float value); // SET_PARAM -> edit buffer or globals
    bool takeRecordFault (Veltrinox::SegmentType type, int index);
    void takePlayerEdit (Veltrinox::SegmentType type, int index); // sends a due playerEditsAt report
    bool takeFault (Fault& fault);

    const uint16_t _vendorId;
    const uint16_t _productId;

    mutable std::mutex _lock; // guards everything below; the unit's only lock, taken alone
    std::condition_variable _reportReady; // woken when a report is queued, or on unplug/close
    mutable std::condition_variable _packetArrived; // woken for every packet written to the unit

    std::array<uint8_t, 3> _systemVersion;
    std::array<uint8_t, 3> _dspVersion;
    int _typeByte;
    Veltrinox::FirmwareGuard _firmwareGuard;
    int _currentProgram = 0;
    std::array<uint8_t, Veltrinox::statusReportSize> _status {};
    std::map<RecordKey, std::vector<uint8_t>> _records;

    std::deque<Report> _reports;
    std::vector<std::pair<int, Fault>> _faults; // packets still to come -> fault
    bool _silent = false;
    bool _unplugged = false;
    bool _closed = false;
    std::chrono::microseconds _latency { 0 };
    uint8_t _padding = 0;

    Mode _mode = Mode::Idle;
    std::vector<uint8_t> _incoming;       // data of the running write transfer
    std::vector<uint8_t> _outgoing;       // data of the running read transfer
    size_t _outgoingSent = 0;
    std::vector<uint8_t> _firmware;
    bool _firmwareStarted = false;
    bool _programHeld = false;
    size_t _restartAfterBytes = 0;        // 0: no restart scheduled
    std::array<uint8_t, 3> _dspVersionAfterRestart {};
    bool _leaveWhenRead = false;          // unplug once every queued report is read
    std::vector<std::pair<Veltrinox::SegmentType, int>> _recordFaults;
    struct PlayerEdit
    {
        Veltrinox::SegmentType type;
        int index;
        uint16_t parameterId;
        float value;
    };
    std::vector<PlayerEdit> _playerEdits;
    bool _failNextRead = false;

    std::deque<std::vector<uint8_t>> _receivedPackets;        // at most packetLogLimit
    size_t _receivedPacketCount = 0;
    std::deque<std::pair<uint16_t, float>> _receivedParameters; // at most packetLogLimit
    std::vector<std::string> _violations;
};

} // namespace KarvellMk2
