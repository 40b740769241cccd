#include "KarvellMk2EditorApplication.h"

#include "App/EmbeddedFirmware.h"
#include "App/Heartbeat.h"
#include "App/QuitGuard.h"
#include "App/TerminationSignals.h"
#include "Catalogue/EmbeddedAmpModels.h"
#include "Files/HeldEdit.h"
#include "Files/NamedFileCheck.h"
#include "Protocol/CleanText.h"
#include "Protocol/VeltrinoxResult.h"
#include "Shell/UnitReplyCounter.h"
#include "UI/CompareCommands.h"
#include "UI/EditorLookAndFeel.h"
#include "UI/ImagePack.h"
#include "UI/MainComponent.h"
#include "UI/ZoomWindow.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitBus.h"
#include "VirtualUnit/VirtualUnitControl.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <cstdlib>
#include <ctime>

namespace KarvellMk2
{

using Veltrinox::LogLevel;
using Veltrinox::logMessage;

namespace
{
    constexpr int pollIntervalMs = 1000;
    constexpr size_t maxPendingFiles = 16;   // files handed over and not yet asked about

    const char* const settingsName = "Karvell Mk2 Editor";

    int environmentNumber (const char* name, int fallback)
    {
        const char* text = std::getenv (name);
        return text != nullptr && *text != 0 ? std::atoi (text) : fallback;
    }

    // The demo unit can be told to behave like a unit in a given condition,
    // so that every state of the editor can be seen (the screenshot script
    // and the end-to-end tests use these; a player never needs them):
    //   KARVELL_MK2_DEMO_DSP_MINOR=1     the DSP firmware is 4.<n>.0 (1: too old)
    //   KARVELL_MK2_DEMO_LATENCY_US=2000 each reply arrives this late (slow transfers)
    //   KARVELL_MK2_DEMO_FAIL_PRESET=3   reading stored preset 3 is refused once
    //   KARVELL_MK2_DEMO_SILENT_AFTER_MS=n  the unit stops answering n ms after it was attached
    void applyDemoUnitBehaviour (VirtualUnit& unit)
    {
        if (const int minor = environmentNumber ("KARVELL_MK2_DEMO_DSP_MINOR", -1); minor >= 0)
            unit.setVersions ({ 4, 1, 0 }, { 4, (uint8_t) minor, 0 });
        if (const int latency = environmentNumber ("KARVELL_MK2_DEMO_LATENCY_US", 0); latency > 0)
            unit.setReplyLatency (std::chrono::microseconds (latency));
        if (const int preset = environmentNumber ("KARVELL_MK2_DEMO_FAIL_PRESET", -1); preset >= 0)
            unit.failRecord (Veltrinox::SegmentType::Preset, preset);
        if (const int after = environmentNumber ("KARVELL_MK2_DEMO_SILENT_AFTER_MS", -1); after >= 0)
            juce::Timer::callAfterDelay (after, [&unit] { unit.setSilent (true); });
    }

    // Only the process's first window paints this: it notes when the first
    // frame was drawn (KARVELL_MK2_TRACE_STARTUP, for the start-up benchmark).
    // Over the children, so the note comes after the panel's art is drawn.
    class EditorWindow final : public ZoomWindow
    {
    public:
        using ZoomWindow::ZoomWindow;

        void paintOverChildren (juce::Graphics& g) override
        {
            ZoomWindow::paintOverChildren (g);
            if (! firstFrameNoted && std::getenv ("KARVELL_MK2_TRACE_STARTUP") != nullptr)
            {
                firstFrameNoted = true;
                logMessage (LogLevel::Info, "First frame painted at %lld ms (processor %lld ms)",
                            (long long) juce::Time::currentTimeMillis(), (long long) (std::clock() * 1000 / CLOCKS_PER_SEC));
            }
        }

