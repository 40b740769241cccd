/*
 * Exercises the host protocol against a simulated unit: each DeviceLink joins a protocol object to
 * a VirtualUnit, so packets the protocol sends are checked, answered and recorded by the unit, and
 * takePackets returns what was sent. Write, read and firmware tests check exact packet sequences:
 * 62-byte chunks framed by start and end packets. They also check that stored records match and
 * that the unit logged no violations. Fault tables inject a NACK, silence, a failed write, an
 * unplug or a bad reply at one numbered packet, then check the error text, the connection state,
 * how many packets the unit received and that stored data is unchanged.
 */
#include "DeviceLinkFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

using namespace Veltrinox;
using KarvellMk2::VirtualUnit;
using Fault = VirtualUnit::Fault;

namespace
{
    // Turns a Result into one comparable string: "ok" on success, otherwise its message, so a
    // single EXPECT_EQ checks both outcome and error text.
    std::string text (const Result& r) { return r.ok ? "ok" : r.messageOrEmpty(); }

    // Builds the TRANSFER_END packet with every multi-byte field little-endian: type byte, index
    // low/high, word count low/high, checksum low/high; for index 3 and 17 words the payload
    // starts {type, 3, 0, 17, 0, ...}.
    Bytes transferEnd (SegmentType type, int index, unsigned words, unsigned checksum)
    {
        return packet (PacketCode::TRANSFER_END, { (uint8_t) type, (uint8_t) index, (uint8_t) (index >> 8), (uint8_t) words,
                                                   (uint8_t) (words >> 8), (uint8_t) checksum, (uint8_t) (checksum >> 8) });
    }

    // One row of a fault-injection table shared by the write, read and firmware tests.
    struct FaultCase
    {
        const char* name;
        Fault fault;
        // Counts packets the unit receives from the host, so after the failure
        // getReceivedPacketCount must equal it.
        int step; // 1: the operation's first packet
        const char* expected;
        // Only a refusal of the very first packet of a write or firmware update leaves Connected;
        // every other failure in these tables leaves Error.
        ConnectionState stateAfter;
    };
} // namespace

//==============================================================================
TEST (ProtocolWrites, SixtyEightBytesByteForByte)
{
    DeviceLink link;
    const Bytes data = patternBytes (68);
    ASSERT_TRUE (link.protocol.writeTransfer (SegmentType::AmpNameAndID, 3, data).ok);

    const auto sent = link.takePackets();
    // 68 bytes split into a 62-byte chunk and a 6-byte chunk; the end packet reports 68 / 4 = 17
    // words and the checksum over all 68 bytes.
    ASSERT_EQ (sent.size(), 4u);
    EXPECT_EQ (sent[0], packet (PacketCode::TRANSFER_START));
    EXPECT_EQ (sent[1], packet (PacketCode::TRANSFER_DATA, Bytes (data.begin(), data.begin() + 62)));
    EXPECT_EQ (sent[2], packet (PacketCode::TRANSFER_DATA, Bytes (data.begin() + 62, data.end())));
    EXPECT_EQ (sent[3], transferEnd (SegmentType::AmpNameAndID, 3, 17, bsdChecksum (data.data(), data.size())));

    // The unit stores the record only after a valid end packet.
    EXPECT_EQ (link.unit.getRecord (SegmentType::AmpNameAndID, 3), data);
    EXPECT_TRUE (link.unit.getViolations().empty());
}

TEST (ProtocolWrites, EveryRecordKindIsStoredAndServedBack)
{
    DeviceLink link;
    const SegmentType types[] { SegmentType::Globals, SegmentType::Preset, SegmentType::AmpNameAndID, SegmentType::AmpData,
                                SegmentType::FinishingFilter, SegmentType::CabName, SegmentType::CabData };
    uint8_t seed = 1;
    for (auto type : types)
    {
        // Globals have a single place, 0; the other indices are simply valid places for their
        // type.
        const int index = type == SegmentType::Globals ? 0 : (type == SegmentType::Preset ? 7 : 6);
        // Each record gets its full write size and a different pattern seed, so a record returned
        // from another type's store would not compare equal.
        const Bytes data = patternBytes (segmentWriteSize (type), seed++);
        ASSERT_TRUE (link.protocol.writeTransfer (type, index, data).ok) << (int) type;
        EXPECT_EQ (link.unit.getRecord (type, index), data) << (int) type;

        Bytes back;
        // Reads the same record back through the read path, so one loop checks both directions for
        // every type.
        ASSERT_TRUE (link.protocol.readSegment (type, index, back).ok) << (int) type;
        EXPECT_EQ (back, data) << (int) type;
    }
    // 8192 bytes: start, 132 chunks of 62 and one of 8, end; each read adds request, chunks and end.
    EXPECT_TRUE (link.unit.getViolations().empty());
}

