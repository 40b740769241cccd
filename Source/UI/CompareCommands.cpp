/*
 * Drives a CompareSession from the panel and follows the unit tasks it starts through a
 * TaskFollower, whose completions move the session on and tell the panel through onChanged.
 * serviceStateChanged tracks attach and leave: on each attach, once the service is idle, it looks
 * for an edit left on disk, checks whether the unit still holds its preset, and then either puts
 * the edit back or asks first. Putting back may first move the unit to the edit's preset and tries
 * again when that move completes.
 */
#include "CompareCommands.h"

#include "MainComponent.h"

#include "Catalogue/UnitPlaces.h"

#include <atomic>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::logMessage;

CompareCommands::CompareCommands (MainComponent& p, KarvellMk2EditorService& s)
    : panel (p), service (s), session (std::make_unique<CompareSession> (s, juce::File())), follower (s)
{
}

CompareCommands::~CompareCommands() = default;

void CompareCommands::setHeldEditFile (const juce::File& file)
{
    if (session->isComparing())
        return;
    session = std::make_unique<CompareSession> (service, file);
    // A new file may hold its own edit, so the look runs again at once if the service is idle.
    lookedForHeld = false;
    serviceStateChanged();
}

bool CompareCommands::isAvailable() const
{
    return session->getPhase() == CompareSession::Phase::Comparing || session->canStart();
}

void CompareCommands::toggle()
{
    if (session->getPhase() == CompareSession::Phase::Comparing)
    {
        TaskOutcomePtr outcome;
        // changed runs even when ending is refused, so the look follows the session's phase either
        // way.
        if (session->end (&outcome).ok)
            follower.follow (outcome, [this] (bool ok) { ended (ok); });
        changed();
        return;
    }
    if (! session->canStart())
        return;

    TaskOutcomePtr outcome;
    if (session->start (&outcome).failed())
        return; // refused (busy): nothing changed
    follower.follow (outcome, [this, outcome] (bool ok)
    {
        // A step on the unit that failed shows as the service's failure; the
        // edit that could not be kept on disk is the player's to hear about.
        const auto result = outcome->getResult();
        started (ok);
        // The error shows only when the session fell back to Off while the service is idle;
        // otherwise the service's own failure state reports it.
        if (! result.ok && session->getPhase() == CompareSession::Phase::Off
            && service.getState() == KarvellMk2EditorService::Idle)
            panel.showError ("%s", result.messageOrEmpty());
    });
    changed();
}

bool CompareCommands::beginEdit()
{
    if (! session->isComparing())
        return true;
    // In any other comparing phase the edit is refused without starting anything.
    if (session->getPhase() == CompareSession::Phase::Comparing)
    {
        logMessage (LogLevel::Info, "An edit while comparing: the edit comes back first");
        toggle();
    }
    return false;
}

bool CompareCommands::endForQuit()
{
    if (session->getPhase() == CompareSession::Phase::Comparing)
        toggle();
    // Also true when an end was already under way before the call.
    return session->getPhase() == CompareSession::Phase::Ending;
}

void CompareCommands::started (bool ok)
{
    session->startFinished (ok);
    changed();
}

void CompareCommands::ended (bool ok)
{
    session->endFinished (ok);
    if (! ok)
        logMessage (LogLevel::Warning, "The edit could not be put back; it stays kept on disk");
    changed();
}

void CompareCommands::serviceStateChanged()
{
    const auto state = service.getState();
    if (state == KarvellMk2EditorService::NotConnected)
    {
        // Handled once per leave: lookedForHeld is cleared so that the next attach looks again.
        if (attached)
        {
            attached = false;
            lookedForHeld = false;
            if (session->isComparing())
            {
                logMessage (LogLevel::Info, "The unit left while comparing: the edit stays kept on disk");
                session->unitDetached();
            }
        }
        changed();
        return;
    }

    attached = true;
    // One look per attach, and only while the service is idle and no other followed task is
    // pending.
    if (state == KarvellMk2EditorService::Idle && ! lookedForHeld && ! session->isComparing() && ! follower.isWaiting())
    {
        lookedForHeld = true;
        lookForHeldEdit();
    }
    changed();
}

void CompareCommands::lookForHeldEdit()
{
    if (! session->hasHeldEdit())
        return;

    Veltrinox::HeldEdit held;
    if (auto r = session->loadHeldEdit (held); r.failed())
    {
        panel.showError ("The edit kept during a compare could not be read (%s). It was set aside beside %s.",
                         r.messageOrEmpty(), session->getHeldEditFile().getFileName().toRawUTF8());
        return;
    }

    // Shared with the check's completion, which runs on the service's worker.
    auto same = std::make_shared<std::atomic<bool>> (false);
    TaskOutcomePtr outcome;
    if (service.checkEditBufferHolds (held.program, [same] (bool s) { *same = s; }, &outcome).failed())
    {
        lookedForHeld = false; // busy: looked for again at the next idle moment
        return;
    }
    follower.follow (outcome, [this, held, same] (bool ok)
    {
        if (! ok)
            return; // the unit failed or left: the edit stays on disk for the next attach
        if (*same)
        {
            logMessage (LogLevel::Info, "The unit still plays stored preset %d: putting back the edit kept while comparing", held.program);
            putBackHeldEdit (held);
            return;
        }

        const juce::String number (held.program);
        // Without a question callback the answer is -1, which counts as no answer.
        const int answer = panel.askQuestion
                               ? panel.askQuestion ("Edit Kept While Comparing",
                                                    "Unsaved changes to Preset " + number + " were kept while comparing, "
                                                    "and the unit has changed since.\n\nPut them back into the unit?",
                                                    { "Put Back", "Throw Away" })
                               : -1;
        logMessage (LogLevel::Info, "Put back the edit of Preset %d kept while comparing?: %s", held.program,
                    answer == 0 ? "Put Back" : (answer == 1 ? "Throw Away" : "no answer"));
        if (answer == 1)
            session->discardHeldEdit();
        else if (answer == 0)
            putBackHeldEdit (held);
        // No answer: the edit stays on disk and is asked about at the next attach.
        changed();
    });
}

void CompareCommands::putBackHeldEdit (const Veltrinox::HeldEdit& held)
{
    const int index = toPresetIndex (*ProgramNumber::from (held.program)).value();
    if (service.getCurrentPresetIndex() != index)
    {
        // The edit belongs to its own preset: the unit goes there first.
        TaskOutcomePtr outcome;
        // If the change cannot be requested, the edit stays on disk for a later attach.
        if (service.requestChangePreset (index, &outcome).failed() || outcome == nullptr)
            return;
        follower.follow (outcome, [this, held, index] (bool ok)
        {
            // Calls itself again once the unit has reached the edit's preset; if the change failed
            // or the unit is elsewhere, the edit stays on disk.
            if (ok && service.getCurrentPresetIndex() == index)
                putBackHeldEdit (held);
        });
        return;
    }

    // The session takes the edit as its own, so ending the session brings it back as a normal
    // compare end would.
    session->adoptHeldEdit (held);
    TaskOutcomePtr outcome;
    if (session->end (&outcome).ok)
        follower.follow (outcome, [this] (bool ok) { ended (ok); });
    else
        session->unitDetached(); // could not start: stays on disk for the next attach
    changed();
}

void CompareCommands::changed()
{
    // No callback set: nothing to redraw.
    if (onChanged)
        onChanged();
}

} // namespace KarvellMk2
