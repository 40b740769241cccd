// The real karvell-mk2-editor, started as a player starts it, on the test's
// X display (the test command runs these under Xvfb).

#include "Support/EditorProcess.h"
#include "UI/Support/WindowManagerClose.h"
#include "Support/LocalHttpServer.h"

#include "Protocol/UnitLock.h"
#include "VirtualUnit/VirtualUnitStore.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace EditorTest;

namespace
{
// Close, save and menu buttons of the title bar, in panel coordinates.
constexpr int closeX = 599, closeY = 25;
constexpr int saveX = 312, saveY = 26;

juce::Image loadPng (const std::string& file)
{
    return juce::ImageFileFormat::loadFrom (juce::File (file));
}

// Mean brightness (0-255) of a rectangle of a screenshot.
double meanBrightness (const juce::Image& image, juce::Rectangle<int> area)
{
    double sum = 0;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x, ++n)
            sum += image.getPixelAt (x, y).getPerceivedBrightness() * 255.0;
    return n > 0 ? sum / n : 0;
}

// Presses `key` on the editor's window called `title` until that window
// closes, as a player presses again when a key lands before the window has
// taken the focus (which happens under a sanitizer). True when it went away;
// a window of the same title that follows it is left alone.
bool pressUntilClosed (const EditorProcess& editor, const std::string& title, const std::string& key)
{
    // The toolkit may remake a new window in its first moments (a new X id,
    // the first one dead): a key sent to that first id is lost. Take the id
    // once it is the same on two looks.
    std::string window;
    for (int look = 0; look < 50 && window.empty(); ++look)
    {
        const std::string first = editor.findWindow (title);
        juce::Thread::sleep (60);
        if (! first.empty() && editor.findWindow (title) == first)
            window = first;
    }
    const auto stillThere = [&]
    {
        const auto ids = juce::StringArray::fromLines (juce::String (editor.findWindows (title)));
        return ids.contains (juce::String (window));
    };
    // Pressed again only after a long wait: a second press while a slow
    // window is still closing would land on whatever window comes next.
    bool open = ! window.empty();
    for (int attempt = 0; attempt < 4 && open; ++attempt)
    {
        EditorProcess::typeInto (window, key);
        for (int i = 0; i < 150 && open; ++i, juce::Thread::sleep (20))
            open = stillThere();
    }
    return ! open;
}

// Runs the command-line tool on the demo unit of the test's home, as the
// same user would beside the editor; its exit code.
int runCli (const TestHome& home, const std::string& arguments)
{
    std::string env;
    for (const auto& [k, v] : home.environment())
        env += k + "='" + v + "' ";
    int rc = -1;
    run (env + "'" KARVELL_CLI_PATH "' --virtual-unit " + arguments + " 2>&1", &rc);
    return rc;
}

long residentKiB (pid_t pid)
{
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::atol (line.c_str() + 6);
    return -1;
}

long cpuTicks (pid_t pid)
{
    std::ifstream stat ("/proc/" + std::to_string (pid) + "/stat");
    std::string all ((std::istreambuf_iterator<char> (stat)), std::istreambuf_iterator<char>());
    const auto close = all.rfind (')');
    std::istringstream fields (all.substr (close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i)
    {
        if (i == 14) utime = std::atol (field.c_str());
        if (i == 15) { stime = std::atol (field.c_str()); break; }
    }
    return utime + stime;
}

// Quits with the close button as a player does; a click that lands while a
// closing dialog still holds the input is simply repeated, as a player would.
int closeWithTheButton (EditorProcess& editor)
{
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        editor.clickPanel (closeX, closeY);
        const int code = editor.waitForExit (attempt < 2 ? 1500 : 3000);
        if (code != -1)
            return code;
    }
    return -1;
}

// Opens the main menu with its button; a click that lands before the window
// takes input is repeated. The menu's window id, once it takes clicks.
std::string openTheMenu (EditorProcess& editor)
{
    std::string menu;
    for (int attempt = 0; attempt < 3 && menu.empty(); ++attempt)
    {
        editor.clickPanel (35, 26);
        for (int i = 0; i < 150 && menu.empty(); ++i, juce::Thread::sleep (20))
            menu = editor.findWindow ("menu");
    }
    if (! menu.empty())
    {
        juce::Thread::sleep (500); // the menu takes clicks once it has faded in
        menu = editor.findWindow ("menu"); // its id as it is now, should it have been remade
    }
    return menu;
}