    private:
        bool firstFrameNoted = false;
    };
}

//==============================================================================
EditorCommandLine EditorCommandLine::parse (const juce::StringArray& arguments)
{
    EditorCommandLine result;
    for (int i = 0; i < arguments.size(); ++i)
    {
        const juce::String& argument = arguments[i];
        if (argument == "--virtual-unit")
            result.virtualUnit = true;
        else if (argument == "--virtual-unit-state")
        {
            if (i + 1 >= arguments.size())
                result.error = "--virtual-unit-state needs a folder";
            else // made absolute now, as the file to open is, whatever changes the working directory later
                result.virtualUnitState = juce::File::getCurrentWorkingDirectory().getChildFile (arguments[++i]).getFullPathName();
        }
        else if (argument.startsWith ("-"))
            result.error = "Unknown option " + argument;
        else if (argument.isNotEmpty() && result.fileToOpen == juce::File())
            // Relative to where the editor was started: resolved now, before
            // anything (a file dialog) can change the working directory.
            result.fileToOpen = juce::File::getCurrentWorkingDirectory().getChildFile (argument.unquoted());
    }
    return result;
}

juce::PropertiesFile::Options editorSettingsOptions()
{
    juce::PropertiesFile::Options o;
    o.applicationName = settingsName;
    o.filenameSuffix = "settings";
    o.folderName = settingsName;
    o.osxLibrarySubFolder = "Application Support";
    o.commonToAllUsers = false;
    o.ignoreCaseOfKeyNames = false;
    o.doNotSave = false;
    o.millisecondsBeforeSaving = 3000;
    o.storageFormat = juce::PropertiesFile::storeAsXML;
    o.processLock = nullptr;
    return o;
}

juce::File editorSettingsFile()
{
    // Linux users keep per-user settings under $XDG_CONFIG_HOME, not in a
    // visible folder of their home directory.
    juce::File base;
    if (const char* config = std::getenv ("XDG_CONFIG_HOME"); config != nullptr && juce::File::isAbsolutePath (config))
        base = juce::File (config);
    else
        base = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".config");
    return base.getChildFile (settingsName).getChildFile (juce::String (settingsName) + ".settings");
}

//==============================================================================
KarvellMk2EditorApplication::KarvellMk2EditorApplication() = default;

KarvellMk2EditorApplication::~KarvellMk2EditorApplication()
{
    stopTimer();
    releaseEverything();
}

