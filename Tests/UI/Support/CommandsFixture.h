#pragma once

// The file and device commands over the real stack: a seeded virtual unit,
// its packet I/O and protocol, the editor service with short delays, a real
// main panel whose file dialog and menu are answered by the test, and the
// commands themselves. The message loop is pumped while waiting, so the
// panel's posted calls (error boxes) run as they would in the editor.

#include "Support/ExternalTools.h"
#include "Support/LogCapture.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "Model/KarvellMk2EditorService.h"
#include "Protocol/VeltrinoxProtocol.h"
#include "Protocol/VeltrinoxUSBPacketIO.h"
#include "UI/FileCommands.h"
#include "UI/MainComponent.h"
#include "VirtualUnit/VirtualUnit.h"
#include "VirtualUnit/VirtualUnitSeed.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace juce
{
// Readable failures: files print as their paths.
inline void PrintTo (const File& file, std::ostream* os) { *os << file.getFullPathName(); }
inline void PrintTo (const String& text, std::ostream* os) { *os << '"' << text << '"'; }
} // namespace juce

namespace CommandsTest
{
using KarvellMk2::FileCommands;
using KarvellMk2::MainComponent;
using KarvellMk2::VirtualUnit;
using Service = KarvellMk2::KarvellMk2EditorService;
using Veltrinox::SegmentType;
namespace Data = Veltrinox::VeltrinoxData;


// One attached unit the way the application holds it: packet I/O and protocol.
struct CommandsConnection
{
    explicit CommandsConnection (VirtualUnit& unit)
    {
        Veltrinox::VeltrinoxProtocol::Options options;
        options.stepTimeoutMs = 300;
        options.connectTimeoutMs = 100;
        io = std::make_unique<Veltrinox::VeltrinoxUSBPacketIO> (unit, 20);
        protocol = std::make_shared<Veltrinox::VeltrinoxProtocol> (*io, options);
    }

    // The application's teardown after the service's disconnect.
    ~CommandsConnection()
    {
        protocol->close();
        protocol.reset();
        io.reset();
    }

    std::unique_ptr<Veltrinox::VeltrinoxUSBPacketIO> io;
    std::shared_ptr<Veltrinox::VeltrinoxProtocol> protocol;
};

// What a menu offered: every item with its place.
struct OfferedItem
{
    juce::String parent; // the sub-menu's title, empty at the top
    int position = 0;    // within its menu
    int id = 0;
    juce::String text;
    bool enabled = false;
};

inline std::vector<OfferedItem> describeMenu (const juce::PopupMenu& menu, const juce::String& parent = {})
{
    std::vector<OfferedItem> items;
    int position = 0;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
        {
            auto inner = describeMenu (*item.subMenu, item.text);
            items.push_back ({ parent, position++, 0, item.text, item.isEnabled });
            items.insert (items.end(), inner.begin(), inner.end());
        }
        else if (! item.isSeparator)
        {
            items.push_back ({ parent, position++, item.itemID, item.text, item.isEnabled });
        }
    }
    return items;
}

class CommandsFixture : public ::testing::Test
{
protected:
    static KarvellMk2::EditorServiceTimings timings()
    {
        KarvellMk2::EditorServiceTimings t;
        t.refreshPauseMs = 1;
        t.reconnectPollMs = 5;
        t.reconnectTimeoutMs = 10000;
        t.readyPauseMs = 1;
        return t;
    }

    CommandsFixture()
    {
        KarvellMk2::seedVirtualUnit (unit, &ampModels);

        juce::PropertiesFile::Options options;
        options.applicationName = "Karvell Mk2 Editor";
        options.filenameSuffix = "settings";
        options.millisecondsBeforeSaving = -1; // no timer writes the file behind a test's back
        settings = std::make_unique<juce::PropertiesFile> (juce::File (folder.file ("settings.xml")), options);

        panel = std::make_unique<MainComponent> (settings.get(), &service);
        panel->chooseFile = [this] (const MainComponent::FileRequest& request)
        {
            fileRequests.push_back (request);
            if (chosenFiles.empty())
                return juce::File();
            auto file = chosenFiles.front();
            chosenFiles.pop_front();
            return file;
        };
        panel->runMenu = [this] (const juce::PopupMenu& menu)
        {
            menus.push_back (describeMenu (menu));
            return menuAnswer;
        };
        panel->askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
        {
            questions.push_back ({ title, message, buttons });
            return questionAnswer;
        };
        commands = std::make_unique<FileCommands> (*panel, settings.get(), service, ampModels);
        commands->confirm = [this] (const juce::String& title, const juce::String& message, const juce::String& okText)
        {
            confirmations.push_back ({ title, message, okText });
            return confirmAnswer;
        };
    }