// Waits for a window of the editor called `title`; true once it is there.
bool waitForEditorWindow (const EditorProcess& editor, const std::string& title, int timeoutMs = 5000)
{
    for (int waited = 0; waited < timeoutMs; waited += 20, juce::Thread::sleep (20))
        if (! editor.findWindow (title).empty())
            return true;
    return false;
}

// Opens the menu and picks "Backup", its first enabled item; true once the
// editor's own save dialog is up.
bool chooseBackupFromTheMenu (EditorProcess& editor)
{
    const std::string menu = openTheMenu (editor);
    if (menu.empty())
        return false;
    EditorProcess::typeInto (menu, "Down Return");
    return waitForEditorWindow (editor, "Save Backup Bundle");
}

class EditorEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! display.isRunning())
            GTEST_SKIP() << "needs Xvfb (the test command installs it)";
    }

    PrivateDisplay display;
    TestHome home;
};

TEST_F (EditorEndToEnd, DemoStartsAtItsDefaultSizeShowsTheArtAndQuitsCleanly)
{
    const auto t0 = juce::Time::currentTimeMillis();
    EditorProcess editor (home, { "--virtual-unit" }, { { "KARVELL_MK2_TRACE_STARTUP", "1" } });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    const auto g = editor.geometry();
    EXPECT_EQ (g.width, 416);
    EXPECT_EQ (g.height, 593);

    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1200); // the refresh ends and the overlay goes

    const std::string shot = home.path + "/connected.png";
    ASSERT_TRUE (editor.screenshot (shot));
    const auto image = loadPng (shot);
    ASSERT_EQ (image.getWidth(), 416);
    // The body art is there: not a black window, and no grey veil over the dials.
    EXPECT_GT (meanBrightness (image, { 0, 0, 416, 593 }), 12.0);
    EXPECT_LT (meanBrightness (image, { 0, 0, 416, 593 }), 200.0);

    // Start-up figures (reported, loosely bounded: the machine may be busy).
    const auto log = editor.log();
    const auto at = log.find ("First frame painted at ");
    ASSERT_NE (at, std::string::npos);
    const long long painted = std::atoll (log.c_str() + at + 23);
    std::printf ("[ figures ] first frame %lld ms after start, resident %ld KiB\n", painted - t0, residentKiB (editor.pid));
    EXPECT_LT (painted - t0, 5000);

    const long before = cpuTicks (editor.pid);
    juce::Thread::sleep (3000);
    const long idleTicks = cpuTicks (editor.pid) - before;
    std::printf ("[ figures ] idle with the demo unit: %ld clock ticks in 3 s\n", idleTicks);
    EXPECT_LT (idleTicks, 30); // under 10 % of a core

    EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    EXPECT_EQ (editor.log().find ("Error at"), std::string::npos) << editor.log();

    // The window's place was kept in the settings, under the XDG folder.
    const juce::File settings (home.path + "/config/Karvell Mk2 Editor/Karvell Mk2 Editor.settings");
    ASSERT_TRUE (settings.existsAsFile());
    const auto xml = settings.loadFileAsString();
    for (const char* key : { "windowX", "windowY", "windowWidth", "windowHeight", "isMaximized", "boundsBeforeMaximize_x",
                             "boundsBeforeMaximize_y", "boundsBeforeMaximize_w", "boundsBeforeMaximize_h" })
        EXPECT_TRUE (xml.contains (key)) << key;
    EXPECT_FALSE (juce::File (home.path + "/Karvell Mk2 Editor").exists()); // nothing in a visible home folder
}

