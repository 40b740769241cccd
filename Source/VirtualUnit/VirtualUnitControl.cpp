/*
 * Drives a virtual unit from lines appended to a file. The constructor starts a thread that tails
 * the file once per poll interval, splits the new bytes into complete lines and hands each line to
 * perform, which parses one command and calls the unit. The destructor sets _stopping under _lock
 * and notifies _wake, so the thread leaves its timed wait, or stops after the line in progress,
 * before the join. perform is static and can be called directly on any unit.
 */
#include "VirtualUnitControl.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace KarvellMk2
{

std::unique_ptr<VirtualUnitControl> VirtualUnitControl::fromEnvironment (VirtualUnit& unit)
{
    const char* path = std::getenv (environmentVariable);
    if (path == nullptr || *path == '\0')
        return nullptr;
    return std::make_unique<VirtualUnitControl> (unit, path);
}

VirtualUnitControl::VirtualUnitControl (VirtualUnit& unit, std::string path, int pollMs)
    : _unit (unit), _path (std::move (path)), _pollMs (pollMs)
{
    _thread = std::thread ([this] { run(); });
}

VirtualUnitControl::~VirtualUnitControl()
{
    {
        std::lock_guard<std::mutex> hold (_lock);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

void VirtualUnitControl::run()
{
    // Lines written before this editor started were meant for an earlier one.
    std::streamoff offset = 0;
    {
        // Opening at the end makes tellg return the current size, so only bytes appended after the
        // thread starts are performed. A missing file leaves offset at 0, so everything later
        // written to it counts.
        std::ifstream file (_path, std::ios::binary | std::ios::ate);
        if (file)
            offset = file.tellg();
    }
    std::string partial;
    for (;;)
    {
        {
            std::unique_lock<std::mutex> hold (_lock);
            // wait_for with a predicate returns true only when _stopping is set, so a stop request
            // ends the thread at once rather than after the full poll interval.
            if (_wake.wait_for (hold, std::chrono::milliseconds (_pollMs), [this] { return _stopping; }))
                return;
        }
        std::ifstream file (_path, std::ios::binary);
        if (! file)
            continue;
        file.seekg (0, std::ios::end);
        const std::streamoff size = file.tellg();
        if (size < offset)
            offset = 0; // the file was started again
        if (size == offset)
            continue;
        file.seekg (offset);
        // Sized to what tellg reported, but only gcount bytes advance offset and join partial,
        // since the read may return fewer bytes.
        std::string chunk ((size_t) (size - offset), '\0');
        file.read (&chunk[0], (std::streamsize) chunk.size());
        offset += file.gcount();
        partial.append (chunk, 0, (size_t) file.gcount());
        size_t end;
        // A trailing piece without a newline stays in partial until a later poll completes it;
        // e.g. reading "unplug\nsil" performs unplug and keeps "sil".
        while ((end = partial.find ('\n')) != std::string::npos)
        {
            const std::string line = partial.substr (0, end);
            partial.erase (0, end + 1);
            perform (_unit, line);
            // Checking after each line lets the destructor stop a long batch of lines between two
            // commands.
            std::lock_guard<std::mutex> hold (_lock);
            if (_stopping)
                return;
        }
    }
}

void VirtualUnitControl::perform (VirtualUnit& unit, const std::string& line)
{
    std::istringstream words (line);
    std::string command;
    // Only the first word selects the command; an empty line or an unknown word matches no branch
    // and does nothing.
    words >> command;
    if (command == "unplug")
    {
        unit.unplug();
    }
    else if (command == "silent")
    {
        std::string state;
        words >> state;
        // Any other word after silent, or none, leaves the unit's state unchanged.
        if (state == "on" || state == "off")
            unit.setSilent (state == "on");
    }
    else if (command == "flood")
    {
        long count = 0;
        unsigned long seed = 0;
        // Both numbers must parse and count must be positive; otherwise the whole line is ignored.
        if (! (words >> count >> seed) || count <= 0)
            return;
        if (count > floodLimit)
            count = floodLimit;
        // The same seed always draws the same sequence of reports, so a flood can be repeated.
        std::mt19937 random ((std::mt19937::result_type) seed);
        std::uniform_int_distribution<int> kind (0, 99);
        std::uniform_int_distribution<int> parameter (0, 4200); // known ids and gaps between them
        std::uniform_real_distribution<float> value (-0.5f, 2.0f);
        std::uniform_int_distribution<int> byte (0, 255);
        std::uniform_int_distribution<int> program (ProgramNumber::lowest, ProgramNumber::highest);
        for (long i = 0; i < count; ++i)
        {
            // k splits the draws: 0-84 are parameter changes (85%), 85-96 are random status
            // reports (12%), and 97-99 are preset selections (3%).
            const int k = kind (random);
            if (k < 85)
                unit.playerChangesParameter ((uint16_t) parameter (random), value (random));
            else if (k < 97)
            {
                std::array<uint8_t, Veltrinox::statusReportSize> status {};
                for (auto& b : status)
                    b = (uint8_t) byte (random);
                unit.sendStatus (status);
            }
            else
                unit.playerSelectsPreset (program (random));
        }
    }
}

} // namespace KarvellMk2
