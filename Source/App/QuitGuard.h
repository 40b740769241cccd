#pragma once

// Every way of quitting the editor (the close button, the app's quit command,
// the window manager's close, SIGTERM and SIGHUP) comes here first, so that
// no quit cuts a transfer the unit could be left damaged by:
//
//   a firmware stream  is never cut: the editor says so and quits once the
//                      unit has taken the last byte (not after its restart);
//   a restore          is waited for in the same way, or stopped if the
//                      player confirms;
//   a backup, a save,  the player is asked first; "Quit" ends the editor at
//   an export or send  once (the files are written whole or not at all);
//   a compare          the edit goes back into the unit first and the quit
//                      waits for it (it is kept on disk all along, so
//                      "Quit Now" loses nothing: the next attach puts it back);
//   anything else      quits at once.
//
// A unit that stops answering while a quit waits for it gets a "Quit anyway"
// choice after a while, so the player is never held by a dead unit.

#include "Model/KarvellMk2EditorService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace KarvellMk2
{

struct QuitGuardTimings
{
    int noAnswerMs = 10000; // a unit silent this long while a quit waits: "Quit anyway"
    int pollMs = 100;       // how often a waiting quit looks at the service
};

class QuitGuard final : private juce::Timer
{
public:
    using State = KarvellMk2EditorService::State;

    enum class Plan
    {
        QuitNow,
        AskFirst,        // a backup, save, export or send: stopping it loses nothing on the unit
        WaitForFirmware, // never cut by a quit
        WaitForRestore   // cut only when the player confirms
    };

    static Plan planFor (State state) noexcept;

    using Timings = QuitGuardTimings;

    struct Callbacks
    {
        std::function<State()> state;            // the service's state now
        std::function<uint64_t()> unitAnswers;   // reports received from the unit so far
        std::function<void()> quitNow;           // ends the editor
        // Starts bringing a compared edit back into the unit; true when it is
        // on its way. May be empty.
        std::function<bool()> endCompare;
    };

    // `over`: the window the notices are centred on (may be null).
    QuitGuard (Callbacks callbacks, juce::Component* over, Timings timings = {});
    ~QuitGuard() override;

    QuitGuard (const QuitGuard&) = delete;
    QuitGuard& operator= (const QuitGuard&) = delete;

    // A quit request, from any of the ways above. Message thread. A request
    // while one is already asked about or waited for brings its notice forward.
    void requestQuit();

    // A request is being asked about or waited for.
    bool isQuitPending() const noexcept { return notice != nullptr; }

    // The question or notice on screen (null: none), for tests and the
    // screenshot script.
    juce::AlertWindow* getNotice() const noexcept { return notice.get(); }
    const juce::String& getNoticeText() const noexcept { return noticeText; }

private:
    enum class Shown
    {
        None,
        Question,        // AskFirst
        FirmwareNotice,
        RestoreNotice,
        StopRestore,     // "stop the restore?" asked from the restore notice
        CompareNotice    // the compared edit is going back into the unit
    };

    void timerCallback() override;
    void show (Shown what, const juce::String& title, const juce::String& message);
    void answered (Shown what, int result);
    void offerQuitAnyway();
    void finish (bool quit);

    Callbacks callbacks;
    juce::Component* over;
    Timings timings;
    std::unique_ptr<juce::AlertWindow> notice;
    juce::String noticeText; // what the notice says now
    Shown shown = Shown::None;
    bool quitAnywayOffered = false;
    uint64_t lastAnswers = 0;
    juce::uint32 lastAnswerAt = 0;
    // Answers from a notice that has since gone are ignored; the guard's own
    // end is seen through it too.
    std::shared_ptr<int> token = std::make_shared<int> (0);
};

} // namespace KarvellMk2