TEST_F (EditorEndToEnd, QuitWhileTheUnitStoppedAnsweringIsQuick)
{
    EditorProcess editor (home, { "--virtual-unit" }, { { "KARVELL_MK2_DEMO_SILENT_AFTER_MS", "1500" } });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (2000); // refreshed, then silent

    editor.clickPanel (saveX, saveY); // the save waits for a reply that never comes
    juce::Thread::sleep (300);
    // A quit during a save asks first; its "Quit" ends the editor as quickly as ever.
    editor.clickPanel (closeX, closeY);
    ASSERT_TRUE (waitForEditorWindow (editor, "Quit")) << editor.log();
    juce::Thread::sleep (300);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (pressUntilClosed (editor, "Quit", "Return")) << editor.log();
    EXPECT_EQ (editor.waitForExit (10000), 0) << editor.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    std::printf ("[ figures ] quit with a silent unit took %lld ms (from the answer)\n", (long long) took);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT (took, 4000); // the sanitizer's own exit work comes on top
#else
    EXPECT_LT (took, 1000);
#endif
}

TEST_F (EditorEndToEnd, UnitHeldByAnotherProgramIsAttachedOnceReleased)
{
    // What the command-line tool takes while it works on the demo unit.
    Veltrinox::UnitLock otherProgram;
    ASSERT_TRUE (otherProgram.acquireInFolder (home.path + "/state/karvell-mk2/virtual-unit").ok);

    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Another program of this user is using the unit; the editor attaches it")) << editor.log();
    EXPECT_EQ (editor.log().find ("Accepted connection"), std::string::npos);

    otherProgram.release();
    EXPECT_TRUE (editor.waitForLog ("Accepted connection", 5000)) << editor.log();
    EXPECT_EQ (closeWithTheButton (editor), 0);
}

// A demo unit folder that cannot hold the lock is said as such (never as a
// unit in use), and a store that cannot be read runs read-only: the editor
// quits without writing a byte of it.
TEST_F (EditorEndToEnd, UnusableOrUnreadableDemoUnitFoldersAreSaidAndLeftAlone)
{
    const std::string open = home.path + "/open";
    std::filesystem::create_directories (open);
    std::filesystem::permissions (open, std::filesystem::perms::all);
    {
        EditorProcess editor (home, { "--virtual-unit", "--virtual-unit-state", open });
        ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
        ASSERT_TRUE (editor.waitForLog ("The unit cannot be attached: Cannot use the lock folder " + open
                                        + ": others may write to it (mode 0777)")) << editor.log();
        EXPECT_EQ (editor.log().find ("using the unit"), std::string::npos) << editor.log();
        EXPECT_EQ (closeWithTheButton (editor), 0);
    }
    EXPECT_TRUE (std::filesystem::is_empty (open));

    const std::string bad = home.path + "/bad";
    {
        KarvellMk2::VirtualUnitStore store (bad);
        KarvellMk2::VirtualUnit unit;
        std::string error;
        ASSERT_TRUE (store.load (unit, nullptr, error)) << error;
        ASSERT_TRUE (store.save (unit, error)) << error;
    }
    std::filesystem::remove (bad + "/preset-3.bin");
    std::filesystem::create_directory (bad + "/preset-3.bin"); // unreadable, even for root
    const auto before = std::filesystem::last_write_time (bad + "/program");
    {
        EditorProcess editor (home, { "--virtual-unit", "--virtual-unit-state", bad });
        ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
        ASSERT_TRUE (editor.waitForLog ("so this session is read-only and saves nothing")) << editor.log();
        EXPECT_TRUE (editor.waitForLog ("Accepted connection", 5000)) << editor.log();
        EXPECT_EQ (closeWithTheButton (editor), 0);
    }
    EXPECT_TRUE (std::filesystem::is_directory (bad + "/preset-3.bin"));
    EXPECT_EQ (std::filesystem::last_write_time (bad + "/program"), before);
    for (const auto& entry : std::filesystem::directory_iterator (bad))
        EXPECT_EQ (entry.path().filename().string().find (".part"), std::string::npos) << entry.path();
}

