/*
 * Decides what a quit request does from the editor service's state: quit at once, ask first, or
 * wait behind a notice until a firmware update, restore or compare is over. requestQuit picks a
 * Plan through planFor and shows one modal AlertWindow. The timer then polls the state every
 * pollMs and quits once the awaited task has ended. It also watches the unit's reply count and
 * offers "Quit anyway" after noAnswerMs of silence. A shared int token is bumped by each show and
 * finish, so the modal callback ignores answers from notices that were replaced or closed.
 */
#include "App/QuitGuard.h"

#include "Protocol/VeltrinoxResult.h"

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::logMessage;

namespace
{
    // Button results of the notices.
    constexpr int cancelResult = 0;
    // quitResult is shared by the Quit, Stop and Quit, and Quit Now buttons, so answered treats
    // all three alike.
    constexpr int quitResult = 1;
    constexpr int quitAnywayResult = 2;
    constexpr int stopRestoreResult = 3;

    // BackingUp and Receiving get their own text. Sending, the only other state that plans
    // AskFirst, gets the general transfer text.
    juce::String questionFor (QuitGuard::State state)
    {
        switch (state)
        {
            case KarvellMk2EditorService::BackingUp:
                return "A backup is running.\nIf you quit now, no backup file is written.";
            case KarvellMk2EditorService::Receiving:
                return "A preset is being saved or exported.\nIf you quit now, it stops part way and no file is written.";
            default:
                return "A transfer to the unit is running.\nIf you quit now, it stops part way.";
        }
    }

    const char* const firmwareMessage = "The firmware update is running.\n"
                                        "The editor quits as soon as the unit has received all of the firmware.";
    const char* const restoreMessage = "A backup is being restored to the unit.\n"
                                       "The editor quits as soon as the last preset has been written.";
    const char* const compareMessage = "Your edit is going back into the unit after the compare.\n"
                                       "The editor quits as soon as it is back.";
    const char* const silentNote = "\n\nThe unit has stopped answering.";
} // namespace

// Example: UpdatingFirmware gives WaitForFirmware, BackingUp gives AskFirst, and NotConnected or
// Idle fall to the default and give QuitNow.
QuitGuard::Plan QuitGuard::planFor (State state) noexcept
{
    switch (state)
    {
        case KarvellMk2EditorService::UpdatingFirmware:
            return Plan::WaitForFirmware;
        case KarvellMk2EditorService::Restoring:
            return Plan::WaitForRestore;
        case KarvellMk2EditorService::BackingUp:
        case KarvellMk2EditorService::Sending:
        case KarvellMk2EditorService::Receiving:
            return Plan::AskFirst;
        default:
            // Waiting for the unit to restart after its firmware is no
            // transfer: the unit already has every byte.
            return Plan::QuitNow;
    }
}

QuitGuard::QuitGuard (Callbacks c, juce::Component* overComponent, Timings t)
    : callbacks (std::move (c)), over (overComponent), timings (t)
{
}

QuitGuard::~QuitGuard()
{
    stopTimer();
    token.reset(); // an answer still on its way finds nobody
    notice.reset();
}

