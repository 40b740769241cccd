#include "Protocol/USBDeviceManager.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace Veltrinox;

namespace
{
    // A bus whose content the test sets before each poll. Counts opened and
    // closed handles; paths in `unopenable` fail to open.
    struct ScriptedBus
    {
        std::vector<IHIDBus::DeviceEntry> entries;
        std::set<std::string> unopenable;
        std::vector<std::string> opened;
        std::vector<std::string> closed;
        int writeLimit = -1; // >= 0: a write takes at most this many bytes, as a short hid_write
    };

    class ScriptedBackend final : public IHIDBus
    {
    public:
        explicit ScriptedBackend (ScriptedBus& bus) : _bus (bus) {}

        std::vector<DeviceEntry> enumerate() override { return _bus.entries; }

        std::unique_ptr<OpenDevice> open (const std::string& path) override
        {
            if (_bus.unopenable.count (path) != 0)
                return nullptr;
            _bus.opened.push_back (path);
            return std::make_unique<ScriptedHandle> (_bus, path);
        }

    private:
        struct ScriptedHandle final : OpenDevice
        {
            ScriptedHandle (ScriptedBus& b, std::string p) : bus (b), path (std::move (p)) {}
            ~ScriptedHandle() override { bus.closed.push_back (path); }
            int read (unsigned char*, int, int) override { return 0; }
            int write (const unsigned char*, int length) override
            {
                return bus.writeLimit >= 0 ? std::min (length, bus.writeLimit) : length;
            }
            ScriptedBus& bus;
            std::string path;
        };

        ScriptedBus& _bus;
    };

    // Records events as "+path" and "-path"; closes removed devices as the application does.
    struct RecordingHandler : USBDeviceManager::Handler
    {
        std::vector<std::string> events;
        bool closeOnRemoval = true;

        static std::string pathOf (IUSBHIDDevice* d) { return static_cast<USBDeviceManager::ListedDevice*> (d)->getPath(); }
        void deviceArrived (IUSBHIDDevice* d) override { events.push_back ("+" + pathOf (d)); }
        void deviceRemoved (IUSBHIDDevice* d) override
        {
            events.push_back ("-" + pathOf (d));
            if (closeOnRemoval)
                d->close();
        }
    };

    struct ManagerFixture
    {
        ScriptedBus bus;
        RecordingHandler handler;
        USBDeviceManager manager { &handler, USBDeviceManager::karvellMk2Ids(), std::make_unique<ScriptedBackend> (bus) };

        std::vector<std::string> pollEvents()
        {
            handler.events.clear();
            manager.poll();
            return handler.events;
        }
    };

    const IHIDBus::DeviceEntry unitA { "/dev/hidraw1", 0x04D8, 0x003F };
    const IHIDBus::DeviceEntry unitB { "/dev/hidraw2", 0x04D8, 0x003C };
    const IHIDBus::DeviceEntry keyboard { "/dev/hidraw0", 0x046D, 0xC31C };
    const IHIDBus::DeviceEntry otherProduct { "/dev/hidraw3", 0x04D8, 0x0040 };
    const IHIDBus::DeviceEntry mixedIds { "/dev/hidraw4", 0x046D, 0x003F }; // product of one pair, vendor of none

    using Events = std::vector<std::string>;
} // namespace

TEST (USBDeviceManager, TwoUnitsArriveOnceInEnumerationOrder)
{
    ManagerFixture f;
    EXPECT_EQ (f.pollEvents(), Events {}); // nothing on the bus
    f.bus.entries = { keyboard, unitB, otherProduct, unitA, mixedIds };
    EXPECT_EQ (f.pollEvents(), (Events { "+/dev/hidraw2", "+/dev/hidraw1" }));
    EXPECT_EQ (f.bus.opened, (Events { "/dev/hidraw2", "/dev/hidraw1" })); // the others are never opened
    EXPECT_EQ (f.pollEvents(), Events {});                                  // same paths: not reported again
    EXPECT_EQ (f.manager.getDevices().size(), 2u);
    EXPECT_EQ (f.manager.getDevices()[0]->getProductId(), 0x003C);
}