TEST_F (EditorEndToEnd, NewerVersionShowsTheNoticeAndASilentServerNeverBlocks)
{
    {
        LocalHttpServer server ("LATEST_VERSION = 4.2.0.1\n");
        EditorProcess editor (home, {}, { { "KARVELL_MK2_UPDATE_URL", server.url().toStdString() } });
        ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
        std::string notice;
        for (int i = 0; i < 250 && notice.empty(); ++i, juce::Thread::sleep (20))
            notice = editor.findWindow ("Update");
        ASSERT_FALSE (notice.empty()) << editor.log();
        EXPECT_TRUE (pressUntilClosed (editor, "Update", "Return"));
        EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    }
    {
        LocalHttpServer server ("", LocalHttpServer::Mode::NeverAnswer);
        EditorProcess editor (home, {}, { { "KARVELL_MK2_UPDATE_URL", server.url().toStdString() } });
        ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
        for (int i = 0; i < 250 && server.requestCount() == 0; ++i)
            juce::Thread::sleep (20);
        ASSERT_EQ (server.requestCount(), 1);
        EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    }
    {
        // A server that sends without end: the editor reads its 4 KB and
        // hangs up, rather than holding more and more of it.
        LocalHttpServer server ("", LocalHttpServer::Mode::Endless);
        EditorProcess editor (home, {}, { { "KARVELL_MK2_UPDATE_URL", server.url().toStdString() } });
        ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
        for (int i = 0; i < 250 && ! server.clientHungUp(); ++i)
            juce::Thread::sleep (20);
        EXPECT_TRUE (server.clientHungUp());
        EXPECT_LT (server.bytesSent(), 16ll * 1024 * 1024);
        EXPECT_TRUE (editor.waitForLog ("Application is up-to-date.", 2000)) << editor.log();
        EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    }
}

// A preset opened with the editor (from the file manager, or the command
// line) is imported only after the player says so; a backup the same way.
TEST_F (EditorEndToEnd, FileOnTheCommandLineAsksBeforeAnythingIsSent)
{
    // Files made by the command-line tool from the same demo unit.
    ASSERT_EQ (runCli (home, "export-preset '" + home.path + "/lead.k2p'"), 0);
    ASSERT_EQ (runCli (home, "backup '" + home.path + "/studio.k2u'"), 0);

    struct Case
    {
        const char* file;
        const char* question;
        const char* key;
        const char* started;
    };
    for (const Case& c : { Case { "lead.k2p", "Import Preset", "Escape", nullptr },
                           Case { "lead.k2p", "Import Preset", "Return", "Starting setPresetData" },
                           Case { "studio.k2u", "Restore Backup", "Escape", nullptr },
                           Case { "studio.k2u", "Restore Backup", "Return", "Starting restore" } })
    {
        SCOPED_TRACE (std::string (c.file) + " " + c.key);
        // Each case on a fresh X server: a key of the previous case that the
        // server still held down would answer this case's question.
        PrivateDisplay caseDisplay;
        ASSERT_TRUE (caseDisplay.isRunning());
        EditorProcess editor (home, { "--virtual-unit", home.path + "/" + c.file });
        ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
        std::string question;
        for (int i = 0; i < 300 && question.empty(); ++i, juce::Thread::sleep (20))
            question = editor.findWindow (c.question);
        ASSERT_FALSE (question.empty()) << editor.log();
        // Nothing has gone to the unit while the question is open.
        EXPECT_EQ (editor.log().find ("Starting setPresetData"), std::string::npos) << editor.log();
        EXPECT_EQ (editor.log().find ("Starting restore"), std::string::npos) << editor.log();

        ASSERT_TRUE (pressUntilClosed (editor, c.question, c.key)) << editor.log();
        if (c.started != nullptr)
            EXPECT_TRUE (editor.waitForLog (c.started, 5000)) << editor.log();
        else
        {
            juce::Thread::sleep (1000);
            EXPECT_EQ (editor.log().find ("Starting setPresetData"), std::string::npos) << editor.log();
            EXPECT_EQ (editor.log().find ("Starting restore"), std::string::npos) << editor.log();
        }
        juce::Thread::sleep (500);
        EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    }
}

// A named pipe given on the command line would hold the editor in its
// opening for ever: it is refused at once, said so, and the editor goes on.
TEST_F (EditorEndToEnd, AFifoOnTheCommandLineIsRefusedAtOnce)
{
    const std::string fifo = home.path + "/pipe.k2p";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0600), 0);
    EditorProcess editor (home, { "--virtual-unit", fifo });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    EXPECT_TRUE (editor.waitForLog ("Cannot open '" + fifo + "': it is a named pipe (FIFO), not a file", 3000)) << editor.log();
    std::string error;
    for (int i = 0; i < 250 && error.empty(); ++i, juce::Thread::sleep (20))
        error = editor.findWindow ("Error");
    ASSERT_FALSE (error.empty()) << editor.log();
    ASSERT_TRUE (pressUntilClosed (editor, "Error", "Return")) << editor.log();

    // Past the unit's refresh, when a file of the command line would be opened.
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (2500);
    EXPECT_TRUE (editor.findWindow ("Import Preset").empty());
    EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
}

