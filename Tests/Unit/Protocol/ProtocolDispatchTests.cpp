/*
 * Drives the real protocol and packet I/O against a virtual unit to check how incoming reports are
 * dispatched. A waiting request's matcher copies only the packet's own bytes, unsolicited
 * parameter and status reports go to the handler, and malformed reports put the protocol into
 * Error. Other tests detach handlers while reports keep arriving, close the protocol under a
 * waiting request and under concurrent traffic, and fake an HID device to check the packet I/O's
 * send checks and its reader shutdown. The close tests build the pieces separately, so the packet
 * I/O can be destroyed while the protocol lives on.
 */
#include "DeviceLinkFixture.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>

using namespace Veltrinox;
using KarvellMk2::VirtualUnit;

namespace
{
    // Turns a Result into comparable text: "ok" on success, otherwise its message. The message
    // keeps the unformatted format string, while the log gets the filled-in one.
    std::string text (const Result& r) { return r.ok ? "ok" : r.messageOrEmpty(); }
}

TEST (ProtocolDispatch, PaddingIsNeverSeenByAMatcher)
{
    DeviceLink link;
    // 0xEE padding fills the rest of the 64-byte report. The reply is 5 bytes (code, length 3,
    // payload), so the 0x55 left in bytes 5 to 7 shows that nothing past the packet was copied.
    link.unit.setPaddingByte (0xEE);
    uint8_t reply[8];
    std::fill (std::begin (reply), std::end (reply), 0x55);
    bool gotReply = false;
    // Capacity 5: offering the whole 64-byte report would fail with "Buffer too small".
    const Result r = link.protocol.waitForReply (reply, 5, { 0xC0 }, 2000, &gotReply, [&] {
        link.unit.sendPacket (0xC0, { 1, 2, 3 });
        return Result::success;
    });
    ASSERT_TRUE (r.ok) << text (r);
    EXPECT_TRUE (gotReply);
    EXPECT_EQ (Bytes (reply, reply + 8), (Bytes { 0xC0, 3, 1, 2, 3, 0x55, 0x55, 0x55 }));
}

TEST (ProtocolDispatch, ReplyLargerThanTheBuffer)
{
    LogCapture log;
    DeviceLink link;
    uint8_t reply[4] {};
    // Code, length and three payload bytes make 5, one more than the 4-byte buffer. The wait fails
    // and leaves the buffer untouched.
    const Result r = link.protocol.waitForReply (reply, sizeof (reply), { 0xC0 }, 2000, nullptr, [&] {
        link.unit.sendPacket (0xC0, { 1, 2, 3 });
        return Result::success;
    });
    EXPECT_EQ (text (r), "Buffer too small: %d > %d");
    EXPECT_TRUE (log.contains ("Buffer too small: 5 > 4"));
    EXPECT_EQ (Bytes (reply, reply + 4), Bytes (4, 0));
}

TEST (ProtocolDispatch, ParamChangedNeedsEightPayloadBytes)
{
    LogCapture log;
    DeviceLink link;
    // The first report declares 7 payload bytes, so it is logged as unhandled and dropped. The
    // second, with the default length, reaches the handler.
    link.unit.sendParameterChanged (0x0102, 0.25f, 7);
    link.unit.sendParameterChanged (0x0304, -3.5f);
    ASSERT_TRUE (link.handler.waitFor ([&] { return ! link.handler.parameters.empty(); }));
    // Waiting for any entry and then comparing the whole list works because reports are handled in
    // order: the 7-byte one was already dropped.
    EXPECT_EQ (link.handler.read ([&] { return link.handler.parameters; }),
               (std::vector<std::pair<uint16_t, float>> { { 0x0304, -3.5f } }));
    EXPECT_EQ (log.countContaining ("WARNING: Unhandled packet!"), 1u); // the L = 7 one
    // A short parameter packet is only unhandled, not malformed, so the protocol is not marked.
    EXPECT_EQ (link.protocol.getState(), Connected);
}

TEST (ProtocolDispatch, StatusReachesTheHandlerEvenWhenAMatcherTookIt)
{
    DeviceLink link;
    const std::array<uint8_t, 12> status { 0, 0, 0, 0, 0, 0, 99, 0, 4, 5, 1, 2 };
    link.unit.setStatus (status);
    uint8_t reply[64] {};
    // sendRequest arms a matcher for STATUS. The reply copy starts with code and length, so the 12
    // status bytes begin at offset 2.
    ASSERT_TRUE (link.protocol.sendRequest (reply, sizeof (reply), { PacketCode::STATUS }, [&] { return link.protocol.requestStatus(); }).ok);
    EXPECT_EQ (Bytes (reply + 2, reply + 14), Bytes (status.begin(), status.end()));
    // The same report is also passed to the handler even though the matcher consumed it.
    ASSERT_TRUE (link.handler.waitFor ([&] { return link.handler.statuses.size() == 1; }));
    EXPECT_EQ (link.handler.read ([&] { return link.handler.statuses[0]; }), Bytes (status.begin(), status.end()));
}

