/*
 * Tests TaskQueue ordering, cancellation, destruction and background scheduling from outside,
 * using the same tools throughout. Journal records bodies and completions in the order they run.
 * Gate holds one body on the worker until the test releases it, so later tasks pile up behind it.
 * waitIdle queues a foreground marker task and blocks until it runs. Each test then compares the
 * Journal with the order the queue is expected to produce. Five-second timeouts turn a hung worker
 * into a failure instead of a stuck test run.
 */
#include "../../../Source/Protocol/TaskQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using namespace Veltrinox;
using namespace std::chrono_literals;

namespace
{
    // An ordered record of what ran, shared by bodies and completions.
    struct Journal
    {
        // Locked because bodies and completions write from the worker while the test thread reads.
        void add (std::string entry)
        {
            std::lock_guard<std::mutex> hold (lock);
            entries.push_back (std::move (entry));
        }
        // Returns a copy taken under the lock, so the caller compares it without racing the
        // worker.
        std::vector<std::string> get()
        {
            std::lock_guard<std::mutex> hold (lock);
            return entries;
        }
        std::mutex lock;
        std::vector<std::string> entries;
    };

    // Holds a body until the test opens it, and tells when the body started.
    struct Gate
    {
        // The body sets started, and the test sets open to release the body.
        std::promise<void> started, open;
        // Created at construction, before open is fulfilled, so the body can wait on it at any
        // time.
        std::shared_future<void> openFuture { open.get_future().share() };
        // A promise hands out its future only once, so each Gate supports a single waitStarted
        // call.
        void waitStarted() { ASSERT_EQ (started.get_future().wait_for (5s), std::future_status::ready); }
    };

    // Foreground tasks run in order, so by the time this marker runs, every foreground task queued
    // before it has finished.
    void waitIdle (TaskQueue& queue)
    {
        std::promise<void> done;
        queue.addTask ([&] (TaskQueue::Task&) { done.set_value(); return Result::success; });
        ASSERT_EQ (done.get_future().wait_for (5s), std::future_status::ready);
    }
}

TEST (TaskQueue, RunsInOrderOnOneWorkerWithCompletions)
{
    Journal journal;
    std::vector<std::thread::id> bodyThreads;
    TaskQueue queue;
    for (int i = 0; i < 5; ++i)
        queue.addTask ([&, i] (TaskQueue::Task&) {
                           journal.add ("body" + std::to_string (i));
                           // Unlocked on purpose: only the worker writes, and the test reads only
                           // after waitIdle.
                           bodyThreads.push_back (std::this_thread::get_id()); // only the worker writes
                           return Result::success;
                       },
                       [&, i] { journal.add ("done" + std::to_string (i)); });
    waitIdle (queue);

    // Each completion runs right after its own body, before the next body starts.
    EXPECT_EQ (journal.get(), (std::vector<std::string> { "body0", "done0", "body1", "done1", "body2", "done2", "body3", "done3", "body4", "done4" }));
    ASSERT_EQ (bodyThreads.size(), 5u);
    for (auto id : bodyThreads)
    {
        EXPECT_EQ (id, bodyThreads[0]);
        EXPECT_NE (id, std::this_thread::get_id());
    }
}

TEST (TaskQueue, CancelAllOnIdleQueueChangesNothing)
{
    TaskQueue queue;
    queue.cancelAll();
    bool ran = false;
    // A cancelAll on an idle queue leaves no mark on tasks queued after it.
    queue.addTask ([&] (TaskQueue::Task& t) { ran = ! t.isCancelled(); return Result::success; });
    waitIdle (queue);
    EXPECT_TRUE (ran);
}

TEST (TaskQueue, CancelWhileRunningMarksRunningAndSkipsPendingBodies)
{
    Journal journal;
    Gate gate;
    bool firstSawMark = false;
    TaskQueue queue;

    queue.addTask ([&] (TaskQueue::Task& t) {
                       gate.started.set_value();
                       gate.openFuture.wait();
                       // Read only after the gate opens, which happens after cancelAll, so the
                       // mark is already set.
                       firstSawMark = t.isCancelled();
                       journal.add ("body0");
                       return Result::success;
                   },
                   [&] { journal.add ("done0"); });
    for (int i = 1; i < 3; ++i)
        queue.addTask ([&, i] (TaskQueue::Task&) { journal.add ("body" + std::to_string (i)); return Result::success; },
                       [&, i] { journal.add ("done" + std::to_string (i)); });

    gate.waitStarted();
    // Body0 is held at the gate until after this call returns, so a blocking cancelAll would
    // deadlock the test.
    queue.cancelAll(); // must not wait for the running body
    gate.open.set_value();

    bool laterRan = false;
    queue.addTask ([&] (TaskQueue::Task&) { laterRan = true; return Result::success; });
    waitIdle (queue);

    EXPECT_TRUE (firstSawMark);
    // The pending bodies 1 and 2 were skipped, yet their completions still ran, in order.
    EXPECT_EQ (journal.get(), (std::vector<std::string> { "body0", "done0", "done1", "done2" }));
    EXPECT_TRUE (laterRan) << "tasks added after cancelAll run normally";
}

