/*
 * Checks each request the protocol sends to a virtual unit, byte for byte, and how each one fails.
 * Every test uses a DeviceLink with real packet I/O and short time-outs: takePackets shows what
 * the unit received, and injectFault makes the unit answer with a NACK, silence, a failing write,
 * a malformed reply or an unplug. The failure table pins the returned text, whether the protocol
 * is marked Error, and how often errors are logged. Later tests cover refusal while marked, the
 * separate connect time-out, unplugging mid-request and concurrent requests. The *Op helpers give
 * each request one signature so the table can hold them.
 */
#include "DeviceLinkFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

using namespace Veltrinox;
using KarvellMk2::VirtualUnit;
using Fault = VirtualUnit::Fault;

namespace
{
    using Operation = std::function<Result (DeviceLink&)>;

    Result versionOp (DeviceLink& link) { UnitVersionInfo info; return link.protocol.requestVersion (info); }
    Result programOp (DeviceLink& link) { int program = -1; return link.protocol.requestProgram (program); }
    Result changeOp (DeviceLink& link) { return link.protocol.changeProgram (3); }
    // An ok result that was not accepted becomes the failure "not accepted", so the table compares
    // one text for both NACK and silence.
    Result connectOp (DeviceLink& link)
    {
        bool accepted = true;
        const Result r = link.protocol.requestConnect (accepted);
        // The only observable difference between ACK and NACK/silence is the bool.
        return r.ok && ! accepted ? Result { false, "not accepted" } : r;
    }

    std::string text (const Result& r) { return r.ok ? "ok" : r.messageOrEmpty(); }
} // namespace

TEST (ProtocolCodec, BsdChecksumOfAbc)
{
    // With the BSD rule (rotate the 16-bit sum right by one bit, then add the byte), the running
    // sums are 0x61, 0x8092 and 0x40AC.
    const uint8_t abc[] { 0x61, 0x62, 0x63 };
    EXPECT_EQ (bsdChecksum (abc, 3), 0x40AC);
    // Passing the sum so far as the start value continues it: 0x61 after one byte, then the
    // remaining two bytes give the full sum.
    EXPECT_EQ (bsdChecksum (abc + 1, 2, bsdChecksum (abc, 1)), 0x40AC); // continues over chunks
    // An empty range yields 0.
    EXPECT_EQ (bsdChecksum (abc, 0), 0);
}

TEST (ProtocolRequests, SuccessPathsByteForByte)
{
    DeviceLink link;
    // Three-part versions fill the first three bytes of each 4-byte field, and the fourth stays 0.
    link.unit.setVersions ({ 2, 7, 1 }, { 3, 0, 9 });
    link.unit.setCurrentProgram (5);

    UnitVersionInfo info;
    ASSERT_TRUE (link.protocol.requestVersion (info).ok);
    // Each request sends exactly one packet. takePackets also clears the record, so every step
    // sees only its own packets.
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::VERSION_REQUEST) });
    EXPECT_EQ (Bytes (info.systemVersion, info.systemVersion + 4), (Bytes { 2, 7, 1, 0 }));
    EXPECT_EQ (Bytes (info.dspVersion, info.dspVersion + 4), (Bytes { 3, 0, 9, 0 }));
    EXPECT_EQ (info.reportedType, 1);

    bool accepted = false;
    ASSERT_TRUE (link.protocol.requestConnect (accepted).ok);
    EXPECT_TRUE (accepted);
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::CONNECT) });

    int program = -1;
    ASSERT_TRUE (link.protocol.requestProgram (program).ok);
    EXPECT_EQ (program, 5);
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::PROGRAM_REQUEST) });

    ASSERT_TRUE (link.protocol.changeProgram (258).ok); // low byte only: 2
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::PROGRAM_CHANGE, { 2 }) });
    EXPECT_EQ (link.unit.getCurrentProgram(), 2);

    const float value = 0.75f;
    // The id goes out little-endian in 2 bytes, then two zero bytes, then the float's own memory
    // bytes. memcpy obtains those bytes without assuming their values.
    ASSERT_TRUE (link.protocol.setParameter (0x1234, value).ok);
    uint8_t bits[4];
    std::memcpy (bits, &value, 4);
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::SET_PARAM, { 0x34, 0x12, 0, 0, bits[0], bits[1], bits[2], bits[3] }) });

    const std::array<uint8_t, 12> status { 1, 2, 3, 4, 5, 6, 200, 8, 3, 4, 0, 2 };
    link.unit.setStatus (status);
    // The status reply is checked through the handler, which receives it on the reader thread,
    // hence the wait.
    ASSERT_TRUE (link.protocol.requestStatus().ok);
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::STATUS) });
    ASSERT_TRUE (link.handler.waitFor ([&] { return ! link.handler.statuses.empty(); }));
    EXPECT_EQ (link.handler.read ([&] { return link.handler.statuses.front(); }), Bytes (status.begin(), status.end()));

    // The unit records protocol violations, and none may occur on the success path.
    EXPECT_TRUE (link.unit.getViolations().empty());
    EXPECT_EQ (link.protocol.getState(), Connected);
}