void KarvellMk2EditorApplication::initialise (const juce::String& commandLine)
{
    options = EditorCommandLine::parse (getCommandLineParameterArray());
    heartbeat = Heartbeat::fromEnvironment();
    juce::ignoreUnused (commandLine);
    if (options.error.isNotEmpty())
    {
        std::fprintf (stderr, "karvell-mk2-editor: %s\nUsage: karvell-mk2-editor [--virtual-unit] [FILE.k2u | FILE.k2p]\n",
                      options.error.toRawUTF8());
        setApplicationReturnValue (2);
        quit();
        return;
    }
    if (options.fileToOpen != juce::File())
    {
        // A named pipe or a device would hold the window when it is opened:
        // refused now, and said so once the window is up.
        const std::string why = Veltrinox::whyNotARegularFile (options.fileToOpen.getFullPathName().toStdString());
        if (why.empty())
            pendingFiles.push_back (options.fileToOpen);
        else
        {
            logMessage (LogLevel::Warning, "%s", why.c_str());
            std::fprintf (stderr, "karvell-mk2-editor: %s\n", why.c_str());
            refusedAtStart = why;
        }
        noteWaitingFiles();
    }

    // One editor per user: a second start hands its file (or just "come to
    // the front") to the running editor and ends. A running editor that is
    // just ending takes nothing: this one takes over once it has gone. One
    // that does not answer at all is not allowed to leave the player with nothing.
    instance = std::make_unique<SingleInstance>();
    const auto receive = [this] (const std::string& message)
    {
        {
            std::lock_guard<std::mutex> hold (updateLock);
            // "Come to the front" is always heard; a file only while the
            // queue has room, and the sender is told when it had none.
            if (! message.empty() && handedOver.size() + waitingFiles >= maxPendingFiles)
            {
                logMessage (LogLevel::Warning, "Too many files waiting: '%s' handed over by a second start is not taken",
                            message.c_str());
                return false;
            }
            handedOver.push_back (message);
        }
        triggerAsyncUpdate();
        return true;
    };
    if (instance->claimTaking (receive) == SingleInstance::Role::Second)
    {
        const std::string file = pendingFiles.empty() ? std::string() : pendingFiles.front().getFullPathName().toStdString();
        const auto delivery = instance->deliverToFirst (file);
        if (delivery != SingleInstance::Delivery::NoAnswer)
        {
            if (delivery == SingleInstance::Delivery::NotTaken)
            {
                std::fprintf (stderr, "karvell-mk2-editor: the running editor has too many files waiting; '%s' was not opened\n",
                              Veltrinox::cleanText (file).c_str());
                setApplicationReturnValue (1);
            }
            instance.reset();
            quit();
            return;
        }
        // Nobody listened: the running editor is ending. Wait for it and take over.
        if (instance->takeOverWhenFirstEnds (receive) == SingleInstance::Role::Second)
            logMessage (LogLevel::Warning, "Another Karvell Mk2 Editor holds the editor lock but did not answer; starting anyway");
    }

    // 1. Settings.
    settings = std::make_unique<juce::PropertiesFile> (editorSettingsFile(), editorSettingsOptions());

    // 2. The image pack built into the program.
    loadEmbeddedImagePack();
    installEditorLookAndFeel();

    // 3. The link to the unit: the USB bus, or in demo mode a bus with the
    //    per-user virtual unit on it.
    UnitAttachment::Options link;
    if (options.virtualUnit)
    {
        virtualUnit = std::make_unique<VirtualUnit>();
        demoControl = VirtualUnitControl::fromEnvironment (*virtualUnit);
        virtualUnitStore = std::make_unique<VirtualUnitStore> (options.virtualUnitState.isNotEmpty()
                                                                   ? options.virtualUnitState.toStdString()
                                                                   : defaultVirtualUnitFolder());
        auto bus = std::make_unique<VirtualUnitBus> (*virtualUnit);
        bus->setRestartsAfterLeaving (true);
        link.backend = std::move (bus);
        // The demo unit's lock is a file in its own folder: every program and
        // every user that opens this demo unit takes the same one.
        link.lockFolder = virtualUnitStore->getFolder();
        // The demo unit is read once it is ours, and written before it is let go.
        link.afterLockTaken = [this] (std::string&)
        {
            std::string error;
            static const AmpModelTable ampModels { EmbeddedAmpModels::sourceFiles() };
            if (! virtualUnitStore->load (*virtualUnit, &ampModels, error))
            {
                // The files may hold the player's work: never written over.
                logMessage (LogLevel::Warning, "The demo unit's files cannot be read, so this session is read-only and saves nothing: %s",
                            error.c_str());
            }
            applyDemoUnitBehaviour (*virtualUnit);
            return true;
        };
        link.beforeLockReleased = [this] { saveVirtualUnit(); };
    }

    // The unit's replies are counted, so that a quit waiting for a transfer
    // can tell a busy unit from one that stopped answering.
    unitReplies = std::make_unique<UnitReplyCounter>();
    link.backend = unitReplies->watch (std::move (link.backend));

    // The tone history (shared with the command-line tool): the service keeps
    // there whatever an overwrite replaces, for every unit it is handed.
    const auto historySettings = Veltrinox::HistorySettings::load (Veltrinox::HistorySettings::defaultFile());
    if (historySettings.enabled)
        toneHistory = std::make_shared<Veltrinox::ToneHistory> (Veltrinox::ToneHistory::defaultFolder(), historySettings);
    link.history = toneHistory;

    // 4. The editor service: any system firmware, DSP firmware 4.2.0.0 or later.
    KarvellMk2EditorService::Timings timings;
    if (options.virtualUnit)
    {
        // The demo unit answers at once and restarts at once.
        timings.refreshPauseMs = 300;
        timings.readyPauseMs = 300;
    }
    const auto required = KarvellMk2EditorService::editorRequiredVersions();
    editorService = std::make_unique<KarvellMk2EditorService> (&required, timings);
    editorService->setDailySnapshot (historySettings.dailySnapshot);
    attachment = std::make_unique<UnitAttachment> (*editorService, std::move (link));

    // 5-8. The main panel in its window.
    auto panel = std::make_unique<MainComponent> (settings.get(), editorService.get());
    mainComponent = panel.get();
    mainComponent->builtInFirmware = embeddedFirmwareImage();
    mainWindow = std::make_unique<EditorWindow> ("Karvell Mk2 Editor", settings.get(), panel.release(),
                                                 juce::Colour (0xFF000000), 416, 593, 312, 445);
    mainComponent->onToggleMaximise = [this] { if (mainWindow != nullptr) mainWindow->toggleMaximise(); };
    mainComponent->onMinimise = [this] { if (mainWindow != nullptr) mainWindow->setMinimised (true); };
    mainWindow->onCloseRequest = [this] { systemRequestedQuit(); };
    mainComponent->onReconnect = [this] { if (attachment != nullptr) attachment->reconnect(); };
    mainComponent->setDemoUnit (options.virtualUnit);
    // A compare keeps the edit here until it is back in the unit; the demo
    // unit's apart from a real one's.
    mainComponent->setHeldEditFile (options.virtualUnit ? Veltrinox::defaultHeldEditFile().getSiblingFile ("held-edit-demo.k2e")
                                                        : Veltrinox::defaultHeldEditFile());
    mainWindow->setName ("Karvell Mk2 Editor");
    mainWindow->setVisible (true);
    if (! refusedAtStart.empty())
        mainComponent->showError ("%s", refusedAtStart.c_str());

    // Quitting never cuts a firmware stream or a restore, whichever way it is asked for.
    quitGuard = std::make_unique<QuitGuard> (
        QuitGuard::Callbacks { [this] { return editorService->getState(); },
                               [this] { return unitReplies->getCount(); },
                               [this] { quit(); },
                               [this] { return mainComponent != nullptr && mainComponent->getCompare().endForQuit(); } },
        mainWindow.get());
    signals = std::make_unique<TerminationSignals> ([this] { systemRequestedQuit(); });

    // 9. The bus is looked at once a second from now on.
    startTimer (pollIntervalMs);

    // 10. The update check, on its own thread.
    updateLink = std::make_shared<UpdateCheckLink> ([this] { noteNewerVersion(); });
    startUpdateCheck (updateLink);
}