TEST (TaskQueue, BodyThatAddsATaskRunsItAfterItself)
{
    Journal journal;
    TaskQueue queue;
    std::promise<void> finished;
    queue.addTask ([&] (TaskQueue::Task&) {
        // Adding a task from within a running body must neither block nor run the new task before
        // the current body returns.
        queue.addTask ([&] (TaskQueue::Task&) {
            journal.add ("inner");
            finished.set_value();
            return Result::success;
        });
        journal.add ("outer end");
        return Result::success;
    });
    ASSERT_EQ (finished.get_future().wait_for (5s), std::future_status::ready);
    EXPECT_EQ (journal.get(), (std::vector<std::string> { "outer end", "inner" }));
}

TEST (TaskQueue, DestructionWaitsForRunningBodyAndDrainsPending)
{
    Journal journal;
    Gate gate;
    std::thread opener;
    {
        TaskQueue queue;
        queue.addTask ([&] (TaskQueue::Task& t) {
                           gate.started.set_value();
                           gate.openFuture.wait();
                           (void) t;
                           journal.add ("body0");
                           return Result::success;
                       },
                       [&] { journal.add ("done0"); });
        for (int i = 1; i < 3; ++i)
            queue.addTask ([&, i] (TaskQueue::Task&) { journal.add ("body" + std::to_string (i)); return Result::success; },
                           [&, i] { journal.add ("done" + std::to_string (i)); });
        gate.waitStarted();
        // The gate opens from another thread while the destructor is already blocked. "opened"
        // preceding "body0" proves that the destructor waited.
        opener = std::thread ([&] {
            std::this_thread::sleep_for (200ms); // ample time for the destructor to be waiting
            journal.add ("opened");
            gate.open.set_value();
        });
    } // the destructor must block until body0 returns
    opener.join();

    // Unlike cancelAll, destruction runs the pending bodies 1 and 2 rather than skipping them.
    EXPECT_EQ (journal.get(), (std::vector<std::string> { "opened", "body0", "done0", "done1", "done2" }));
}

TEST (TaskQueue, IdleQueueIsDestroyedPromptly)
{
    const auto start = std::chrono::steady_clock::now();
    // Twenty idle queues built and destroyed within 2 s: shutting down an idle worker must be
    // quick.
    for (int i = 0; i < 20; ++i)
        TaskQueue queue;
    EXPECT_LT (std::chrono::steady_clock::now() - start, 2s);
}

TEST (TaskQueue, ManyProducersKeepEachProducersOrder)
{
    constexpr int producers = 3, perProducer = 200;
    // There is one vector per producer, written only by the worker.
    std::vector<std::vector<int>> seen (producers);
    {
        TaskQueue queue;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back ([&, p] {
                for (int i = 0; i < perProducer; ++i)
                    queue.addTask ([&, p, i] (TaskQueue::Task&) { seen[(size_t) p].push_back (i); return Result::success; });
            });
        for (auto& t : threads)
            t.join();
        waitIdle (queue);
    }
    for (const auto& s : seen)
    {
        ASSERT_EQ (s.size(), (size_t) perProducer);
        for (int i = 0; i < perProducer; ++i)
            EXPECT_EQ (s[(size_t) i], i);
    }
}

TEST (TaskQueue, BackgroundTasksRunOnlyWhenNoOtherTaskWaits)
{
    Journal journal;
    Gate gate;
    TaskQueue queue;
    bool sawWaiting = false;
    // Holding bg0 at the gate lets the four tasks below queue up behind it.
    queue.addBackgroundTask ([&] (TaskQueue::Task&) {
        gate.started.set_value();
        gate.openFuture.wait();
        // Read once the gate opens, when fg0 and fg1 are already queued, so it should be true.
        sawWaiting = queue.hasWaitingForeground(); // the worker's own view, read after the body
        journal.add ("bg0");
        return Result::success;
    });
    gate.waitStarted();
    // Only bg0 is present, and it is running, so no foreground task is waiting.
    EXPECT_FALSE (queue.hasWaitingForeground());

    // The queueing order is bg1, fg0, bg2, fg1, yet fg0 and fg1 must run before either background
    // task.
    queue.addBackgroundTask ([&] (TaskQueue::Task&) { journal.add ("bg1"); return Result::success; }, [&] { journal.add ("bg1 done"); });
    queue.addTask ([&] (TaskQueue::Task&) { journal.add ("fg0"); return Result::success; });
    queue.addBackgroundTask ([&] (TaskQueue::Task&) { journal.add ("bg2"); return Result::success; });
    queue.addTask ([&] (TaskQueue::Task&) { journal.add ("fg1"); return Result::success; });
    EXPECT_TRUE (queue.hasWaitingForeground());
    gate.open.set_value();

    waitIdle (queue);
    // waitIdle's own task is foreground: it may overtake the background ones.
    const auto ran = journal.get();
    ASSERT_GE (ran.size(), 3u);
    // The marker adds no Journal entry, so it never appears in these vectors.
    EXPECT_EQ (std::vector<std::string> (ran.begin(), ran.begin() + 3), (std::vector<std::string> { "bg0", "fg0", "fg1" }));
    EXPECT_TRUE (sawWaiting);

    // Background tasks keep their own order.
    std::promise<void> allDone;
    // Queued behind bg1 and bg2, so its completion fires only after both have run, in their own
    // order.
    queue.addBackgroundTask ([&] (TaskQueue::Task&) { return Result::success; }, [&] { allDone.set_value(); });
    ASSERT_EQ (allDone.get_future().wait_for (5s), std::future_status::ready);
    const auto all = journal.get();
    EXPECT_EQ (std::vector<std::string> (all.begin() + 3, all.end()), (std::vector<std::string> { "bg1", "bg1 done", "bg2" }));
}
