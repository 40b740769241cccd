// The real karvell-mk2-editor, started as a player starts it, on the test's
// X display (the test command runs these under Xvfb).

#include "Support/EditorProcess.h"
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
    const std::string window = editor.findWindow (title);
    const auto stillThere = [&]
    {
        const auto ids = juce::StringArray::fromLines (juce::String (editor.findWindows (title)));
        return ids.contains (juce::String (window));
    };
    bool open = ! window.empty();
    for (int attempt = 0; attempt < 8 && open; ++attempt)
    {
        run ("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key --window " + window + " " + key + " 2>/dev/null");
        for (int i = 0; i < 50 && open; ++i, juce::Thread::sleep (20))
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
        juce::Thread::sleep (500); // the menu takes clicks once it has faded in
    return menu;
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
    const auto start = std::chrono::steady_clock::now();
    editor.clickPanel (closeX, closeY);
    EXPECT_EQ (editor.waitForExit (10000), 0) << editor.log();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    std::printf ("[ figures ] quit with a silent unit took %lld ms (including the click)\n", (long long) took);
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

    const std::string menu = openTheMenu (editor);
    ASSERT_FALSE (menu.empty()) << editor.log();
    run ("xdotool mousemove --window " + menu + " 40 12 click 1"); // "Backup", the first item

    std::string dialog;
    for (int i = 0; i < 250 && dialog.empty(); ++i, juce::Thread::sleep (20))
        dialog = editor.findWindow ("Save Backup Bundle");
    ASSERT_FALSE (dialog.empty()) << run ("for w in $(xdotool search --onlyvisible --name '.*'); do xdotool getwindowname $w; done");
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
} // namespace