// A preset opened from the file manager while the editor runs: the second
// start hands it over and ends, and the running editor asks about it.
TEST_F (EditorEndToEnd, SecondStartHandsItsFileToTheRunningEditor)
{
    ASSERT_EQ (runCli (home, "export-preset '" + home.path + "/lead.k2p'"), 0);
    ASSERT_TRUE (juce::File (home.path + "/lead.k2p").copyFileTo (juce::File (home.path + "/rhythm.k2p")));

    EditorProcess first (home, { "--virtual-unit" });
    ASSERT_FALSE (first.waitForWindow().empty()) << first.log();
    ASSERT_TRUE (first.waitForLog ("Accepted connection")) << first.log();
    juce::Thread::sleep (1200); // the refresh ends

    {
        // No file: it only brings the running editor forward.
        EditorProcess again (home, { "--virtual-unit" });
        EXPECT_EQ (again.waitForExit (5000), 0) << again.log();
    }
    // Handed over while the player has the menu open: the question waits
    // until the menu is closed.
    const std::string menu = openTheMenu (first);
    ASSERT_FALSE (menu.empty()) << first.log();
    // Two files at once, as a file manager opens a selection: one start each.
    for (const char* file : { "lead.k2p", "rhythm.k2p" })
    {
        EditorProcess second (home, { "--virtual-unit", home.path + "/" + file });
        EXPECT_EQ (second.waitForExit (5000), 0) << second.log();
    }
    juce::Thread::sleep (2500); // past the next poll
    EXPECT_TRUE (first.findWindow ("Import Preset").empty());
    ASSERT_TRUE (pressUntilClosed (first, "menu", "Escape")) << first.log();

    // Each is asked about in turn: the first declined, the second imported.
    for (const char* key : { "Escape", "Return" })
    {
        SCOPED_TRACE (key);
        std::string question;
        for (int i = 0; i < 300 && question.empty(); ++i, juce::Thread::sleep (20))
            question = first.findWindow ("Import Preset");
        ASSERT_FALSE (question.empty()) << first.log();
        EXPECT_EQ (first.log().find ("Starting setPresetData"), std::string::npos) << first.log();
        ASSERT_TRUE (pressUntilClosed (first, "Import Preset", key)) << first.log();
    }
    EXPECT_TRUE (first.waitForLog ("Starting setPresetData", 5000)) << first.log();
    const auto log = first.log();
    EXPECT_LT (log.find ("Import Preset: Cancel"), log.find ("Import Preset: Import")) << log;

    juce::Thread::sleep (500);
    EXPECT_EQ (closeWithTheButton (first), 0) << first.log();
}

// The menu and the file dialog as a player uses them: the menu button, then
// "Backup", then the dialog's suggestion accepted with Return.
TEST_F (EditorEndToEnd, BackupFromTheMenuWritesABundleTheUnitCanBeRestoredFrom)
{
    ASSERT_TRUE (juce::File (home.path + "/Documents").createDirectory());
    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1200);

    // "Backup" is the first enabled item: Undo and Redo above it are greyed, as nothing was edited.
    ASSERT_TRUE (chooseBackupFromTheMenu (editor))
        << run ("for w in $(xdotool search --onlyvisible --name '.*'); do xdotool getwindowname $w; done");
    juce::Thread::sleep (300);
    // With no folder remembered, the dialog suggests Backup.k2u in the documents folder.
    ASSERT_TRUE (pressUntilClosed (editor, "Save Backup Bundle", "Return")) << editor.log();

    const std::string bundle = home.path + "/Documents/Backup.k2u";
    ASSERT_TRUE (editor.waitForLog ("Starting backup", 5000)) << editor.log();
    for (int i = 0; i < 250 && ! juce::File (bundle).existsAsFile(); ++i)
        juce::Thread::sleep (20);
    juce::Thread::sleep (300);
    int rc = -1;
    run ("unzip -tq '" + bundle + "' 2>&1", &rc);
    EXPECT_EQ (rc, 0);

    // The next dialog starts where this one ended.
    const auto settings = juce::File (home.path + "/config/Karvell Mk2 Editor/Karvell Mk2 Editor.settings");
    EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    EXPECT_TRUE (settings.loadFileAsString().contains (home.path + "/Documents")) << settings.loadFileAsString();

    // And the bundle restores through the command-line tool.
    EXPECT_EQ (runCli (home, "restore '" + bundle + "'"), 0);
}