void QuitGuard::requestQuit()
{
    // A second request while a notice is up only raises that notice, so at most one notice is
    // shown at a time.
    if (notice != nullptr)
    {
        notice->toFront (true);
        return;
    }

    // Missing callbacks count as NotConnected and zero replies, and that state plans QuitNow.
    const State state = callbacks.state ? callbacks.state() : KarvellMk2EditorService::NotConnected;
    // The silence clock starts at this request, and quitAnywayOffered is cleared, so each request
    // waits the full noAnswerMs before offering to quit anyway.
    lastAnswers = callbacks.unitAnswers ? callbacks.unitAnswers() : 0;
    lastAnswerAt = juce::Time::getMillisecondCounter();
    quitAnywayOffered = false;
    switch (planFor (state))
    {
        case Plan::QuitNow:
            // Even with no transfer running, an edit that must go back after a compare turns the
            // quit into a wait. A true result from endCompare means that return has begun.
            if (callbacks.endCompare && callbacks.endCompare())
            {
                logMessage (LogLevel::Info, "Quit asked for while comparing: quitting once the edit is back in the unit");
                show (Shown::CompareNotice, "Comparing", compareMessage);
                break;
            }
            // Returns before the timer starts, since nothing is waited on.
            finish (true);
            return;
        case Plan::AskFirst:
            logMessage (LogLevel::Info, "Quit asked for while a task runs: asking first");
            show (Shown::Question, "Quit", questionFor (state));
            break;
        case Plan::WaitForFirmware:
            logMessage (LogLevel::Info, "Quit asked for during a firmware update: quitting once it has been sent");
            show (Shown::FirmwareNotice, "Updating Firmware", firmwareMessage);
            break;
        case Plan::WaitForRestore:
            logMessage (LogLevel::Info, "Quit asked for during a restore: quitting once it has been written");
            show (Shown::RestoreNotice, "Restoring Backup", restoreMessage);
            break;
    }
    // Polling follows every notice: it ends the wait once the task is over and notices a unit that
    // has gone silent.
    startTimer (timings.pollMs);
}

