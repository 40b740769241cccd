#pragma once

#include "VeltrinoxResult.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace Veltrinox
{

// Runs work one task at a time, in the order it was added, on one worker
// thread that the queue owns. Cancelling only marks tasks: a pending task
// marked cancelled still leaves the queue in its turn, its body skipped and
// its completion run; a running body sees the mark only if it reads it.
//
// Background tasks (work nobody waits for, such as a copy of the whole unit
// taken in small steps) run only when no other task is waiting: every task
// added with addTask goes ahead of every waiting background task, and a
// running background body can ask whether one waits (hasWaitingForeground)
// and end early. Among themselves both kinds keep the order they were added.
class TaskQueue
{
public:
    struct Task
    {
        std::function<Result (Task&)> body;
        std::function<void()> completion;
        // Set by cancelAll under the queue's lock, read by the running body
        // without it: only ever goes from false to true.
        std::atomic<bool> cancelled { false };
        bool background = false; // fixed when added

        Task() = default;
        Task (std::function<Result (Task&)> b, std::function<void()> c, bool inBackground = false)
            : body (std::move (b)), completion (std::move (c)), background (inBackground) {}
        Task (Task&& other) noexcept
            : body (std::move (other.body)),
              completion (std::move (other.completion)),
              cancelled (other.cancelled.load()),
              background (other.background) {}
        Task& operator= (Task&& other) noexcept
        {
            body = std::move (other.body);
            completion = std::move (other.completion);
            cancelled = other.cancelled.load();
            background = other.background;
            return *this;
        }

        bool isCancelled() const noexcept { return cancelled.load (std::memory_order_acquire); }
    };

    TaskQueue();
    ~TaskQueue();

    TaskQueue (const TaskQueue&) = delete;
    TaskQueue& operator= (const TaskQueue&) = delete;

    // Never blocks on a running task; callable from any thread, the worker included.
    void addTask (std::function<Result (Task&)> body, std::function<void()> completion = {});
    // The same for a background task: it runs once no task added with addTask waits.
    void addBackgroundTask (std::function<Result (Task&)> body, std::function<void()> completion = {});

    // Whether a task added with addTask waits to run (the running one not
    // counted): a background body that sees it gives way. Any thread.
    bool hasWaitingForeground() const;

    // Marks every pending task and the running one; removes and waits for nothing.
    void cancelAll();

private:
    void workerLoop();

    void add (Task task);

    std::deque<Task> _pending;
    size_t _waitingForeground = 0; // foreground tasks in _pending
    Task* _current = nullptr;
    mutable std::mutex _lock; // guards _pending, _waitingForeground, _current, _running; always the innermost lock
    std::condition_variable _wakeUp;
    bool _running = true;
    std::thread _worker; // declared last: started once every member above exists
};

} // namespace Veltrinox