// Alt+F4 or the taskbar's close, as a window manager sends it.
TEST_F (EditorEndToEnd, WindowManagersCloseQuitsLikeTheCloseButton)
{
    ASSERT_TRUE (makeWindowManagerAtoms()); // as a window manager does at its start
    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1200);
    run ("xdotool windowmove --sync " + editor.window + " 123 77");
    juce::Thread::sleep (800); // the editor hears of the move

    ASSERT_TRUE (sendWindowManagerClose (editor.window));
    EXPECT_EQ (editor.waitForExit (5000), 0) << editor.log();
    const auto xml = juce::File (home.path + "/config/Karvell Mk2 Editor/Karvell Mk2 Editor.settings").loadFileAsString();
    EXPECT_TRUE (xml.contains ("name=\"windowX\" val=\"123\"")) << xml;
}

// What a logout or shutdown sends: the same guarded way out, not a kill.
TEST_F (EditorEndToEnd, SigtermEndsTheEditorCleanlyAndKeepsItsPlace)
{
    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1200);
    run ("xdotool windowmove --sync " + editor.window + " 211 99");
    juce::Thread::sleep (800);

    ASSERT_EQ (::kill (editor.pid, SIGTERM), 0);
    EXPECT_EQ (editor.waitForExit (5000), 0) << "ended by the signal itself\n" << editor.log();
    EXPECT_NE (editor.log().find ("Asked to quit by a signal"), std::string::npos) << editor.log();
    const auto xml = juce::File (home.path + "/config/Karvell Mk2 Editor/Karvell Mk2 Editor.settings").loadFileAsString();
    EXPECT_TRUE (xml.contains ("name=\"windowX\" val=\"211\"")) << xml;
    // The demo unit was let go properly: the command-line tool takes it at once.
    EXPECT_EQ (runCli (home, "info"), 0);
}

