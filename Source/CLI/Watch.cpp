// watch: follows what the unit reports, one line per change, until it is
// stopped (SIGINT, SIGTERM, SIGHUP) or the unit goes.
//
// Threads: the unit's reader and the service's worker call the listener,
// which only records the report in a small queue and wakes the main thread;
// the main thread prints. The stop signals are blocked in every thread and
// taken by one thread with sigwait, so no code runs in a signal handler.

#include "Commands.h"
#include "Describe.h"
#include "ParameterNames.h"
#include "UnitSession.h"
#include "ValueInput.h"

#include "Catalogue/UnitPlaces.h"
#include "Protocol/CleanText.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace KarvellMk2
{
namespace Cli
{

namespace
{
    using Service = KarvellMk2EditorService;
    using ParameterValue = Service::ParameterValue;
    using Clock = std::chrono::steady_clock;

    // What the unit reported since the printer last looked. Reports of one
    // parameter collapse to the latest value, so however fast the unit
    // reports, the queue never holds more than one entry per parameter.
    class ReportQueue
    {
    public:
        struct Pending
        {
            std::vector<std::pair<KarvellMk2ParamID, ParameterValue>> parameters; // in order of first report
            bool dataChanged = false;
            bool stateChanged = false;
            bool stop = false;
        };

        void parameter (KarvellMk2ParamID id, const ParameterValue& value)
        {
            {
                std::lock_guard<std::mutex> hold (_lock);
                auto [slot, added] = _slots.try_emplace ((int32_t) id, _pending.parameters.size());
                if (added)
                    _pending.parameters.emplace_back (id, value);
                else
                    _pending.parameters[slot->second].second = value;
            }
            _wake.notify_one();
        }

        void dataChanged() { raise (&Pending::dataChanged); }
        void stateChanged() { raise (&Pending::stateChanged); }
        void stop() { raise (&Pending::stop); }

        // Waits until something is pending or `timeout` passes, then takes
        // everything pending into `out` (whose storage is reused).
        void take (Pending& out, std::chrono::milliseconds timeout)
        {
            out.parameters.clear();
            std::unique_lock<std::mutex> hold (_lock);
            _wake.wait_for (hold, timeout, [this]
            {
                return ! _pending.parameters.empty() || _pending.dataChanged || _pending.stateChanged || _pending.stop;
            });
            std::swap (out.parameters, _pending.parameters);
            _slots.clear();
            out.dataChanged = std::exchange (_pending.dataChanged, false);
            out.stateChanged = std::exchange (_pending.stateChanged, false);
            out.stop = _pending.stop; // stays: nothing after a stop matters
        }

    private:
        void raise (bool Pending::*flag)
        {
            {
                std::lock_guard<std::mutex> hold (_lock);
                _pending.*flag = true;
            }
            _wake.notify_one();
        }

        std::mutex _lock; // guards the two members below; taken alone (inside the service's listener lock)
        Pending _pending;
        std::map<int32_t, size_t> _slots; // parameter -> its place in _pending.parameters
        std::condition_variable _wake;
    };

    // SIGINT, SIGTERM and SIGHUP end the watch. Made before any other thread starts,
    // so every thread inherits the blocked signals and only this one takes
    // them. They stay blocked to the end of the program: a second Ctrl-C
    // while the session closes does not cut the demo unit's save short.
    class StopSignals
    {
    public:
        explicit StopSignals (ReportQueue& queue)
        {
            sigemptyset (&_signals);
            sigaddset (&_signals, SIGINT);
            sigaddset (&_signals, SIGTERM);
            sigaddset (&_signals, SIGHUP); // the terminal went away
            pthread_sigmask (SIG_BLOCK, &_signals, nullptr);
            _thread = std::thread ([this, &queue]
            {
                for (;;)
                {
                    int signal = 0;
                    if (sigwait (&_signals, &signal) != 0)
                        continue;
                    if (_ending.load())
                        return;
                    queue.stop();
                }
            });
        }

        ~StopSignals()
        {
            _ending.store (true);
            pthread_kill (_thread.native_handle(), SIGTERM); // wakes sigwait; blocked, so it ends nothing else
            _thread.join();
        }

        StopSignals (const StopSignals&) = delete;
        StopSignals& operator= (const StopSignals&) = delete;

    private:
        sigset_t _signals {};
        std::atomic<bool> _ending { false };
        std::thread _thread;
    };

    // Removes the listener before the objects it writes to go.
    class ListenerGuard
    {
    public:
        ListenerGuard (Service& service, Service::Listener& listener) : _service (service), _listener (listener)
        {
            _service.addListener (&_listener);
        }
        ~ListenerGuard() { _service.removeListener (&_listener); }

        ListenerGuard (const ListenerGuard&) = delete;
        ListenerGuard& operator= (const ListenerGuard&) = delete;

    private:
        Service& _service;
        Service::Listener& _listener;
    };

    // Prints changes against what it last printed (or saw at the start), so
    // a value is printed once however often it was reported, and a change the
    // service took in by reloading (a preset change, a report that came while
    // it was busy) still shows up.
    class ChangePrinter
    {
    public:
        ChangePrinter (Service& service, bool json) : _service (service), _map (service.getParamMap()), _json (json) {}

        void takeSnapshot()
        {
            for (const auto& row : parameterNames)
            {
                ParameterValue value;
                if (_service.getParameterValue (row.id, value).ok)
                    _known[(int32_t) row.id] = toRawValue (value);
            }
            _preset = _service.getCurrentPresetIndex();
            _ampIndex = _service.getCurrentAmpIndex();
            _cabIndex = _service.getCurrentCabIndex();
            _ampName = _service.getPresetAmpName();
            _cabName = _service.getPresetCabName();
        }

        // False once standard output cannot be written.
        bool parameter (KarvellMk2ParamID id, const ParameterValue& value)
        {
            const ParameterInfo* info = _map.findParameter (id);
            if (info == nullptr)
                return true;
            // As the value stores hold it: a status level is reported as a
            // double but kept (and read back) as a float.
            const float raw = toRawValue (value);
            auto known = _known.find ((int32_t) id);
            if (known != _known.end() && known->second == raw)
                return true;
            _known[(int32_t) id] = raw;
            return printParameter (*info, value);
        }

        // Prints a slot that differs from what was last seen of it, and remembers it.
        bool slotSeen (const char* kind, int index, const std::string& name, int& seenIndex, std::string& seenName)
        {
            if (index == seenIndex && name == seenName)
                return true;
            seenIndex = index;
            seenName = name;
            return printSlot (kind, index, name);
        }

        bool dataChanged()
        {
            const int preset = _service.getCurrentPresetIndex();
            if (preset != _preset)
            {
                _preset = preset;
                if (! printPreset (programNumberOf (preset)))
                    return false;
            }
            if (! slotSeen ("amp", _service.getCurrentAmpIndex(), _service.getPresetAmpName(), _ampIndex, _ampName)
                || ! slotSeen ("cabinet", _service.getCurrentCabIndex(), _service.getPresetCabName(), _cabIndex, _cabName))
                return false;
            for (const auto& row : parameterNames)
            {
                ParameterValue value;
                if (_service.getParameterValue (row.id, value).ok && ! parameter (row.id, value))
                    return false;
            }
            return true;
        }

        int writeError() const { return _writeError; }

    private:
        bool printParameter (const ParameterInfo& info, const ParameterValue& value)
        {
            if (_json)
            {
                JsonWriter json;
                json.beginObject();
                json.key ("event").value ("parameter");
                writeParameterFields (json, info, value);
                json.endObject();
                return writeLine (JsonWriter::oneLine (json.text()));
            }
            const std::string number = info.valueType == ValueType::Integer ? std::to_string ((long long) value.value)
                                                                            : JsonWriter::floatText ((float) value.value);
            return writeLine (std::string ("parameter ") + parameterName (info.id) + " " + number + " " + displayText (info, value));
        }

        bool printPreset (int number)
        {
            if (_json)
            {
                JsonWriter json;
                json.beginObject();
                json.key ("event").value ("preset");
                json.key ("number").value (number);
                json.endObject();
                return writeLine (JsonWriter::oneLine (json.text()));
            }
            return writeLine ("preset " + std::to_string (number));
        }

        // The amp or cabinet the unit has loaded: its 1-based position as
        // the unit's status names it (none: null, or "-") and its name.
        bool printSlot (const char* event, int index, const std::string& name)
        {
            if (_json)
            {
                JsonWriter json;
                json.beginObject();
                json.key ("event").value (event);
                json.key ("number");
                if (index >= 0)
                    json.value (index + 1);
                else
                    json.null();
                json.key ("name").value (name);
                json.endObject();
                return writeLine (JsonWriter::oneLine (json.text()));
            }
            // A name read from the unit may hold any byte; one line stays one line.
            const std::string shown = Veltrinox::cleanText (name);
            return writeLine (std::string (event) + " " + (index >= 0 ? std::to_string (index + 1) : std::string ("-")) + " " + shown);
        }

        // One line, flushed at once: whoever reads the other end sees every
        // change as it happens.
        bool writeLine (const std::string& line)
        {
            if (_writeError != 0)
                return false;
            const std::string text = line + "\n";
            if (std::fwrite (text.data(), 1, text.size(), stdout) != text.size() || std::fflush (stdout) != 0)
            {
                _writeError = errno != 0 ? errno : EIO;
                return false;
            }
            return true;
        }

        Service& _service;
        const KarvellMk2ParamMap& _map;
        const bool _json;
        std::map<int32_t, float> _known; // parameter -> the value last printed (or seen at the start)
        int _preset = -1;
        int _ampIndex = -1;
        int _cabIndex = -1;
        std::string _ampName;
        std::string _cabName;
        int _writeError = 0;
    };

    // The refresh asks the unit for a status report as its last step; its
    // answer belongs to the starting point, not to the changes.
    void waitForFirstStatus (Service& service, ReportQueue& queue, ReportQueue::Pending& scratch)
    {
        const KarvellMk2ParamMap& map = service.getParamMap();
        const ParameterInfo* level = map.findParameter (ReportedLevel);
        const auto deadline = Clock::now() + std::chrono::seconds (1);
        while (level != nullptr && Clock::now() < deadline)
        {
            if (service.getStatusValues().count ((uint32_t) level->valueKey) != 0)
                break;
            queue.take (scratch, std::chrono::milliseconds (50));
            if (scratch.stop || scratch.stateChanged)
                break;
        }
        service.waitUntilIdle (1000); // a reload the status report asked for
    }

    // Whether standard output is a pipe whose reader has gone: then nobody
    // hears of the next change, so there is no point waiting for it.
    bool outputClosed()
    {
        pollfd output { STDOUT_FILENO, 0, 0 };
        return ::poll (&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
    }
}

int runWatch (Invocation& inv)
{
    ReportQueue queue;
    StopSignals signals (queue); // before the session starts any thread
    std::signal (SIGPIPE, SIG_IGN); // a reader that goes away is seen as a failed write

    UnitScope session (inv);
    if (const int code = session.open(); code != exitSuccess)
        return code;
    Service& service = session->service();

    Service::Listener listener;
    listener.onParameterChanged = [&queue] (KarvellMk2ParamID id, const ParameterValue& value) { queue.parameter (id, value); };
    listener.onDataChanged = [&queue] { queue.dataChanged(); };
    listener.onStateChanged = [&queue] (Service::State) { queue.stateChanged(); };
    ListenerGuard attached (service, listener);

    ReportQueue::Pending pending;
    waitForFirstStatus (service, queue, pending);
    ChangePrinter printer (service, inv.global.json);
    printer.takeSnapshot();

    if (::isatty (STDERR_FILENO) == 1)
        std::fprintf (stderr, "Watching the unit; press Ctrl-C to stop.\n");
    session->startScript();

    // A unit on USB is looked for on the bus now and then; one that leaves
    // is otherwise only noticed when its reader fails.
    constexpr auto busCheckInterval = std::chrono::milliseconds (500);
    auto lastBusCheck = Clock::now();
    for (;;)
    {
        queue.take (pending, busCheckInterval);
        bool written = true;
        for (const auto& [id, value] : pending.parameters)
            written = written && printer.parameter (id, value);
        if (pending.dataChanged)
            written = written && printer.dataChanged();
        if (! written)
        {
            // The reader of a pipe went away (`watch | head`): it has what it wanted.
            if (printer.writeError() == EPIPE)
                return exitSuccess;
            return fail (exitFailure, std::string ("Cannot write to standard output: ") + std::strerror (printer.writeError()));
        }
        if (pending.stop)
            return exitSuccess;

        const auto now = Clock::now();
        if (pending.stateChanged || now - lastBusCheck >= busCheckInterval)
        {
            lastBusCheck = now;
            if (outputClosed())
                return exitSuccess;
            if (const int code = session->checkAttached(); code != exitSuccess)
                return code;
        }
    }
}

} // namespace Cli
} // namespace KarvellMk2
