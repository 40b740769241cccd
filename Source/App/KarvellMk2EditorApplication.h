#pragma once

// The program's application object: creates, owns and tears down the
// settings file, the image pack, the link to the unit, the editor service and
// the main window; polls the bus once a second; starts the update check.

#include "Shell/SingleInstance.h"
#include "Shell/UnitAttachment.h"
#include "Shell/UpdateCheck.h"
#include "Model/KarvellMk2EditorService.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace KarvellMk2
{

class MainComponent;
class QuitGuard;
class TerminationSignals;
class UnitReplyCounter;
class ZoomWindow;
class VirtualUnit;
class VirtualUnitStore;
class VirtualUnitControl;
class Heartbeat;

// What the editor was started with.
struct EditorCommandLine
{
    bool virtualUnit = false;       // --virtual-unit: the demo unit instead of the bus
    juce::String virtualUnitState;  // --virtual-unit-state DIR (tests): the demo unit's folder
    juce::File fileToOpen;          // a .k2u (restore) or .k2p/.pre (import) to open once a unit is ready
    juce::String error;             // a command line we cannot use

    static EditorCommandLine parse (const juce::StringArray& arguments);
};

// The settings file's place: $XDG_CONFIG_HOME (default ~/.config) / "Karvell Mk2 Editor".
juce::File editorSettingsFile();
juce::PropertiesFile::Options editorSettingsOptions();

class KarvellMk2EditorApplication final : public juce::JUCEApplication,
                                          private juce::Timer,
                                          private juce::AsyncUpdater
{
public:
    KarvellMk2EditorApplication();
    ~KarvellMk2EditorApplication() override;

    const juce::String getApplicationName() override { return "Karvell Mk2 Editor"; }
    const juce::String getApplicationVersion() override { return "4.2.0.0"; }
    // One editor per user all the same: SingleInstance keeps the rule, per
    // user, and hands a second start's file over (the framework's lock is
    // machine-wide on Linux and passes nothing on).
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    // Every quit request (the close button, the app's quit command, the
    // window manager's close, SIGTERM, SIGHUP) goes through the quit guard.
    void systemRequestedQuit() override;

private:
    void timerCallback() override;
    void handleAsyncUpdate() override; // the new-version notice, files handed over by a second start
    void takeHandedOverFiles();
    void noteNewerVersion();           // from the update check's thread
    void updateConnectionHint();
    void openPendingFile();
    void noteWaitingFiles(); // after pendingFiles changed
    void saveVirtualUnit();
    void releaseEverything();

    // Declared first so that, whatever runs, it goes last: the bus reads from it.
    std::unique_ptr<VirtualUnit> virtualUnit;        // demo mode: the unit on the virtual bus
    std::unique_ptr<VirtualUnitStore> virtualUnitStore;
    std::unique_ptr<VirtualUnitControl> demoControl; // test mode: the demo unit told what to do from outside
    std::unique_ptr<Heartbeat> heartbeat;             // test mode: shows the message thread is alive

    std::mutex updateLock;        // guards updateAvailable, handedOver and waitingFiles
    bool updateAvailable = false;
    std::vector<std::string> handedOver; // from the listening thread: files of a second start ("" = come to the front)
    size_t waitingFiles = 0;             // pendingFiles.size(), for the listening thread
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<UnitReplyCounter> unitReplies;    // outlives the bus it watches (in the attachment)
    std::unique_ptr<ZoomWindow> mainWindow;
    std::unique_ptr<UnitAttachment> attachment;     // device manager and connection
    std::unique_ptr<juce::PropertiesFile> settings;
    MainComponent* mainComponent = nullptr;          // owned by the window
    std::unique_ptr<KarvellMk2EditorService> editorService;
    std::shared_ptr<Veltrinox::ToneHistory> toneHistory; // null when the history is switched off

    EditorCommandLine options;
    std::shared_ptr<UpdateCheckLink> updateLink;
    std::deque<juce::File> pendingFiles;             // opened in turn, each once the unit is ready
    std::string refusedAtStart;                      // why the command line's file was refused, shown with the window
    std::unique_ptr<QuitGuard> quitGuard;
    std::unique_ptr<TerminationSignals> signals;
    size_t demoPacketsSaved = 0;                     // the demo unit's packet count at its last save
    bool readOnlyNoticeShown = false; // the read-only demo unit is said once; the player clicks it away
};

} // namespace KarvellMk2
