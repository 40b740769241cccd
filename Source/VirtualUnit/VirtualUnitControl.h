#pragma once

// Test-only: lets a soak test act on the demo unit of a running editor from
// outside. The environment variable KARVELL_MK2_DEMO_CONTROL names a file;
// the test appends lines to it and a thread of the control reads each new
// complete line and performs it on the unit:
//
//   unplug              the unit leaves the bus (the demo bus brings it back
//                       two polls later, as after a restart)
//   silent on|off       the unit answers nothing / answers again
//   flood COUNT SEED    COUNT reports as fast as possible: knob turns on
//                       random parameters (known or not), status reports and
//                       preset selections, drawn from SEED
//
// Unknown or malformed lines are ignored: the test owns the file.

#include "VirtualUnit.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace KarvellMk2
{

class VirtualUnitControl
{
public:
    static constexpr const char* environmentVariable = "KARVELL_MK2_DEMO_CONTROL";
    static constexpr long floodLimit = 100000; // reports per flood line

    // A control on `unit` when the environment names a file, else nullptr.
    // `unit` must outlive the control.
    static std::unique_ptr<VirtualUnitControl> fromEnvironment (VirtualUnit& unit);

    // Reads `path` from its current end; every `pollMs` milliseconds it
    // looks for new lines.
    VirtualUnitControl (VirtualUnit& unit, std::string path, int pollMs = 50);
    ~VirtualUnitControl(); // stops and waits for the thread

    VirtualUnitControl (const VirtualUnitControl&) = delete;
    VirtualUnitControl& operator= (const VirtualUnitControl&) = delete;

    // Performs one line (what the thread does for each line read).
    static void perform (VirtualUnit& unit, const std::string& line);

private:
    void run();

    VirtualUnit& _unit;
    const std::string _path;
    const int _pollMs;
    std::mutex _lock; // guards _stopping; taken alone
    std::condition_variable _wake;
    bool _stopping = false;
    std::thread _thread;
};

} // namespace KarvellMk2