void KarvellMk2EditorApplication::shutdown()
{
    stopTimer();
    releaseEverything();
}

void KarvellMk2EditorApplication::systemRequestedQuit()
{
    if (quitGuard != nullptr)
        quitGuard->requestQuit();
    else
        quit();
}

void KarvellMk2EditorApplication::releaseEverything()
{
    // The update check may still be running: from now on it reaches no one.
    if (updateLink != nullptr)
        updateLink->disconnect();
    // A second start from now on waits for this editor to end, then takes over.
    if (instance != nullptr)
        instance->stopListening();
    cancelPendingUpdate();

    // 1. The window, and the panel with it (a quit notice still open first).
    quitGuard.reset();
    mainWindow.reset();
    mainComponent = nullptr;

    // 2. The service. A unit that stopped answering would keep the service's
    //    worker inside a request until its step time-out: the service lets
    //    go of the unit and the protocol fails that request first.
    if (attachment != nullptr)
        attachment->beginTeardown();
    editorService.reset();

    // 3-4. The connection (protocol, then packet I/O) and the device manager;
    //      the demo unit is saved as its lock is released.
    attachment.reset();
    demoControl.reset();
    unitReplies.reset();
    virtualUnitStore.reset();
    virtualUnit.reset();

    // 5. Settings with unsaved changes are written now.
    if (settings != nullptr)
        settings->saveIfNeeded();
    settings.reset();

    // 6. The framework logger and the image table.
    juce::Logger::setCurrentLogger (nullptr);
    uninstallEditorLookAndFeel();
    clearImageTable();

    // A signal from now on ends the editor as it would any program: the
    // editor is already on its way out.
    signals.reset();

    // 7. Last, the editor lock: a new start waits for all of the above
    //    (the demo unit saved, the settings written) before it takes over.
    instance.reset();
    heartbeat.reset();
}

void KarvellMk2EditorApplication::anotherInstanceStarted (const juce::String&)
{
    // Never called: more than one instance is "allowed" as far as the
    // framework knows, and SingleInstance hands a second start's file over.
}

void KarvellMk2EditorApplication::takeHandedOverFiles()
{
    std::vector<std::string> messages;
    {
        std::lock_guard<std::mutex> hold (updateLock);
        messages.swap (handedOver);
    }
    if (messages.empty() || mainWindow == nullptr)
        return;

    // The player started the editor again: this one comes to the front.
    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->toFront (true);

    // An editor that is about to quit only comes forward, with its notice on top.
    if (quitGuard != nullptr && quitGuard->isQuitPending())
    {
        if (auto* notice = quitGuard->getNotice())
            notice->toFront (true);
        for (const auto& message : messages)
            if (! message.empty())
                logMessage (LogLevel::Info, "A file handed over while the editor is quitting was not opened");
        return;
    }

    for (const auto& message : messages)
    {
        // Only a full path is taken, and only to ask the player about it.
        const juce::String path = juce::String::fromUTF8 (message.data(), (int) message.size());
        if (path.isEmpty())
            continue;
        if (! juce::File::isAbsolutePath (path) || path.containsAnyOf ("\r\n"))
        {
            logMessage (LogLevel::Warning, "Ignored a file handed over by a second start");
            continue;
        }
        // Several files opened at once from the file manager are asked about in
        // turn; the listener takes no more than there is room for.
        pendingFiles.push_back (juce::File (path));
    }
    noteWaitingFiles();
    openPendingFile();
}

