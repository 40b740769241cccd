#pragma once

// Compare: the player hears the edit against the preset as it is stored, on
// the unit itself, and gets the edit back exactly. While comparing the unit
// plays the stored preset and the edit lives here and on disk (the held-edit
// file) until it is back in the unit: a quit, an unplugged unit or a failed
// step never loses it, and the next attach puts it back (see the panel's
// CompareCommands).
//
// Message thread, except where a member says otherwise. The tasks' ends come
// back through startFinished / endFinished, which the caller calls once the
// task's outcome is in (the panel follows it with a TaskFollower).

#include "Files/HeldEdit.h"
#include "Model/KarvellMk2EditorService.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <mutex>
#include <optional>

namespace KarvellMk2
{

class CompareSession
{
public:
    enum class Phase
    {
        Off,       // the edit (if any) is in the unit
        Starting,  // reading and keeping the edit, then switching the unit
        Comparing, // the unit plays the stored preset; the edit is held
        Ending     // writing the edit back
    };

    // `heldEditFile`: where the edit is kept while away from the unit; a
    // default juce::File means nowhere, and compare is never offered.
    CompareSession (KarvellMk2EditorService& service, juce::File heldEditFile);

    Phase getPhase() const noexcept { return phase; }
    // The stored preset is on show (or about to be, or going): the panel is read-only.
    bool isComparing() const noexcept { return phase != Phase::Off; }
    // An idle unit with unsaved edits, somewhere to keep them, no compare
    // running and no earlier held edit still waiting on disk.
    bool canStart() const;
    // The program (1-7) whose edit is held, 0 when none.
    int getHeldProgram() const;

    const juce::File& getHeldEditFile() const noexcept { return heldEditFile; }

    // Reads the edit, keeps it (memory and disk), then has the unit play the
    // stored preset. Refused unless canStart().
    Veltrinox::Result start (TaskOutcomePtr* outcome = nullptr);
    void startFinished (bool ok);

    // Writes the held edit back into the unit and restores its modified mark.
    // Refused unless Comparing.
    Veltrinox::Result end (TaskOutcomePtr* outcome = nullptr);
    // ok: the edit is back, the held-edit file goes. Otherwise it stays held.
    void endFinished (bool ok);

    // The unit left (or was let go): nothing more can be sent; the edit
    // stays on disk for the next attach.
    void unitDetached();

    // An edit held from an earlier run (or attach) is on disk.
    bool hasHeldEdit() const;
    // Reads it; a damaged file fails with the reader's reason and is moved
    // aside (".damaged") so that it blocks nothing.
    Veltrinox::Result loadHeldEdit (Veltrinox::HeldEdit& held);
    // Takes up an edit found on disk: the session is Comparing it, and end()
    // puts it back.
    void adoptHeldEdit (const Veltrinox::HeldEdit& held);
    // The player threw the held edit away: the file goes, the session is Off.
    void discardHeldEdit();

private:
    KarvellMk2EditorService& service;
    const juce::File heldEditFile;
    Phase phase = Phase::Off;

    // The edit held, shared with the keep step of a start task, which runs on
    // the service's worker and may outlive the session (a window closed
    // while the task reads).
    struct Held
    {
        std::mutex lock; // guards edit; taken alone
        std::optional<Veltrinox::HeldEdit> edit;
    };
    std::shared_ptr<Held> held = std::make_shared<Held>();
};

} // namespace KarvellMk2