void QuitGuard::show (Shown what, const juce::String& title, const juce::String& message)
{
    // The old notice is destroyed first, and shown and noticeText then describe the new one.
    notice.reset();
    shown = what;
    noticeText = message;
    notice = std::make_unique<juce::AlertWindow> (title, message, juce::MessageBoxIconType::NoIcon, over);
    notice->setName (title);

    switch (what)
    {
        case Shown::Question:
            notice->addButton ("Quit", quitResult, juce::KeyPress (juce::KeyPress::returnKey));
            notice->addButton ("Cancel", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
            break;
        case Shown::FirmwareNotice:
            notice->addButton ("Don't Quit", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
            break;
        case Shown::RestoreNotice:
            notice->addButton ("Stop Restore", stopRestoreResult);
            notice->addButton ("Don't Quit", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
            break;
        case Shown::StopRestore:
            notice->addButton ("Stop and Quit", quitResult);
            notice->addButton ("Cancel", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
            break;
        case Shown::CompareNotice:
            notice->addButton ("Quit Now", quitResult);
            notice->addButton ("Don't Quit", cancelResult, juce::KeyPress (juce::KeyPress::escapeKey));
            break;
        case Shown::None:
            break;
    }
    // A restore notice shown again after the silence was already noted (a cancelled StopRestore)
    // keeps its note and Quit anyway button here, because offerQuitAnyway runs only once per
    // request.
    if (quitAnywayOffered && (what == Shown::FirmwareNotice || what == Shown::RestoreNotice))
    {
        noticeText = message + silentNote;
        notice->setMessage (noticeText);
        notice->addButton ("Quit anyway", quitAnywayResult);
    }

    // Each notice gets a fresh serial, and the callback holds only a weak pointer. Once the
    // destructor resets the token, or a later show or finish bumps it, the answer is dropped.
    const int serial = ++*token;
    std::weak_ptr<int> alive = token;
    notice->enterModalState (true, juce::ModalCallbackFunction::create ([this, alive, serial, what] (int result)
    {
        // Also called when a notice is closed by the guard itself: only the
        // answer to the notice on screen counts.
        const auto held = alive.lock();
        if (held != nullptr && *held == serial)
            answered (what, result);
    }), false);
}

void QuitGuard::answered (Shown what, int result)
{
    switch (what)
    {
        case Shown::Question:
        case Shown::StopRestore:
        case Shown::CompareNotice:
            // In the three two-button notices, anything but quitResult counts as a cancel. A
            // StopRestore cancelled while the restore still runs goes back to the restore notice;
            // otherwise the guard ends without quitting.
            if (result == quitResult)
            {
                logMessage (LogLevel::Info, what == Shown::StopRestore ? "Restore stopped by quitting" : "Quit confirmed");
                finish (true);
            }
            else if (what == Shown::StopRestore && planFor (callbacks.state()) == Plan::WaitForRestore)
                show (Shown::RestoreNotice, "Restoring Backup", restoreMessage); // back to waiting
            else
                finish (false);
            return;
        case Shown::FirmwareNotice:
        case Shown::RestoreNotice:
            // Don't Quit ends the guard without quitting. Stop Restore does not quit at once but
            // asks again through the StopRestore question.
            if (result == quitAnywayResult)
            {
                logMessage (LogLevel::Warning, "Quit anyway: the unit stopped answering");
                finish (true);
            }
            else if (result == stopRestoreResult)
                show (Shown::StopRestore, "Stop Restore",
                      "Stop the restore and quit?\n\nThe unit keeps what has been written so far; "
                      "the rest of the bundle is not restored.");
            else
                finish (false);
            return;
        case Shown::None:
            return;
    }
}

void QuitGuard::timerCallback()
{
    // With no notice there is nothing to wait for, so the timer stops itself.
    if (notice == nullptr)
    {
        stopTimer();
        return;
    }

    const Plan plan = planFor (callbacks.state());
    // The notice stays only while the plan still matches what it was shown for; a compare notice
    // counts as running while the service backs up, sends or receives. Example: a RestoreNotice is
    // shown while Restoring; once the state is Idle the plan is QuitNow, stillRunning is false,
    // and the editor quits.
    const bool stillRunning = (shown == Shown::Question && plan == Plan::AskFirst)
                              || (shown == Shown::FirmwareNotice && plan == Plan::WaitForFirmware)
                              || ((shown == Shown::RestoreNotice || shown == Shown::StopRestore) && plan == Plan::WaitForRestore)
                              || (shown == Shown::CompareNotice && plan == Plan::AskFirst);
    if (! stillRunning)
    {
        // What the quit waited for (or asked about) is over: nothing is cut now.
        logMessage (LogLevel::Info, "The task a quit waited for has ended: quitting");
        finish (true);
        return;
    }

    const uint64_t answers = callbacks.unitAnswers ? callbacks.unitAnswers() : 0;
    const auto now = juce::Time::getMillisecondCounter();
    // Any change in the reply count restarts the silence clock. The unsigned difference stays
    // right across a wrap of the millisecond counter. Example: replies last changed at 10000 ms
    // and noAnswerMs is 5000, so the tick at 15000 or later offers Quit anyway.
    if (answers != lastAnswers)
    {
        lastAnswers = answers;
        lastAnswerAt = now;
    }
    else if (! quitAnywayOffered && (int) (now - lastAnswerAt) >= timings.noAnswerMs)
        offerQuitAnyway();
}

// The offer is made once per request. Only the firmware and restore notices get the note and the
// button; a question or compare notice only records the flag, which show reads if a restore notice
// follows.
void QuitGuard::offerQuitAnyway()
{
    quitAnywayOffered = true;
    if (shown == Shown::FirmwareNotice || shown == Shown::RestoreNotice)
    {
        noticeText = (shown == Shown::FirmwareNotice ? firmwareMessage : restoreMessage) + juce::String (silentNote);
        notice->setMessage (noticeText);
        notice->addButton ("Quit anyway", quitAnywayResult);
    }
}

void QuitGuard::finish (bool quit)
{
    stopTimer();
    ++*token; // the notice's own answer, if it comes, is not the player's
    shown = Shown::None;
    // The token was bumped before this reset, so if the closing notice's callback fires, it sees a
    // stale serial and cannot reach answered.
    notice.reset();
    noticeText.clear();
    if (quit && callbacks.quitNow)
        callbacks.quitNow();
}

} // namespace KarvellMk2