TEST (ProtocolWrites, EmptyWriteSendsStartAndEndOnly)
{
    DeviceLink link;
    // The unit refuses a globals record of 0 bytes, but the packets are what the host must send.
    EXPECT_EQ (text (link.protocol.writeTransfer (SegmentType::Globals, 0, nullptr, 0)), "Got NACK during write transfer");
    // With no data there are no TRANSFER_DATA packets, and the end carries zero words and a zero
    // checksum.
    EXPECT_EQ (link.takePackets(), (std::vector<Bytes> { packet (PacketCode::TRANSFER_START), transferEnd (SegmentType::Globals, 0, 0, 0) }));
    // The unit's refusal of the empty globals record counts as its single violation.
    EXPECT_EQ (link.unit.getViolations().size(), 1u);
}

TEST (ProtocolWrites, FailureAtEachStep)
{
    // For a 68-byte write the steps are 1 start, 2 first chunk, 3 last chunk, 4 end. Write
    // failures report the unformatted "%d" text because the Result keeps the format string.
    const FaultCase cases[] {
        { "NACK at start", Fault::Nack, 1, "Got NACK waiting for TRANSFER_START", Connected },
        { "NACK at first data", Fault::Nack, 2, "Got NACK during write transfer", Error },
        { "NACK at last data", Fault::Nack, 3, "Got NACK during write transfer", Error },
        { "NACK at end", Fault::Nack, 4, "Got NACK during write transfer", Error },
        { "silent at start", Fault::Silence, 1, "Timeout", Error },
        { "silent at data", Fault::Silence, 2, "Timeout", Error },
        { "silent at end", Fault::Silence, 4, "Timeout", Error },
        { "write fails at start", Fault::FailWrite, 1, "hid_write failed with %d", Error },
        { "write fails at data", Fault::FailWrite, 3, "hid_write failed with %d", Error },
        { "unplugged at data", Fault::Unplug, 2, "Disconnect/error while waiting", Error },
        { "short reply at end", Fault::ShortReply, 4, "Disconnect/error while waiting", Error },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        // A fresh link per case, so injected faults, packet counts and records don't carry over
        // between rows.
        DeviceLink link;
        // Captured before the failed write so the check below can prove nothing partial was
        // stored.
        const Bytes before = link.unit.getRecord (SegmentType::AmpNameAndID, 1);
        link.unit.injectFault (c.fault, c.step);
        EXPECT_EQ (text (link.protocol.writeTransfer (SegmentType::AmpNameAndID, 1, patternBytes (68))), c.expected) << c.name;
        EXPECT_EQ (link.protocol.getState(), c.stateAfter) << c.name;
        EXPECT_EQ (link.unit.getReceivedPacketCount(), (size_t) c.step) << c.name; // nothing after the failed step
        EXPECT_EQ (link.unit.getRecord (SegmentType::AmpNameAndID, 1), before) << c.name; // partial data discarded
    }
}