TEST (ProtocolRequests, VersionTypeByte)
{
    // Type bytes 0 and 2 come through unchanged, while 5 and -1 both give -1.
    struct Case { int typeByte; int expected; } cases[] { { -1, -1 }, { 0, 0 }, { 2, 2 }, { 5, -1 } };
    for (const auto& c : cases)
    {
        DeviceLink link;
        link.unit.setTypeByte (c.typeByte);
        UnitVersionInfo info;
        ASSERT_TRUE (link.protocol.requestVersion (info).ok) << c.typeByte;
        EXPECT_EQ (info.reportedType, c.expected) << c.typeByte;
    }
}

TEST (ProtocolRequests, MalformedVersionReply)
{
    // An ACK that acknowledges something else, and one that is too short.
    for (const Bytes& payload : { Bytes { 0xB4, 1, 2, 3, 4, 5, 6 }, Bytes { 0xB5, 1, 2, 3, 4, 5 } })
    {
        DeviceLink link;
        // The unit stays silent so the thread below can answer with a handmade ACK once the
        // request has arrived.
        link.unit.setSilent (true);
        std::thread answer ([&] {
            if (link.unit.waitForReceivedPackets (1))
                link.unit.sendPacket (PacketCode::ACK, payload);
        });
        UnitVersionInfo info;
        EXPECT_EQ (text (link.protocol.requestVersion (info)), "Malformed version response");
        answer.join();
        EXPECT_EQ (link.protocol.getState(), Connected); // never marked
    }
}

// Every failure of every request: the text and whether the protocol is marked.
TEST (ProtocolRequests, FailuresTable)
{
    struct Case
    {
        const char* name;
        Operation op;
        Fault fault;
        const char* expected;
        ConnectionState stateAfter;
        const char* alsoLogged = nullptr; // a failure the reader raised first
    };
    // Version and connect failures leave the protocol Connected, except a connect whose write
    // fails. Program requests and changes mark it Error on every failure, and every failure raised
    // by the reader marks it too.
    const Case cases[] {
        { "version NACK", versionOp, Fault::Nack, "Got NACK for version request", Connected },
        { "version silent", versionOp, Fault::Silence, "Timeout", Connected },
        { "program NACK", programOp, Fault::Nack, "Got NACK for program request", Error },
        { "program silent", programOp, Fault::Silence, "Timeout", Error },
        { "program write fails", programOp, Fault::FailWrite, "hid_write failed with %d", Error },
        { "change NACK", changeOp, Fault::Nack, "Got NACK for program change", Error },
        { "change silent", changeOp, Fault::Silence, "Timeout", Error },
        { "connect NACK", connectOp, Fault::Nack, "not accepted", Connected },
        { "connect silent", connectOp, Fault::Silence, "not accepted", Connected },
        { "connect write fails", connectOp, Fault::FailWrite, "hid_write failed with %d", Error },
        { "write fails", versionOp, Fault::FailWrite, "hid_write failed with %d", Connected, "hid_write failed with -1" },
        { "short reply", programOp, Fault::ShortReply, "Disconnect/error while waiting", Error, "Short packet/msg!" },
        { "length mismatch", versionOp, Fault::LengthMismatch, "Disconnect/error while waiting", Error, "Packet/msg length mismatch! (4 != 22)" },
        { "unplugged while waiting", versionOp, Fault::Unplug, "Disconnect/error while waiting", Error, "HID read error: -1" },
    };

    for (const auto& c : cases)
    {
        LogCapture log;
        DeviceLink link;
        link.unit.injectFault (c.fault);
        EXPECT_EQ (text (c.op (link)), c.expected) << c.name;
        EXPECT_EQ (link.protocol.getState(), c.stateAfter) << c.name;
        // Each case, a failing write included, leaves exactly one packet counted at the unit.
        EXPECT_EQ (link.unit.getReceivedPacketCount(), 1u) << c.name;
        // The "not accepted" text comes from connectOp, not from the protocol, so the log counts
        // below do not apply to it.
        if (std::string (c.expected) == "not accepted")
            continue;
        // Raised once where it happened, forwarded unchanged.
        const bool twoRaised = c.alsoLogged != nullptr && std::string (c.alsoLogged).rfind ("hid_write", 0) != 0;
        EXPECT_EQ (log.countContaining ("Error at "), twoRaised ? 2u : 1u) << c.name;
        if (c.alsoLogged != nullptr)
        {
            // The reader's own message appears exactly once.
            EXPECT_EQ (log.countContaining (c.alsoLogged), 1u) << c.name;
        }
    }
}