TEST (USBDeviceManager, SwapWithinOneIntervalReportsArrivalThenRemoval)
{
    ManagerFixture f;
    f.bus.entries = { unitA };
    f.pollEvents();
    f.bus.entries = { unitB };
    EXPECT_EQ (f.pollEvents(), (Events { "+/dev/hidraw2", "-/dev/hidraw1" }));
    EXPECT_EQ (f.bus.closed, Events { "/dev/hidraw1" });
    ASSERT_EQ (f.manager.getDevices().size(), 1u); // the closed one was dropped
    EXPECT_EQ (RecordingHandler::pathOf (f.manager.getDevices()[0]), "/dev/hidraw2");
}

TEST (USBDeviceManager, MissingForOnePollIsRemovedAndComesBackAsANewDevice)
{
    ManagerFixture f;
    f.bus.entries = { unitA };
    f.pollEvents();
    IUSBHIDDevice* first = f.manager.getDevices()[0];
    f.bus.entries = {}; // also what a failed enumeration looks like
    EXPECT_EQ (f.pollEvents(), Events { "-/dev/hidraw1" });
    f.bus.entries = { unitA };
    EXPECT_EQ (f.pollEvents(), Events { "+/dev/hidraw1" });
    EXPECT_EQ (f.bus.opened.size(), 2u);
    EXPECT_EQ (f.manager.getDevices().size(), 1u);
    (void) first;
}

TEST (USBDeviceManager, UnopenableDeviceIsRetriedSilently)
{
    ManagerFixture f;
    f.bus.entries = { unitA };
    f.bus.unopenable = { unitA.path };
    EXPECT_EQ (f.pollEvents(), Events {});
    EXPECT_EQ (f.pollEvents(), Events {});
    f.bus.unopenable.clear();
    EXPECT_EQ (f.pollEvents(), Events { "+/dev/hidraw1" });
}

TEST (USBDeviceManager, DeviceTheHandlerKeepsOpenIsReportedOnce)
{
    ManagerFixture f;
    f.handler.closeOnRemoval = false;
    f.bus.entries = { unitA };
    f.pollEvents();
    f.bus.entries = {};
    EXPECT_EQ (f.pollEvents(), Events { "-/dev/hidraw1" });
    EXPECT_EQ (f.pollEvents(), Events {});
    EXPECT_EQ (f.manager.getDevices().size(), 1u); // still listed, marked removed
    EXPECT_TRUE (f.bus.closed.empty());
}

TEST (USBDeviceManager, DestructionClosesEveryHandle)
{
    ScriptedBus bus;
    {
        RecordingHandler handler;
        USBDeviceManager manager (&handler, USBDeviceManager::karvellMk2Ids(), std::make_unique<ScriptedBackend> (bus));
        bus.entries = { unitA, unitB };
        manager.poll();
        EXPECT_TRUE (bus.closed.empty());
    }
    EXPECT_EQ (bus.closed.size(), 2u);
}

TEST (USBDeviceManager, ClosedDeviceFailsReadsAndWrites)
{
    ManagerFixture f;
    f.bus.entries = { unitA };
    f.pollEvents();
    IUSBHIDDevice* device = f.manager.getDevices()[0];
    unsigned char report[65] {};
    EXPECT_EQ (device->write (report, 65), 65);
    EXPECT_EQ (device->read (report, 64, 0), 0);
    device->close();
    device->close(); // harmless
    EXPECT_EQ (device->write (report, 65), -1);
    EXPECT_LT (device->read (report, 64, 0), 0);
}