// The unit checks what it is sent; the protocol never sends these itself.
TEST (VirtualUnitChecks, RefusesBadTransferEnds)
{
    // Each case breaks one field of an otherwise valid end: 16 words instead of 17, a checksum
    // with its low bit flipped, place 8, or a type whose record size isn't 68 bytes.
    struct Case { const char* name; unsigned words; bool badChecksum; SegmentType type; int index; } cases[] {
        { "word count", 16, false, SegmentType::AmpNameAndID, 0 },
        { "checksum", 17, true, SegmentType::AmpNameAndID, 0 },
        { "index out of range", 17, false, SegmentType::AmpNameAndID, 8 }, // places are 0-7
        { "size of another type", 17, false, SegmentType::CabName, 0 },
    };
    for (const auto& c : cases)
    {
        DeviceLink link;
        const Bytes data = patternBytes (68);
        uint16_t checksum = bsdChecksum (data.data(), data.size());
        if (c.badChecksum)
            checksum ^= 1;

        uint8_t reply[64];
        // Sends a raw packet, code in byte 0, payload length in byte 1 and payload from byte 2,
        // bypassing writeTransfer, and waits for ACK or NACK. Because a NACK is an accepted reply,
        // .ok stays true and the verdict is read from reply[0].
        auto step = [&] (Bytes p) {
            return link.protocol.sendRequest (reply, sizeof (reply), { PacketCode::ACK, PacketCode::NACK },
                                              [&] { return link.protocol.sendPacket (p[0], p.data() + 2, p[1]); });
        };
        // The first three steps must be accepted so that only the end packet is judged.
        ASSERT_TRUE (step (packet (PacketCode::TRANSFER_START)).ok);
        ASSERT_TRUE (step (packet (PacketCode::TRANSFER_DATA, Bytes (data.begin(), data.begin() + 62))).ok);
        ASSERT_TRUE (step (packet (PacketCode::TRANSFER_DATA, Bytes (data.begin() + 62, data.end()))).ok);
        ASSERT_TRUE (step (transferEnd (c.type, c.index, c.words, checksum)).ok);
        EXPECT_EQ (reply[0], PacketCode::NACK) << c.name;
        EXPECT_EQ (link.unit.getViolations().size(), 1u) << c.name;
        // The refused write leaves place 0 holding its default record.
        EXPECT_EQ (link.unit.getRecord (SegmentType::AmpNameAndID, 0), VirtualUnit::defaultRecord (SegmentType::AmpNameAndID)) << c.name;
    }
}

TEST (VirtualUnitChecks, RefusesWrongPayloadLengthsAndStrayPackets)
{
    DeviceLink link;
    uint8_t reply[64];
    // Each packet either has the wrong payload length or is not expected at this point (data
    // without a start, an unsolicited ACK, the unknown code 0x42); the unit must NACK every one.
    const Bytes strays[] { packet (PacketCode::VERSION_REQUEST, { 1 }), packet (PacketCode::TRANSFER_DATA, { 1, 2 }),
                           packet (PacketCode::ACK), packet (PacketCode::READ_REQUEST, { 5, 0, 0 }), packet (0x42) };
    for (const auto& p : strays)
    {
        ASSERT_TRUE (link.protocol.sendRequest (reply, sizeof (reply), { PacketCode::NACK },
                                                [&] { return link.protocol.sendPacket (p[0], p.data() + 2, p[1]); }).ok);
    }
    // Five strays, five recorded violations.
    EXPECT_EQ (link.unit.getViolations().size(), 5u);
}

//==============================================================================
TEST (ProtocolReads, SixtyEightBytesByteForByte)
{
    DeviceLink link;
    const Bytes data = patternBytes (68, 9);
    // 258 % 7 is 6, which appears as the second payload byte of the READ_REQUEST below.
    ASSERT_TRUE (link.unit.setRecord (SegmentType::AmpNameAndID, 258 % 7, data));

    uint8_t destination[68];
    size_t received = 0;
    ASSERT_TRUE (link.protocol.readTransfer (SegmentType::AmpNameAndID, 258 % 7, destination, sizeof (destination), received).ok);
    EXPECT_EQ (received, 68u);
    EXPECT_EQ (Bytes (destination, destination + 68), data);
    // After the request the host sends one ACK for each packet the unit sends: two data chunks and
    // the end, so three ACKs.
    EXPECT_EQ (link.takePackets(), (std::vector<Bytes> { packet (PacketCode::READ_REQUEST, { 5, 6, 0, 0, 0 }), packet (PacketCode::ACK),
                                                        packet (PacketCode::ACK), packet (PacketCode::ACK) }));
}

