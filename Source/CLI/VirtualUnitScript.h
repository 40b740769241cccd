#pragma once

// Test-only: what a player does on the virtual unit while `watch` runs, read
// from the file given with the hidden option --virtual-unit-script. A test
// cannot reach into the program's own virtual unit, so it writes the player's
// actions down and the unit performs them on a thread of its own:
//
//   # comment
//   sleep MS                              wait MS milliseconds
//   param NAME VALUE                      turn a knob: the raw value (0.4 for 400 ms)
//   burst NAME COUNT FROM TO [PER_SECOND] COUNT reports stepping evenly from FROM to
//                                         exactly TO, as fast as possible or paced
//   status [level=0-255] [amp=N] [cabinet=N] [favourite=N] [loaded=N]
//                                         a status report (1-based positions, 0 for
//                                         none); what a line leaves out keeps the
//                                         value of the line before (at first 0)
//   preset N                              select stored preset N (1-7) on the unit
//   unplug                                the unit leaves the bus
//
// NAME is a parameter name or id as `get` takes it.

#include "VirtualUnit/VirtualUnit.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace KarvellMk2
{
namespace Cli
{

class VirtualUnitScript
{
public:
    // Reads and checks the whole script; false with a one-line reason naming
    // the line.
    bool load (const std::string& path, std::string& error);

    // Plays the script on `unit` on a thread of its own; `unit` must outlive
    // this object (or stop()).
    void start (VirtualUnit& unit);

    // Ends the playing early and waits for the thread. Also done on destruction.
    void stop();

    ~VirtualUnitScript();

private:
    enum class Kind
    {
        Sleep,
        Param,
        Burst,
        Status,
        Preset,
        Unplug
    };

    struct Step
    {
        Kind kind;
        uint16_t id = 0;
        double from = 0.0, to = 0.0; // param: the value in `to`
        long count = 0;              // burst: reports; sleep: milliseconds; preset: the number
        double perSecond = 0.0;      // burst: 0 for as fast as possible
        std::array<uint8_t, Veltrinox::statusReportSize> status {};
    };

    void play (VirtualUnit& unit);
    bool pauseUntil (std::chrono::steady_clock::time_point when); // false once stopped

    std::vector<Step> _steps;
    std::thread _thread;
    std::mutex _lock; // guards _stopping; taken alone
    std::condition_variable _wake;
    bool _stopping = false;
};

} // namespace Cli
} // namespace KarvellMk2
