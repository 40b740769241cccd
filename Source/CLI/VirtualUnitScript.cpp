/*
 * Plays a text script against a virtual unit on a thread of its own. load turns each line into a
 * Step, in order, and refuses the whole script at its first bad line. start runs play on that
 * thread, once. stop, which the destructor also runs, raises the stop flag and joins the thread,
 * and every wait in play goes through pauseUntil, so playing ends between steps or inside a burst.
 */
#include "VirtualUnitScript.h"

#include "Commands.h"
#include "ParameterNames.h"

#include <cmath>
#include <cstdlib>
#include <pthread.h>
#include <sstream>

namespace KarvellMk2
{
namespace Cli
{

namespace
{
    using Clock = std::chrono::steady_clock;

    bool parseNumber (const std::string& text, double& value)
    {
        if (text.empty())
            return false;
        char* end = nullptr;
        value = std::strtod (text.c_str(), &end);
        // The whole text must be consumed and the result finite, so '12x', 'inf' and 'nan' are
        // refused.
        return *end == '\0' && std::isfinite (value);
    }

    bool parseWhole (const std::string& text, long lo, long hi, long& value)
    {
        double number = 0.0;
        // A whole number in [lo, hi]: '3' and '3.0' pass, while '3.5' or a value past hi is
        // refused.
        if (! parseNumber (text, number) || number != std::floor (number) || number < (double) lo || number > (double) hi)
            return false;
        value = (long) number;
        return true;
    }
}

bool VirtualUnitScript::load (const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    if (! readWholeFile (path, bytes, error, 1024 * 1024))
        return false;

    const KarvellMk2ParamMap map;
    std::istringstream lines (std::string (bytes.begin(), bytes.end()));
    // Kept across lines: each status step sends every field set so far, so a later line changes
    // only the fields it names.
    std::array<uint8_t, Veltrinox::statusReportSize> status {};
    int number = 0;
    for (std::string line; std::getline (lines, line);)
    {
        ++number;
        std::istringstream in (line);
        std::vector<std::string> words;
        for (std::string word; in >> word;)
            words.push_back (word);
        // Blank lines and lines whose first word starts with # are skipped, but still counted, so
        // error positions match the file's lines.
        if (words.empty() || words[0][0] == '#')
            continue;

        const auto bad = [&] (const std::string& why)
        {
            error = path + ":" + std::to_string (number) + ": " + why + ": '" + line + "'";
            return false;
        };
        const auto parameter = [&] (const std::string& name, uint16_t& id)
        {
            const ParameterInfo* info = findParameterByName (map, name);
            if (info == nullptr)
                return false;
            id = (uint16_t) info->uid;
            return true;
        };

        Step step {};
        const std::string& verb = words[0];
        const size_t n = words.size();
        if (verb == "sleep" && n == 2 && parseWhole (words[1], 0, 600000, step.count))
            step.kind = Kind::Sleep;
        else if (verb == "param" && n == 3 && parameter (words[1], step.id) && parseNumber (words[2], step.to))
            step.kind = Kind::Param;
        else if (verb == "burst" && (n == 5 || n == 6) && parameter (words[1], step.id) && parseWhole (words[2], 1, 10000000, step.count)
                 && parseNumber (words[3], step.from) && parseNumber (words[4], step.to)
                 && (n == 5 || (parseNumber (words[5], step.perSecond) && step.perSecond > 0.0)))
            step.kind = Kind::Burst;
        else if (verb == "preset" && n == 2 && parseWhole (words[1], ProgramNumber::lowest, ProgramNumber::highest, step.count))
            step.kind = Kind::Preset;
        else if (verb == "unplug" && n == 1)
            step.kind = Kind::Unplug;
        else if (verb == "status")
        {
            constexpr std::pair<const char*, size_t> fields[] { { "level", 6 }, { "amp", 8 }, { "cabinet", 9 },
                                                                { "favourite", 10 }, { "loaded", 11 } };
            for (size_t i = 1; i < n; ++i)
            {
                const auto equals = words[i].find ('=');
                bool known = false;
                long value = 0;
                // A word counts only when its text before '=' is exactly a field name and the rest
                // is a whole number from 0 to 255; a word without '=' is refused as well.
                for (const auto& [key, byte] : fields)
                    if (equals != std::string::npos && words[i].compare (0, equals, key) == 0 && parseWhole (words[i].substr (equals + 1), 0, 255, value))
                    {
                        status[byte] = (uint8_t) value;
                        known = true;
                    }
                if (! known)
                    return bad ("not a status field");
            }
            step.kind = Kind::Status;
            step.status = status;
        }
        else
            return bad ("not a script step");
        _steps.push_back (step);
    }
    return true;
}

VirtualUnitScript::~VirtualUnitScript()
{
    stop();
}

void VirtualUnitScript::start (VirtualUnit& unit)
{
    // A second start while the thread exists does nothing. The unit is captured by reference, so
    // it must outlive the thread until stop joins it.
    if (! _thread.joinable())
        _thread = std::thread ([this, &unit]
        {
            pthread_setname_np (pthread_self(), "demo-player"); // told apart in CPU figures
            play (unit);
        });
}

void VirtualUnitScript::stop()
{
    {
        // The flag is set under the lock so a pauseUntil about to wait cannot check it and then
        // miss the notify.
        std::lock_guard<std::mutex> hold (_lock);
        _stopping = true;
    }
    _wake.notify_all();
    if (_thread.joinable())
        _thread.join();
}

bool VirtualUnitScript::pauseUntil (Clock::time_point when)
{
    std::unique_lock<std::mutex> hold (_lock);
    // Returns false once stop has been asked, whether that wakes the wait early or was already set
    // before it.
    _wake.wait_until (hold, when, [this] { return _stopping; });
    return ! _stopping;
}

void VirtualUnitScript::play (VirtualUnit& unit)
{
    for (const Step& step : _steps)
    {
        // Waiting until now is only a stop check before each step.
        if (! pauseUntil (Clock::now()))
            return;
        switch (step.kind)
        {
            case Kind::Sleep:
                if (! pauseUntil (Clock::now() + std::chrono::milliseconds (step.count)))
                    return;
                break;
            case Kind::Param:
                unit.playerChangesParameter (step.id, (float) step.to);
                break;
            case Kind::Burst:
            {
                const auto begin = Clock::now();
                for (long i = 0; i < step.count; ++i)
                {
                    // With a rate, change i is due i/perSecond seconds after the burst began: at
                    // 100 per second, change 3 goes out at 30 ms.
                    const auto due = step.perSecond > 0.0 ? begin + std::chrono::microseconds ((long long) (1e6 * (double) i / step.perSecond))
                                                          : Clock::time_point();
                    // Without a rate, the due time is the clock's epoch, already past, so every
                    // 256th change only checks for stop.
                    if ((step.perSecond > 0.0 || i % 256 == 0) && ! pauseUntil (due))
                        return;
                    // Linear from 'from' to 'to', with the last change exactly 'to': count 5 from
                    // 0 to 1 gives 0, 0.25, 0.5, 0.75 and 1. With count 1 the first branch is
                    // taken, so there is no division by zero.
                    const double value = i + 1 == step.count ? step.to
                                                             : step.from + (step.to - step.from) * (double) i / (double) (step.count - 1);
                    unit.playerChangesParameter (step.id, (float) value);
                }
                break;
            }
            case Kind::Status:
                unit.sendStatus (step.status);
                break;
            case Kind::Preset:
                unit.playerSelectsPreset ((int) step.count);
                break;
            case Kind::Unplug:
                unit.unplug();
                break;
        }
    }
}

} // namespace Cli
} // namespace KarvellMk2