// A short write is passed on as it is, so the packet layer can tell a packet
// that did not go out whole.
TEST (USBDeviceManager, ShortWritesReachThePacketLayerAsIncomplete)
{
    struct Case
    {
        int limit;
        int reported;     // by the device for a 65-byte report
        const char* sent; // the packet layer's failure, or null
    };
    const Case cases[] { { -1, 65, nullptr }, { 64, 64, "hid_write incomplete" }, { 0, 0, "hid_write incomplete" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.limit);
        LogCapture log;
        ManagerFixture f;
        f.bus.entries = { unitA };
        f.pollEvents();
        IUSBHIDDevice* device = f.manager.getDevices()[0];
        f.bus.writeLimit = c.limit;
        unsigned char report[65] {};
        EXPECT_EQ (device->write (report, 65), c.reported);

        const unsigned char packet[64] { 0x01 };
        Result sent = Result::success;
        {
            VeltrinoxUSBPacketIO io (*device, 1);
            sent = io.sendPacket (packet, 64);
        }
        if (c.sent == nullptr)
            EXPECT_TRUE (sent.ok);
        else
            EXPECT_STREQ (sent.message, c.sent);
        device->close();
    }
}

// A unit that is listed but cannot be opened (its node's permissions, or
// another program holding it) is retried every poll; the user is told once per
// episode, and the editor can ask whether it is the case right now.
TEST (USBDeviceManager, UnopenableUnitIsReportedOncePerEpisode)
{
    const std::string warning = "WARNING: Karvell Mk2 found at ";
    LogCapture log;
    ManagerFixture f;
    EXPECT_FALSE (f.manager.hasUnopenedMatch()); // nothing polled yet

    f.bus.entries = { keyboard, unitA };
    f.bus.unopenable = { unitA.path, keyboard.path };
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (f.pollEvents(), Events {});
        EXPECT_TRUE (f.manager.hasUnopenedMatch()) << "poll " << i;
    }
    ASSERT_EQ (log.countContaining (warning), 1u);
    EXPECT_TRUE (log.contains ("Karvell Mk2 found at /dev/hidraw1 but it cannot be opened"));
    EXPECT_FALSE (log.contains ("/dev/hidraw0")); // a device we do not want is never mentioned

    // The unit becomes openable: it arrives, the hint goes, nothing more is logged.
    f.bus.unopenable = { keyboard.path };
    EXPECT_EQ (f.pollEvents(), Events { "+/dev/hidraw1" });
    EXPECT_FALSE (f.manager.hasUnopenedMatch());
    EXPECT_EQ (log.countContaining (warning), 1u);

    // Unplugged, then plugged in again still unopenable: a new episode, told again.
    f.bus.entries = {};
    f.pollEvents();
    f.bus.entries = { unitA };
    f.bus.unopenable = { unitA.path };
    f.pollEvents();
    f.pollEvents();
    EXPECT_TRUE (f.manager.hasUnopenedMatch());
    EXPECT_EQ (log.countContaining (warning), 2u);

    // Leaving the bus while unopenable clears the hint without an arrival.
    f.bus.entries = {};
    EXPECT_EQ (f.pollEvents(), Events {});
    EXPECT_FALSE (f.manager.hasUnopenedMatch());
    EXPECT_EQ (log.countContaining (warning), 2u);
}

TEST (USBDeviceManager, HintFollowsEachUnopenableUnitBesideAnOpenOne)
{
    LogCapture log;
    ManagerFixture f;
    f.bus.entries = { unitA, unitB };
    f.bus.unopenable = { unitB.path };
    EXPECT_EQ (f.pollEvents(), Events { "+/dev/hidraw1" });
    EXPECT_TRUE (f.manager.hasUnopenedMatch()); // the open one does not hide the other
    EXPECT_EQ (log.countContaining ("found at /dev/hidraw2 but it cannot be opened"), 1u);
    EXPECT_EQ (log.countContaining ("found at /dev/hidraw1"), 0u);

    // The open unit leaves; the unopenable one stays hinted and is not told again.
    f.bus.entries = { unitB };
    EXPECT_EQ (f.pollEvents(), Events { "-/dev/hidraw1" });
    EXPECT_TRUE (f.manager.hasUnopenedMatch());
    EXPECT_EQ (log.countContaining ("found at /dev/hidraw2"), 1u);

    f.bus.unopenable.clear();
    EXPECT_EQ (f.pollEvents(), Events { "+/dev/hidraw2" });
    EXPECT_FALSE (f.manager.hasUnopenedMatch());
}