// A firmware update chosen from the menu, then SIGTERM and the close button
// while it streams: the editor says so and ends once the unit has every byte.
TEST_F (EditorEndToEnd, QuitDuringAFirmwareStreamEndsOnlyOnceTheStreamIsDone)
{
    ASSERT_TRUE (juce::File (home.path + "/Documents").createDirectory());
    std::vector<uint8_t> image (48 * 1024);
    juce::Random random (17);
    for (auto& b : image)
        b = (uint8_t) random.nextInt (256);
    ASSERT_TRUE (juce::File (home.path + "/Documents/DSP Firmware.ldr").replaceWithData (image.data(), image.size()));

    EditorProcess editor (home, { "--virtual-unit" }, { { "KARVELL_MK2_DEMO_DSP_MINOR", "1" }, { "KARVELL_MK2_DEMO_LATENCY_US", "1500" } });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1000); // "Firmware update required"

    // "Update Firmware from File", the second item a unit that needs firmware
    // leaves enabled (after "History…"), and the file the dialog offers.
    const std::string menu = openTheMenu (editor);
    ASSERT_FALSE (menu.empty()) << editor.log();
    EditorProcess::typeInto (menu, "Down Down Return");
    ASSERT_TRUE (waitForEditorWindow (editor, "Select Firmware")) << editor.log();
    juce::Thread::sleep (300);
    ASSERT_TRUE (pressUntilClosed (editor, "Select Firmware", "Return")) << editor.log();
    // The file is named, with its size, before anything is sent.
    ASSERT_TRUE (waitForEditorWindow (editor, "Update Firmware")) << editor.log();
    juce::Thread::sleep (300);
    ASSERT_TRUE (pressUntilClosed (editor, "Update Firmware", "Return")) << editor.log();
    // A copy of the whole unit is kept first (a read of every place, with the
    // slow replies); one a unit that needs firmware cannot give is asked
    // about, and the update goes on.
    bool started = false;
    for (int round = 0; round < 150 && ! started; ++round)
    {
        started = editor.waitForLog ("Starting update", 200);
        if (! started && ! editor.findWindow ("No Copy Kept").empty())
        {
            juce::Thread::sleep (300);
            ASSERT_TRUE (pressUntilClosed (editor, "No Copy Kept", "Return")) << editor.log();
        }
    }
    ASSERT_TRUE (started) << editor.log();

    ASSERT_EQ (::kill (editor.pid, SIGTERM), 0);
    ASSERT_TRUE (waitForEditorWindow (editor, "Updating Firmware")) << editor.log();
    editor.clickPanel (closeX, closeY); // again, with the notice up
    EXPECT_TRUE (editor.isRunning());
    {
        // A second start meanwhile only brings the editor forward: its file is not opened.
        EditorProcess second (home, { "--virtual-unit", home.path + "/Documents/DSP Firmware.ldr" });
        EXPECT_EQ (second.waitForExit (10000), 0) << second.log();
        EXPECT_TRUE (editor.waitForLog ("handed over while the editor is quitting", 3000)) << editor.log();
    }
    EXPECT_EQ (editor.waitForExit (60000), 0) << editor.log();

    const auto log = editor.log();
    const auto asked = log.find ("Quit asked for during a firmware update");
    const auto streamed = log.find ("Reconnecting"); // logged once the last byte is acknowledged
    ASSERT_NE (asked, std::string::npos) << log;
    ASSERT_NE (streamed, std::string::npos) << log;
    EXPECT_LT (asked, streamed) << log;
    EXPECT_EQ (log.find ("Update complete"), std::string::npos) << "no wait for the unit's restart\n" << log;
    EXPECT_EQ (log.find ("Failed to update DSP firmware"), std::string::npos) << log;
}

// A backup running from the menu, through the editor's own file dialog (also
// where zenity is installed): a quit asks first, and "Quit" ends at once
// without leaving a half-written bundle.
TEST_F (EditorEndToEnd, QuitDuringABackupAsksAndLeavesNoHalfWrittenFile)
{
    ASSERT_TRUE (juce::File (home.path + "/Documents").createDirectory());
    EditorProcess editor (home, { "--virtual-unit" }, { { "KARVELL_MK2_DEMO_LATENCY_US", "4000" } });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1500);

    ASSERT_TRUE (chooseBackupFromTheMenu (editor)) << editor.log();
    // The dialog is the editor's own window, modal: no external program runs it.
    EXPECT_TRUE (run ("command -v zenity").size() > 0) << "the setup installs zenity, as most desktops have it";
    EXPECT_EQ (run ("pgrep -P " + std::to_string (editor.pid) + " -x 'zenity|kdialog'"), "")
        << run ("ps -o pid,comm,args --ppid " + std::to_string (editor.pid));
    juce::Thread::sleep (300);
    ASSERT_TRUE (pressUntilClosed (editor, "Save Backup Bundle", "Return")) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Starting backup", 5000)) << editor.log();

    editor.clickPanel (closeX, closeY);
    ASSERT_TRUE (waitForEditorWindow (editor, "Quit")) << editor.log();
    EXPECT_TRUE (editor.isRunning());
    juce::Thread::sleep (300);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE (pressUntilClosed (editor, "Quit", "Return")) << editor.log();
    EXPECT_EQ (editor.waitForExit (10000), 0) << editor.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    std::printf ("[ figures ] quit during a backup took %lld ms from the answer\n", (long long) took);
#if ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
    EXPECT_LT (took, 1000);
#endif
    EXPECT_NE (editor.log().find ("Starting backup"), std::string::npos);
    EXPECT_FALSE (juce::File (home.path + "/Documents/Backup.k2u").exists());
    EXPECT_EQ (juce::File (home.path + "/Documents").getNumberOfChildFiles (juce::File::findFiles), 0) << "no temporary left behind";
}