TEST (ProtocolReads, ReceivedCountAndCapacity)
{
    // A 70-byte record reports all 70 bytes as received even though only 68 fit; an empty record
    // reports 0.
    struct Case { const char* name; size_t served; size_t expectedCount; } cases[] {
        { "more than fits", 70, 70 }, { "nothing", 0, 0 }, { "short", 5, 5 },
    };
    for (const auto& c : cases)
    {
        DeviceLink link;
        const Bytes data = patternBytes (c.served, 3);
        link.unit.setRecord (SegmentType::AmpNameAndID, 0, data);

        // Four guard bytes of 0xAA past the 68-byte capacity detect any overrun.
        uint8_t destination[68 + 4];
        std::fill (std::begin (destination), std::end (destination), 0xAA);
        // Starts at 99 so that a correct count of 0 must actually be written.
        size_t received = 99;
        ASSERT_TRUE (link.protocol.readTransfer (SegmentType::AmpNameAndID, 0, destination, 68, received).ok) << c.name;
        EXPECT_EQ (received, c.expectedCount) << c.name;
        Bytes expected (68, 0); // cleared first, so unsent bytes read as zero
        std::copy_n (data.begin(), std::min<size_t> (68, data.size()), expected.begin());
        EXPECT_EQ (Bytes (destination, destination + 68), expected) << c.name;
        EXPECT_EQ (Bytes (destination + 68, destination + 72), Bytes (4, 0xAA)) << c.name; // never beyond the capacity
    }
}

TEST (ProtocolReads, FailureAtEachStep)
{
    // Read steps count host packets: 1 request, then one ACK each after the first chunk, the
    // second chunk and the end. Unlike writes, a NACK to the request leaves Error.
    const FaultCase cases[] {
        { "NACK at request", Fault::Nack, 1, "Got NACK waiting for TRANSFER_START", Error },
        { "NACK at data", Fault::Nack, 2, "Got unexpected NACK during read transfer", Error },
        { "NACK at end", Fault::Nack, 4, "Got unexpected NACK during read transfer", Error },
        { "silent at request", Fault::Silence, 1, "Timeout", Error },
        { "silent at data", Fault::Silence, 3, "Timeout", Error },
        { "unplugged at data", Fault::Unplug, 2, "Disconnect/error while waiting", Error },
        { "write fails at data", Fault::FailWrite, 2, "hid_write failed with %d", Error },
        { "length mismatch", Fault::LengthMismatch, 3, "Disconnect/error while waiting", Error },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        DeviceLink link;
        link.unit.injectFault (c.fault, c.step);
        Bytes bytes;
        EXPECT_EQ (text (link.protocol.readSegment (SegmentType::AmpNameAndID, 2, bytes)), c.expected) << c.name;
        EXPECT_EQ (link.protocol.getState(), c.stateAfter) << c.name;
        // Once the failure is seen, the host sends nothing further.
        EXPECT_EQ (link.unit.getReceivedPacketCount(), (size_t) c.step) << c.name;
    }
}

TEST (ProtocolReads, UnknownRecordIsRefused)
{
    DeviceLink link;
    Bytes bytes;
    // Place 8 is out of range, so the unit refuses the request itself.
    EXPECT_EQ (text (link.protocol.readSegment (SegmentType::CabData, 8, bytes)), "Got NACK waiting for TRANSFER_START");
    EXPECT_EQ (link.unit.getViolations().size(), 1u);
}

TEST (ProtocolReads, DefaultRecordsHoldEmptyParameterBlocks)
{
    DeviceLink link;
    Bytes globals;
    ASSERT_TRUE (link.protocol.readSegment (SegmentType::Globals, 0, globals).ok);
    // Globals are 1024 bytes: 128 slots of 8 bytes, each an id word and a value word.
    ASSERT_EQ (globals.size(), 1024u);
    // Empty slots hold id 0xFFFFFFFF with value 0, as in the first two slots here.
    EXPECT_EQ (Bytes (globals.begin(), globals.begin() + 16), (Bytes { 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0 }));

    const Bytes amp = link.unit.getRecord (SegmentType::AmpData, 4);
    // The amp record's first 2048 bytes are a 256-slot block; text starts at byte 2048.
    ASSERT_EQ (amp.size(), 4096u);
    EXPECT_EQ (amp[2040], 0xFF); // last slot of the block
    EXPECT_EQ (amp[2048], 0);    // circuit text
    EXPECT_EQ (link.unit.getRecord (SegmentType::CabData, 6), Bytes (8192, 0));
}

