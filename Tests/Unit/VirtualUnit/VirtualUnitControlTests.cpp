// The demo unit's outside control, as the soak test uses it: lines appended
// to a file reach the unit, and each line does what it says.

#include "Protocol/VeltrinoxProtocol.h"
#include "VirtualUnit/VirtualUnitControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{

using KarvellMk2::VirtualUnit;
using KarvellMk2::VirtualUnitControl;

// Every report the unit has ready, read until none is left.
std::vector<std::vector<uint8_t>> drain (VirtualUnit& unit)
{
    std::vector<std::vector<uint8_t>> reports;
    unsigned char buffer[64];
    while (unit.getPendingReportCount() > 0)
    {
        const int n = unit.read (buffer, sizeof (buffer), 100);
        if (n <= 0)
            break;
        reports.emplace_back (buffer, buffer + n);
    }
    return reports;
}

// Asks for the version, as a host does; true when the unit answered.
bool answers (VirtualUnit& unit)
{
    unsigned char report[1 + Veltrinox::maxPacketSize] { 0 };
    const int length = Veltrinox::encodePacket (Veltrinox::PacketCode::VERSION_REQUEST, nullptr, 0, report + 1);
    if (unit.write (report, length + 1) != length + 1)
        return false;
    return ! drain (unit).empty();
}

TEST (VirtualUnitControl, EachLineDoesWhatItSays)
{
    VirtualUnit unit;
    ASSERT_TRUE (answers (unit));

    VirtualUnitControl::perform (unit, "silent on");
    EXPECT_FALSE (answers (unit));
    VirtualUnitControl::perform (unit, "silent off");
    EXPECT_TRUE (answers (unit));

    // A flood is as many reports as asked (a preset selection adds its
    // status report), and the same seed floods the same reports.
    VirtualUnitControl::perform (unit, "flood 300 42");
    const auto first = drain (unit);
    EXPECT_GE (first.size(), 300u);
    EXPECT_LE (first.size(), 600u);
    VirtualUnit other;
    VirtualUnitControl::perform (other, "flood 300 42");
    EXPECT_EQ (drain (other), first);

    VirtualUnitControl::perform (unit, "unplug");
    EXPECT_TRUE (unit.isUnplugged());
}

TEST (VirtualUnitControl, MalformedLinesDoNothing)
{
    VirtualUnit unit;
    for (const char* line : { "", "flood", "flood -5 1", "flood x 1", "silent maybe", "unplugged", "  # unplug" })
    {
        VirtualUnitControl::perform (unit, line);
        EXPECT_EQ (unit.getPendingReportCount(), 0u) << line;
        EXPECT_FALSE (unit.isUnplugged()) << line;
        EXPECT_TRUE (answers (unit)) << line;
    }
}

TEST (VirtualUnitControl, AHugeFloodIsCutAtTheLimit)
{
    VirtualUnit unit;
    VirtualUnitControl::perform (unit, "flood 999999999 1");
    const size_t pending = unit.getPendingReportCount();
    EXPECT_GE (pending, (size_t) VirtualUnitControl::floodLimit);
    EXPECT_LE (pending, (size_t) (2 * VirtualUnitControl::floodLimit));
}

// The thread reads only what is appended after it started, and lines
// arriving in pieces are taken once complete.
TEST (VirtualUnitControl, TheFileIsFollowedFromItsEnd)
{
    char pattern[] = "/tmp/karvell-control-XXXXXX";
    const int fd = ::mkstemp (pattern);
    ASSERT_GE (fd, 0);
    ::close (fd);
    const std::string path = pattern;
    {
        std::ofstream (path) << "unplug\n"; // meant for an earlier editor
    }

    VirtualUnit unit;
    const auto waitFor = [&] (auto condition)
    {
        for (int i = 0; i < 400 && ! condition(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        return condition();
    };
    {
        VirtualUnitControl control (unit, path, 2);
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        EXPECT_FALSE (unit.isUnplugged());

        std::ofstream (path, std::ios::app) << "flood 5 ";
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        EXPECT_EQ (unit.getPendingReportCount(), 0u); // half a line waits
        std::ofstream (path, std::ios::app) << "9\nunplug\n";
        EXPECT_TRUE (waitFor ([&] { return unit.isUnplugged(); }));
    }
    std::remove (path.c_str());
}

} // namespace