TEST (ProtocolRequests, MarkedProtocolRefusesRequestsUntilCleared)
{
    LogCapture log;
    DeviceLink link;
    link.unit.injectFault (Fault::Nack);
    // 300 keeps only its low byte, 44 (300 − 256), as the packet below shows.
    EXPECT_EQ (text (link.protocol.changeProgram (300)), "Got NACK for program change");
    EXPECT_EQ (link.takePackets(), std::vector<Bytes> { packet (PacketCode::PROGRAM_CHANGE, { 44 }) });

    int program = -1;
    EXPECT_EQ (text (link.protocol.requestProgram (program)), "Invalid state");
    UnitVersionInfo info;
    EXPECT_EQ (text (link.protocol.requestVersion (info)), "Invalid state");
    EXPECT_TRUE (link.takePackets().empty()); // nothing sent

    // Live edits and status requests still go out.
    EXPECT_TRUE (link.protocol.setParameter (7, 1.0f).ok);
    EXPECT_TRUE (link.protocol.requestStatus().ok);
    EXPECT_EQ (link.takePackets().size(), 2u);

    // clearError lifts the mark, and requests go out again.
    link.protocol.clearError();
    EXPECT_EQ (link.protocol.getState(), Connected);
    EXPECT_TRUE (link.protocol.requestProgram (program).ok);
}

TEST (ProtocolRequests, ConnectSilenceWaitsOnlyTheConnectTimeout)
{
    // The step time-out is 60 s and the connect time-out 150 ms. Silence must end near 150 ms,
    // with 140 ms as slack for the clock, and far below the step time-out.
    DeviceLink link (DeviceLink::shortOptions (60000, 150));
    link.unit.setSilent (true);
    bool accepted = true;
    const auto start = std::chrono::steady_clock::now();
    // Silence on connect is not a failure: the call succeeds with accepted set to false.
    EXPECT_TRUE (link.protocol.requestConnect (accepted).ok);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE (accepted);
    EXPECT_GE (elapsed, std::chrono::milliseconds (140));
    EXPECT_LT (elapsed, std::chrono::seconds (10));
}

// The step time-out is the seam's: the default (60 s) would never finish here.
TEST (ProtocolRequests, UnplugMidRequestFailsAtOnce)
{
    LogCapture log;
    DeviceLink link (DeviceLink::shortOptions (60000, 3000));
    link.unit.setSilent (true);

    Result result = Result::success;
    const auto start = std::chrono::steady_clock::now();
    // The worker blocks on the request, and waitForReceivedPackets makes sure it was sent before
    // the unplug.
    std::thread worker ([&] { int program; result = link.protocol.requestProgram (program); });
    ASSERT_TRUE (link.unit.waitForReceivedPackets (1));
    link.unit.unplug();
    worker.join();

    EXPECT_EQ (text (result), "Disconnect/error while waiting");
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));
    // The reader logs the HID read error once. Error then shows in the packet I/O's state and
    // reaches the handler's state record.
    EXPECT_EQ (log.countContaining ("HID read error: -1"), 1u);
    ASSERT_TRUE (link.handler.waitFor ([&] { return ! link.handler.states.empty() && link.handler.states.back() == Error; }));
    EXPECT_EQ (link.io.getState(), Error);
}

TEST (ProtocolRequests, RequestsFromTwoThreadsNeverInterleave)
{
    DeviceLink link;
    // A 200 µs reply latency keeps each request waiting long enough for the other threads to try
    // to send.
    link.unit.setReplyLatency (std::chrono::microseconds (200));
    std::vector<std::thread> threads;
    std::atomic<int> failures { 0 };
    for (int t = 0; t < 3; ++t)
        threads.emplace_back ([&] {
            for (int i = 0; i < 20; ++i)
            {
                int program;
                UnitVersionInfo info;
                // failed() adds 1 per failure, and all 3 threads × 20 rounds × 3 requests = 180
                // calls must succeed.
                failures += link.protocol.requestProgram (program).failed();
                failures += link.protocol.requestVersion (info).failed();
                failures += link.protocol.setParameter (3, 1.0f).failed();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failures.load(), 0);
    // Every reply must have been consumed, and the unit must have recorded no violation.
    EXPECT_EQ (link.unit.getPendingReportCount(), 0u);
    EXPECT_TRUE (link.unit.getViolations().empty());
}