//==============================================================================
TEST (ProtocolFirmware, StreamByteForByteWithProgress)
{
    DeviceLink link;
    // 130 bytes give chunks of 62, 62 and 6, so four packets with the start.
    const Bytes image = patternBytes (130, 5);
    std::vector<double> progress;
    ASSERT_TRUE (link.protocol.updateFirmware (image.data(), image.size(), [&] (double p) { progress.push_back (p); }).ok);

    const auto sent = link.takePackets();
    ASSERT_EQ (sent.size(), 4u);
    // The start payload is a 0 byte followed by the four guard bytes.
    EXPECT_EQ (sent[0], packet (PacketCode::FIRMWARE_START, { 0, defaultFirmwareGuard[0], defaultFirmwareGuard[1], defaultFirmwareGuard[2], defaultFirmwareGuard[3] }));
    EXPECT_EQ (sent[3], packet (PacketCode::FIRMWARE_DATA, Bytes (image.begin() + 124, image.end())));
    EXPECT_EQ (link.unit.getFirmware(), image);
    // Progress is reported after each chunk as bytes sent over the total, ending at exactly 1.0.
    EXPECT_EQ (progress, (std::vector<double> { 62.0 / 130, 124.0 / 130, 1.0 }));
}

TEST (ProtocolFirmware, EmptyImageSendsOneEmptyChunk)
{
    DeviceLink link;
    std::vector<double> progress;
    // An empty image still sends one empty FIRMWARE_DATA packet and reports progress once, at 1.0.
    ASSERT_TRUE (link.protocol.updateFirmware (nullptr, 0, [&] (double p) { progress.push_back (p); }).ok);
    const auto sent = link.takePackets();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[1], packet (PacketCode::FIRMWARE_DATA));
    EXPECT_EQ (progress, std::vector<double> { 1.0 });
    EXPECT_TRUE (link.unit.firmwareStarted());
    EXPECT_TRUE (link.unit.getFirmware().empty());
}

TEST (ProtocolFirmware, FailureAtEachStep)
{
    // For the 130-byte image, step 1 is the start and steps 2 to 4 are the three chunks.
    const FaultCase cases[] {
        { "NACK at start", Fault::Nack, 1, "Got NACK for firmware start", Connected },
        { "NACK at data", Fault::Nack, 2, "Got NACK during write transfer", Error },
        { "NACK at last data", Fault::Nack, 4, "Got NACK during write transfer", Error },
        { "silent at start", Fault::Silence, 1, "Timeout", Error },
        { "silent at data", Fault::Silence, 3, "Timeout", Error },
        { "unplugged at data", Fault::Unplug, 2, "Disconnect/error while waiting", Error },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        DeviceLink link;
        link.unit.injectFault (c.fault, c.step);
        const Bytes image = patternBytes (130);
        // An empty progress callback must be accepted.
        EXPECT_EQ (text (link.protocol.updateFirmware (image.data(), image.size(), {})), c.expected) << c.name;
        EXPECT_EQ (link.protocol.getState(), c.stateAfter) << c.name;
        EXPECT_EQ (link.unit.getReceivedPacketCount(), (size_t) c.step) << c.name;
    }
}

TEST (ProtocolFirmware, WrongGuardIsRefusedByTheUnit)
{
    VirtualUnit::Identity identity;
    // The unit expects a guard that the protocol does not send, so it refuses the start and never
    // enters firmware mode.
    identity.firmwareGuard = { 1, 2, 3, 4 };
    VirtualUnit unit (identity);
    // Built by hand instead of through DeviceLink, so the unit can take a custom identity.
    VeltrinoxUSBPacketIO io (unit, DeviceLink::readTimeoutMs);
    VeltrinoxProtocol protocol (io, DeviceLink::shortOptions());
    const uint8_t image[] { 1, 2, 3 };
    EXPECT_EQ (text (protocol.updateFirmware (image, 3, {})), "Got NACK for firmware start");
    EXPECT_FALSE (unit.firmwareStarted());
    EXPECT_EQ (unit.getViolations().size(), 1u);
}