void KarvellMk2EditorApplication::timerCallback()
{
    if (attachment == nullptr)
        return;
    attachment->poll();
    updateConnectionHint();
    openPendingFile();

    // The demo unit is kept whenever it has been talked to (the store writes
    // only the records that changed), so that a kill loses nothing of it.
    if (virtualUnit != nullptr && attachment->isAttached())
        if (const size_t packets = virtualUnit->getReceivedPacketCount(); packets != demoPacketsSaved)
        {
            demoPacketsSaved = packets;
            saveVirtualUnit();
        }
}

void KarvellMk2EditorApplication::updateConnectionHint()
{
    if (mainComponent == nullptr)
        return;
    if (! readOnlyNoticeShown && virtualUnitStore != nullptr && virtualUnitStore->isReadOnly())
    {
        readOnlyNoticeShown = true;
        mainComponent->setIdleNotice ("Demo Unit Read-Only\nIts files cannot be read; see the log");
    }
    switch (attachment->getHint())
    {
        case UnitAttachment::Hint::HeldByAnotherProgram:
        case UnitAttachment::Hint::CannotLock:
        case UnitAttachment::Hint::Refused:
            // Who holds the unit where that can be told, or what is wrong with its lock.
            mainComponent->setNotConnectedHint (juce::String::fromUTF8 (attachment->getHintText().c_str()));
            break;
        case UnitAttachment::Hint::CannotOpen:
            mainComponent->setNotConnectedHint ("A unit was found but cannot be opened:\nsee the README on access to the unit");
            break;
        case UnitAttachment::Hint::None:
            mainComponent->setNotConnectedHint ({});
            break;
    }
}

void KarvellMk2EditorApplication::openPendingFile()
{
    // A file from the command line waits until the unit is ready for it, and
    // a file handed over while a question, a menu or a file dialog is open
    // waits until the player is done with it (the timer looks again).
    if (pendingFiles.empty() || mainComponent == nullptr || editorService == nullptr
        || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0
        || editorService->getState() != KarvellMk2EditorService::Idle)
        return;
    const juce::File file = pendingFiles.front();
    pendingFiles.pop_front();
    noteWaitingFiles();
    if (file.hasFileExtension ("k2u"))
        mainComponent->restoreFromFile (file, true);
    else
        mainComponent->importPresetFromFile (file, true);
}

void KarvellMk2EditorApplication::noteWaitingFiles()
{
    std::lock_guard<std::mutex> hold (updateLock);
    waitingFiles = pendingFiles.size();
}

void KarvellMk2EditorApplication::saveVirtualUnit()
{
    if (virtualUnit == nullptr || virtualUnitStore == nullptr)
        return;
    std::string error;
    if (! virtualUnitStore->save (*virtualUnit, error))
        logMessage (LogLevel::Warning, "The demo unit could not be saved: %s", error.c_str());
}

//==============================================================================
void KarvellMk2EditorApplication::noteNewerVersion()
{
    {
        std::lock_guard<std::mutex> hold (updateLock);
        updateAvailable = true;
    }
    triggerAsyncUpdate();
}

void KarvellMk2EditorApplication::handleAsyncUpdate()
{
    takeHandedOverFiles();

    bool show = false;
    {
        std::lock_guard<std::mutex> hold (updateLock);
        show = updateAvailable;
        updateAvailable = false;
    }
    if (! show)
        return;

    auto window = std::make_unique<juce::AlertWindow> (
        "Update",
        "A new version of Karvell Mk2 Editor is available.\nPlease visit the Ostrak Amps website for more information:",
        juce::MessageBoxIconType::NoIcon, nullptr);
    const juce::String address = supportPageAddress();
    auto link = std::make_unique<juce::HyperlinkButton> (address, juce::URL (address));
    link->setBounds (0, 0, 400, 28);
    link->setName ({});
    window->addCustomComponent (link.get());
    window->addButton ("OK", 1, juce::KeyPress (13));
    window->runModalLoop();
    window.reset();
    link.reset();
}

} // namespace KarvellMk2
