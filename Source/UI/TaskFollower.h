#pragma once

// Runs a step on the message thread once a task of the editor service has
// finished and the service is idle again, so that a second task (a preset
// change after a save) can start. Polls: the service reports on its own
// threads, and the step must run where the panel lives.

#include "Model/KarvellMk2EditorService.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace KarvellMk2
{

class TaskFollower : private juce::Timer
{
public:
    explicit TaskFollower (KarvellMk2EditorService& s, int pollMs = 10) : service (s), interval (pollMs) {}
    ~TaskFollower() override { stopTimer(); }

    // `then` (true: the task succeeded) replaces any step still waiting.
    void follow (TaskOutcomePtr task, std::function<void (bool ok)> then)
    {
        outcome = std::move (task);
        step = std::move (then);
        startTimer (interval);
    }

    bool isWaiting() const noexcept { return isTimerRunning(); }

private:
    void timerCallback() override
    {
        if (outcome == nullptr)
        {
            stopTimer();
            return;
        }
        const bool finished = outcome->isFinished();
        const auto state = service.getState();
        if (! finished || (outcome->getResult().ok && state != KarvellMk2EditorService::Idle
                           && state != KarvellMk2EditorService::Failed && state != KarvellMk2EditorService::NotConnected))
            return;
        stopTimer();
        auto run = std::move (step);
        const bool ok = outcome->getResult().ok && state == KarvellMk2EditorService::Idle;
        outcome.reset();
        if (run)
            run (ok);
    }

    KarvellMk2EditorService& service;
    int interval;
    TaskOutcomePtr outcome;
    std::function<void (bool)> step;
};

} // namespace KarvellMk2