// The demo unit is kept as it changes, not only at quit: an editor that is
// killed outright loses nothing of it.
TEST_F (EditorEndToEnd, DemoUnitChangedFromTheWindowSurvivesAKill)
{
    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1200);

    // Preset 3: the PRESET switch's lowest position.
    const juce::File program (home.path + "/state/karvell-mk2/virtual-unit/program");
    const auto before = program.loadFileAsString();
    editor.clickPanel (462, 285);
    for (int i = 0; i < 250 && program.loadFileAsString() == before; ++i)
        juce::Thread::sleep (20); // kept on the next poll, about a second later
    ASSERT_EQ (::kill (editor.pid, SIGKILL), 0);
    editor.waitForExit (5000);

    int rc = -1;
    std::string env;
    for (const auto& [k, v] : home.environment())
        env += k + "='" + v + "' ";
    const auto info = run (env + "'" KARVELL_CLI_PATH "' --virtual-unit info 2>&1", &rc);
    EXPECT_EQ (rc, 0) << info;
    EXPECT_NE (info.find ("Current preset:   3"), std::string::npos) << info << "\n" << editor.log();
}

// The file dialog holds the editor while it is open (a click on the panel
// does nothing), and a quit from outside closes it with the editor.
TEST_F (EditorEndToEnd, FileDialogIsModalAndAQuitClosesIt)
{
    ASSERT_TRUE (juce::File (home.path + "/Documents").createDirectory());
    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    juce::Thread::sleep (1200);

    ASSERT_TRUE (chooseBackupFromTheMenu (editor)) << editor.log();
    juce::Thread::sleep (300);

    editor.clickPanel (closeX, closeY); // held back by the dialog
    EXPECT_EQ (editor.waitForExit (1500), -1) << editor.log();
    EXPECT_FALSE (editor.findWindow ("Save Backup Bundle").empty());

    ASSERT_EQ (::kill (editor.pid, SIGTERM), 0);
    EXPECT_EQ (editor.waitForExit (5000), 0) << editor.log();
    EXPECT_EQ (editor.log().find ("Starting backup"), std::string::npos) << editor.log();
}

// The title names where the player is; Ctrl+6 on the real window reaches
// preset 6 (which has no place on the switch), and the demo unit says so.
TEST_F (EditorEndToEnd, TitleFollowsThePresetChosenWithCtrlAndANumber)
{
    EditorProcess editor (home, { "--virtual-unit" });
    ASSERT_FALSE (editor.waitForWindow().empty()) << editor.log();
    ASSERT_TRUE (editor.waitForLog ("Accepted connection")) << editor.log();
    // The name the window manager reads (WM_NAME); the dash between the two
    // parts is left out of the comparison, as the framework stores the name
    // in the window manager's older encoding.
    const auto titleBecomes = [&] (const std::string& ending)
    {
        for (int i = 0; i < 250; ++i, juce::Thread::sleep (20))
        {
            const juce::String title (run ("xdotool getwindowname " + editor.window + " 2>/dev/null").c_str());
            if (title.trim().startsWith ("Karvell Mk2 Editor ") && title.trim().endsWith (ending.c_str()))
                return true;
        }
        return false;
    };
    ASSERT_TRUE (titleBecomes ("Preset 1 (demo unit)")) << editor.windowTitle();

    bool reached = false;
    for (int attempt = 0; attempt < 5 && ! reached; ++attempt) // a key may land before the window has the focus
    {
        EditorProcess::typeInto (editor.window, "ctrl+6");
        reached = titleBecomes ("Preset 6 (demo unit)");
    }
    EXPECT_TRUE (reached) << editor.windowTitle();
    // What taskbars read first: the UTF-8 name, dash and all.
    EXPECT_NE (run ("LC_ALL=C.UTF-8 xprop -id " + editor.window + " _NET_WM_NAME").find ("= \"Karvell Mk2 Editor \xe2\x80\x94 Preset 6 (demo unit)\""),
               std::string::npos) << run ("LC_ALL=C.UTF-8 xprop -id " + editor.window + " _NET_WM_NAME");
    EXPECT_EQ (closeWithTheButton (editor), 0) << editor.log();
    EXPECT_EQ (runCli (home, "info | grep -q 'Current preset: *6$'"), 0) << "the unit itself is on preset 6";
}
} // namespace