TEST (ProtocolDispatch, MalformedReportsMarkTheProtocol)
{
    // The one-byte report is too short to hold code and length. The second declares 8 payload
    // bytes (10 with the header) but carries only 4.
    struct Case { const char* name; Bytes report; const char* logged; } cases[] {
        { "short", { 0xCF }, "Short packet/msg!" },
        { "length mismatch", { 0xCF, 8, 1, 2 }, "Packet/msg length mismatch! (4 != 10)" },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        DeviceLink link;
        // The report arrives unsolicited, and the reader thread marks the protocol, so the loop
        // below polls for up to 200 × 5 ms = 1 s before checking.
        link.unit.sendRawReport (c.report);
        // The next request sees the mark.
        for (int i = 0; i < 200 && link.protocol.getState() == Connected; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_EQ (link.protocol.getState(), Error) << c.name;
        EXPECT_TRUE (log.contains (c.logged)) << c.name;
        // Neither malformed report may reach the handler as a parameter.
        EXPECT_TRUE (link.handler.read ([&] { return link.handler.parameters.empty(); })) << c.name;
        int program;
        EXPECT_EQ (text (link.protocol.requestProgram (program)), "Invalid state") << c.name;
    }
}

TEST (ProtocolDispatch, DetachedHandlerIsNeverCalledAgain)
{
    VirtualUnit unit;
    VeltrinoxUSBPacketIO io (unit, DeviceLink::readTimeoutMs);
    VeltrinoxProtocol protocol (io, DeviceLink::shortOptions());
    // Twenty rounds with sleeps from 0 to 800 µs move the detach to different points in the stream
    // of twenty reports.
    for (int round = 0; round < 20; ++round)
    {
        auto handler = std::make_unique<RecordingProtocolHandler>();
        protocol.setHandler (handler.get());
        for (int i = 0; i < 20; ++i)
            unit.sendParameterChanged ((uint16_t) i, 1.0f);
        std::this_thread::sleep_for (std::chrono::microseconds (200 * (round % 5)));
        // The test requires that once setHandler (nullptr) returns, no callback is running in the
        // old handler or will enter it, since it is freed right after.
        protocol.setHandler (nullptr);
        handler.reset(); // a late call would touch freed memory (caught under ASan)
    }
}

TEST (ProtocolDispatch, HandlerMayDetachItselfInsideACallback)
{
    struct SelfDetaching : RecordingProtocolHandler
    {
        VeltrinoxProtocol* protocol = nullptr;
        void parameterChanged (uint16_t id, float& value) override
        {
            // Detaching from inside the callback must not block on the protocol's handler lock,
            // and it must keep the second report from arriving here.
            protocol->setHandler (nullptr);
            RecordingProtocolHandler::parameterChanged (id, value);
        }
    };
    DeviceLink link;
    SelfDetaching handler;
    handler.protocol = &link.protocol;
    link.protocol.setHandler (&handler);
    link.unit.sendParameterChanged (1, 1.0f);
    link.unit.sendParameterChanged (2, 2.0f);
    ASSERT_TRUE (handler.waitFor ([&] { return handler.parameters.size() == 1; }));
    // The pause gives the second report time to arrive, so a late delivery would show up as a
    // second entry.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    EXPECT_EQ (handler.read ([&] { return handler.parameters.size(); }), 1u);
}

// The shutdown the application and the service rely on.
TEST (ProtocolClose, WaitingRequestFailsAtOnceAndLaterCallsNeverTouchThePacketIO)
{
    LogCapture log;
    VirtualUnit unit;
    // A silent unit never replies, so the request below waits until close wakes it.
    unit.setSilent (true);
    auto io = std::make_unique<VeltrinoxUSBPacketIO> (unit, DeviceLink::readTimeoutMs);
    auto protocol = std::make_shared<VeltrinoxProtocol> (*io); // default 60 s step time-out

    Result waiting = Result::success;
    const auto start = std::chrono::steady_clock::now();
    // The worker captures its own shared_ptr, so the protocol outlives io.
    std::thread worker ([protocol, &waiting] { int program; waiting = protocol->requestProgram (program); });
    // Waiting for the request packet ensures the worker is already waiting when close runs.
    ASSERT_TRUE (unit.waitForReceivedPackets (1));

    protocol->close();
    io.reset(); // the connection goes; the task still holds the protocol
    worker.join();
    EXPECT_EQ (text (waiting), "Disconnect/error while waiting");
    // Finishing under 5 s, against the 60 s step time-out, shows that close ended the wait, not
    // the time-out.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::seconds (5));

    int program;
    UnitVersionInfo info;
    Bytes bytes;
    // After close, each request fails with "Connection closed" without sending anything, so the
    // unit's count stays at the single packet.
    EXPECT_EQ (text (protocol->requestProgram (program)), "Connection closed");
    EXPECT_EQ (text (protocol->requestVersion (info)), "Connection closed");
    EXPECT_EQ (text (protocol->readSegment (SegmentType::Globals, 0, bytes)), "Connection closed");
    EXPECT_EQ (text (protocol->setParameter (1, 1.0f)), "Connection closed");
    EXPECT_EQ (text (protocol->requestStatus()), "Connection closed");
    // clearError does not reopen a closed protocol: the state stays Disconnected.
    protocol->clearError();
    EXPECT_EQ (protocol->getState(), Disconnected);
    EXPECT_TRUE (protocol->isClosed());
    EXPECT_EQ (unit.getReceivedPacketCount(), 1u);
}

TEST (ProtocolClose, CloseRacingWithRequestsAndReports)
{
    // This test has no expectations. It passes when close, destroying the packet I/O and joining
    // the worker finish without a hang, crash or sanitizer report, with close landing 0 to 2.7 ms
    // after traffic starts.
    for (int round = 0; round < 10; ++round)
    {
        VirtualUnit unit;
        auto io = std::make_unique<VeltrinoxUSBPacketIO> (unit, DeviceLink::readTimeoutMs);
        auto protocol = std::make_shared<VeltrinoxProtocol> (*io, DeviceLink::shortOptions());
        RecordingProtocolHandler handler;
        protocol->setHandler (&handler);
        std::thread worker ([protocol] {
            for (int i = 0; i < 50; ++i)
            {
                int program;
                protocol->requestProgram (program);
                protocol->setParameter (1, 2.0f);
            }
        });
        for (int i = 0; i < 10; ++i)
            unit.sendStatus ({});
        std::this_thread::sleep_for (std::chrono::microseconds (300 * round));
        protocol->close();
        io.reset();
        worker.join();
    }
}

//==============================================================================
TEST (PacketIO, StateNotificationsAndDestruction)
{
    VirtualUnit unit;
    RecordingProtocolHandler probe;
    // Forward adapts the packet I/O handler to the recording one, so received packets are stored
    // in statuses.
    struct Forward : IDevicePacketIO::Handler
    {
        RecordingProtocolHandler& to;
        explicit Forward (RecordingProtocolHandler& t) : to (t) {}
        void connectionStateChanged (int s) override { to.connectionStateChanged (s); }
        void packetReceived (const unsigned char* d, unsigned n) override { to.statusReceived (d, n); }
    } forward (probe);

    const auto start = std::chrono::steady_clock::now();
    {
        VeltrinoxUSBPacketIO io (unit, 200);
        io.setHandler (&forward);
        EXPECT_EQ (io.getState(), Connected);
        unit.sendPacket (0xC0, { 1 });
        ASSERT_TRUE (probe.waitFor ([&] { return probe.statuses.size() == 1; }));
        // The packet I/O hands over the whole 64-byte report, padding included, whereas the
        // protocol's matchers see only the packet's own bytes.
        EXPECT_EQ (probe.read ([&] { return probe.statuses[0].size(); }), 64u); // the whole report
        // Destroyed while nothing arrives: the reader leaves within one read time-out.
    }
    // With a 200 ms read time-out, 1500 ms leaves room for the reader to notice the shutdown
    // within one read.
    EXPECT_LT (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (1500));
    EXPECT_EQ (probe.read ([&] { return probe.states; }), (std::vector<int> { Connected, Disconnected }));
}

TEST (PacketIO, SendFailures)
{
    // ShortWriter records each write length and reports `result` bytes fewer than asked, or
    // `result` itself when it is negative. Reads just sleep out their time-out and return 0.
    struct ShortWriter : IUSBHIDDevice
    {
        int result = 0;
        std::vector<int> lengths;
        int read (unsigned char*, int, int timeoutMs) override { std::this_thread::sleep_for (std::chrono::milliseconds (timeoutMs)); return 0; }
        int write (const unsigned char*, int length) override { lengths.push_back (length); return result < 0 ? result : length - result; }
        void close() override {}
        uint16_t getVendorId() const override { return 0; }
        uint16_t getProductId() const override { return 0; }
    };
    // Each accepted write is one byte longer than the packet (64 → 65, 2 → 3, 10 → 11). A 65-byte
    // packet is refused before any write, and a write that reports 10 of 11 bytes is incomplete.
    struct Case { const char* name; int packetLength; int deviceResult; const char* expected; int written; } cases[] {
        { "64 bytes", 64, 0, "ok", 65 },
        { "65 bytes", 65, 0, "Packet too large", -1 },
        { "write error", 2, -7, "hid_write failed with %d", 3 },
        { "short write", 10, 1, "hid_write incomplete", 11 },
    };
    for (const auto& c : cases)
    {
        LogCapture log;
        ShortWriter device;
        device.result = c.deviceResult;
        {
            // The inner scope destroys io, and so joins its reader, before device.lengths is read.
            VeltrinoxUSBPacketIO io (device, 5);
            const Bytes data (65, 1);
            EXPECT_EQ (text (io.sendPacket (data.data(), c.packetLength)), c.expected) << c.name;
        }
        EXPECT_EQ (device.lengths, c.written < 0 ? std::vector<int> {} : std::vector<int> { c.written }) << c.name;
        if (c.deviceResult == -7)
        {
            EXPECT_TRUE (log.contains ("hid_write failed with -7"));
        }
    }
}