//==============================================================================
TEST (ProtocolRecords, EveryRecordRoundTripsThroughTheUnit)
{
    namespace VD = VeltrinoxData;
    DeviceLink link;

    const VD::ParameterBlock block { { 300, 2.5f }, { 5, 1.0f }, { 17, -1.0f } };
    VD::ParameterBlock blockBack;
    ASSERT_TRUE (link.protocol.writeGlobals (block).ok);
    ASSERT_TRUE (link.protocol.readGlobals (blockBack).ok);
    EXPECT_EQ (blockBack, block);
    const Bytes stored = link.unit.getRecord (SegmentType::Globals, 0);
    // Ids are packed in ascending order, so the stored record begins with 5 as a little-endian
    // word.
    EXPECT_EQ (Bytes (stored.begin(), stored.begin() + 4), (Bytes { 5, 0, 0, 0 })); // ascending identifiers

    ASSERT_TRUE (link.protocol.writePreset (6, block).ok);
    blockBack.clear();
    ASSERT_TRUE (link.protocol.readPreset (6, blockBack).ok);
    EXPECT_EQ (blockBack, block);

    const VD::AmpNameAndID name { 42, "Plexiglass" };
    VD::AmpNameAndID nameBack;
    ASSERT_TRUE (link.protocol.writeAmpNameAndID (2, name).ok);
    ASSERT_TRUE (link.protocol.readAmpNameAndID (2, nameBack).ok);
    EXPECT_EQ (nameBack, name);

    VD::AmpData amp;
    amp.block = { { 0, 0.5f }, { 255, 9.0f } };
    amp.firstCircuit = "L=1/R=2";
    amp.secondCircuit = "C=3";
    VD::AmpData ampBack;
    ASSERT_TRUE (link.protocol.writeAmpData (2, amp).ok);
    ASSERT_TRUE (link.protocol.readAmpData (2, ampBack).ok);
    EXPECT_EQ (ampBack, amp);

    VD::FilterSamples filter {};
    filter[1023] = 0.125f;
    VD::FilterSamples filterBack {};
    ASSERT_TRUE (link.protocol.writeFinishingFilter (5, filter).ok);
    ASSERT_TRUE (link.protocol.readFinishingFilter (5, filterBack).ok);
    EXPECT_EQ (filterBack, filter);

    std::string cabBack;
    ASSERT_TRUE (link.protocol.writeCabName (0, "Greenback 4x12").ok);
    ASSERT_TRUE (link.protocol.readCabName (0, cabBack).ok);
    EXPECT_EQ (cabBack, "Greenback 4x12");

    VD::CabSamples cab = VD::defaultCabSamples();
    cab[2047] = -0.5f;
    VD::CabSamples cabDataBack {};
    ASSERT_TRUE (link.protocol.writeCabData (6, cab).ok);
    ASSERT_TRUE (link.protocol.readCabData (6, cabDataBack).ok);
    EXPECT_EQ (cabDataBack, cab);

    EXPECT_TRUE (link.unit.getViolations().empty());
}

// 129 parameters exceed the 128 slots of a preset or globals record.
TEST (ProtocolRecords, BlockTooLargeSendsNothing)
{
    LogCapture log;
    DeviceLink link;
    VeltrinoxData::ParameterBlock block;
    for (uint32_t id = 0; id < 129; ++id)
        block[id] = 1.0f;
    EXPECT_EQ (text (link.protocol.writePreset (0, block)), "Too many params");
    EXPECT_EQ (text (link.protocol.writeGlobals (block)), "Too many params");
    // Packing fails before any packet is sent, so the connection stays Connected.
    EXPECT_EQ (link.unit.getReceivedPacketCount(), 0u);
    EXPECT_EQ (link.protocol.getState(), Connected);
}
