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
    {
        std::lock_guard<std::mutex> hold (_lock);
        _pending.emplace_back (std::move (body), std::move (completion));
    }
    _wakeUp.notify_all();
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

        Task local (std::move (_pending.front()));
        _pending.pop_front();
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