    ~CommandsFixture() override
    {
        closeErrorBoxes();
        commands.reset();
        panel.reset();
        service.disconnect();
        connection.reset();
    }

    void SetUp() override { connect(); }

    // Attaches `target` (the fixture's unit by default) as the application
    // would, and waits for its refresh.
    void connect (VirtualUnit* target = nullptr)
    {
        service.disconnect();
        connection.reset();
        connection = std::make_unique<CommandsConnection> (target != nullptr ? *target : unit);
        ASSERT_TRUE (service.setProtocol (connection->protocol).ok);
        ASSERT_TRUE (waitUntilIdle());
        (target != nullptr ? *target : unit).clearReceivedPackets();
    }

    // Pumps the message loop until the condition holds.
    static bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }
        return true;
    }

    static void pumpFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    // Every task done, and what they posted to the message thread shown.
    bool waitUntilIdle (int timeoutMs = 10000)
    {
        const bool idle = pumpUntil ([this] { return service.waitUntilIdle (0); }, timeoutMs);
        pumpFor (20);
        return idle;
    }

    static std::vector<juce::AlertWindow*> alertWindows (const juce::String& title)
    {
        std::vector<juce::AlertWindow*> found;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                if (alert->getName() == title && alert->isShowing())
                    found.push_back (alert);
        return found;
    }

    // The texts of the "Error" boxes on screen (the box describes itself as
    // its title, a full stop and the text).
    static std::vector<juce::String> errorBoxes()
    {
        std::vector<juce::String> texts;
        for (auto* alert : alertWindows ("Error"))
            texts.push_back (alert->getDescription().fromFirstOccurrenceOf ("Error. ", false, false));
        return texts;
    }

    // Waits for the boxes being posted (a box takes a few hops through the
    // message loop, slow under a sanitizer), then returns and closes them.
    static std::vector<juce::String> takeErrorBoxes()
    {
        pumpUntil ([] { return ! errorBoxes().empty(); }, 3000);
        pumpFor (30); // any that follow the first
        auto texts = errorBoxes();
        closeErrorBoxes();
        return texts;
    }

    // True when no box shows up for a while (and closes any that did).
    static bool noErrorBoxes()
    {
        pumpFor (100);
        return takeErrorBoxesNow().empty();
    }

    static std::vector<juce::String> takeErrorBoxesNow()
    {
        auto texts = errorBoxes();
        closeErrorBoxes();
        return texts;
    }

    static void closeErrorBoxes()
    {
        for (auto* alert : alertWindows ("Error"))
            alert->exitModalState (0);
        pumpFor (5);
    }

    void chooseNext (const juce::File& file) { chosenFiles.push_back (file); }
    void chooseNext (const std::string& path) { chosenFiles.push_back (juce::File (path)); }

    std::vector<uint8_t> record (SegmentType type, int index) const { return unit.getRecord (type, index); }

    struct Confirmation
    {
        juce::String title, message, okText;
    };

    LogCapture log;
    TempFolder folder;
    KarvellMk2::AmpModelTable ampModels { KarvellMk2::EmbeddedAmpModels::sourceFiles() };
    VirtualUnit unit;
    VirtualUnit secondUnit; // for a second unit on the same editor
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<CommandsConnection> connection;
    Veltrinox::UnitVersionInfo required = Service::editorRequiredVersions();
    Service service { &required, timings() };
    std::unique_ptr<MainComponent> panel;
    std::unique_ptr<FileCommands> commands;

    // The answers and what was asked.
    std::deque<juce::File> chosenFiles;
    std::vector<MainComponent::FileRequest> fileRequests;
    int menuAnswer = 0;
    std::vector<std::vector<OfferedItem>> menus;
    bool confirmAnswer = true;
    std::vector<Confirmation> confirmations;
    struct Question
    {
        juce::String title, message;
        juce::StringArray buttons;
    };
    int questionAnswer = -1; // the button's index; -1: closed
    std::vector<Question> questions;
};

} // namespace CommandsTest
