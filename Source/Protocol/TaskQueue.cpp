#include "TaskQueue.h"

namespace Veltrinox
{

TaskQueue::TaskQueue()
    : _worker ([this] { workerLoop(); })
{
}

TaskQueue::~TaskQueue()
{
    {
        std::lock_guard<std::mutex> hold (_lock);
        _running = false;
    }
    cancelAll();
    _wakeUp.notify_all();
    _worker.join();
}

void TaskQueue::addTask (std::function<Result (Task&)> body, std::function<void()> completion)
{
    add (Task (std::move (body), std::move (completion), false));
}

void TaskQueue::addBackgroundTask (std::function<Result (Task&)> body, std::function<void()> completion)
{
    add (Task (std::move (body), std::move (completion), true));
}

void TaskQueue::add (Task task)
{
    {
        std::lock_guard<std::mutex> hold (_lock);
        if (! task.background)
            ++_waitingForeground;
        _pending.push_back (std::move (task));
    }
    _wakeUp.notify_all();
}

bool TaskQueue::hasWaitingForeground() const
{
    std::lock_guard<std::mutex> hold (_lock);
    return _waitingForeground > 0;
}

void TaskQueue::cancelAll()
{
    std::lock_guard<std::mutex> hold (_lock);
    for (auto& task : _pending)
        task.cancelled.store (true, std::memory_order_release);
    if (_current != nullptr)
        _current->cancelled.store (true, std::memory_order_release);
}

void TaskQueue::workerLoop()
{
    std::unique_lock<std::mutex> hold (_lock);
    for (;;)
    {
        while (_pending.empty())
        {
            if (! _running)
                return;
            _wakeUp.wait (hold);
        }

        // The oldest foreground task if any waits, else the oldest background one.
        auto next = _pending.begin();
        if (_waitingForeground > 0)
        {
            while (next->background)
                ++next;
            --_waitingForeground;
        }
        Task local (std::move (*next));
        _pending.erase (next);
        _current = &local;
        hold.unlock();

        // Nothing is held here: addTask and cancelAll return at once during a body.
        if (! local.isCancelled() && local.body)
            local.body (local);
        if (local.completion)
            local.completion();

        hold.lock();
        _current = nullptr;
        // `local` is destroyed at the end of this scope with the lock held, as
        // cancelAll may still have been looking at it just before.
    }
}

} // namespace Veltrinox
