#pragma once

// The editor's whole face: a 624 x 890 panel drawn over the body art. It
// builds every control once, wires each to the editor service and keeps them
// in step with it. The service reports on any thread; the panel only records
// what changed under `updateLock` and applies it on the message thread.

#include "Catalogue/AmpModelTable.h"
#include "Catalogue/PanelLayout.h"
#include "Model/KarvellMk2EditorService.h"

#include <juce_data_structures/juce_data_structures.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace KarvellMk2
{

class CompareCommands;
class DragBar;
class FileCommands;
class FilmStripKnob;
class FocusRing;
class PresetReadout;
class SimpleEditLabel;
class TaskFollower;
class UndoCommands;
class ValueReadout;
class MultiImageButton;
class MultiToggleSwitch;
class OverlayComponent;
class SimpleImageButton;
class SimpleLabel;
class StaticImage;

class MainComponent : public juce::Component, private juce::AsyncUpdater, private juce::KeyListener
{
public:
    using ParameterValue = KarvellMk2ParamMap::ParameterValue;

    // Change flags of pendingFlags.
    enum ChangeFlags : int
    {
        StatusChanged = 0x01,
        NamesChanged = 0x02,
        BlocksChanged = 0x04,
        PresetChanged = 0x08,
        AllValuesChanged = 0x10,
        AboutChanged = 0x20,
        CompareChanged = 0x40
    };

    // A file dialog the commands ask for. The real one is a juce::FileChooser;
    // tests put a chosen file in its place.
    struct FileRequest
    {
        bool save = false;       // save dialog (warns before overwriting) or open dialog
        juce::String title;      // "Save Backup Bundle", ...
        juce::File initial;      // file or folder the dialog starts at
        juce::String patterns;   // "*.k2u", ...
    };
    // Returns the chosen file, or a default juce::File when the dialog was closed.
    using FileChooserFunction = std::function<juce::File (const FileRequest&)>;
    // Shows a menu and returns the chosen item id (0: none). The real one runs
    // the menu synchronously; tests answer it.
    using MenuFunction = std::function<int (const juce::PopupMenu&)>;
    // Asks a question with these buttons and returns the index of the one
    // chosen (-1: closed without an answer). The real one is a modal alert
    // window; tests answer it.
    using QuestionFunction = std::function<int (const juce::String& title, const juce::String& message,
                                                const juce::StringArray& buttons)>;

    MainComponent (juce::PropertiesFile* settings, KarvellMk2EditorService* service);
    ~MainComponent() override;

    std::function<void()> onToggleMaximise;
    std::function<void()> onMinimise;
    // Lets go of the unit and attaches it again (the menu's "Reconnect");
    // set by the application. Unset: the item is not offered.
    std::function<void()> onReconnect;

    // The demo unit is named in the window title. Message thread.
    void setDemoUnit (bool isDemoUnit);
    bool isDemoUnit() const noexcept { return demoUnit; }
    // "Karvell Mk2 Editor - Preset N ..." as the window's name shows it.
    juce::String getWindowTitle() const;

    // Presets (message thread). index 0-6 is preset 1-7. Unsaved edits are
    // asked about first; the preset shown already is left alone.
    void choosePreset (int index);
    void showPresetMenu();
    // Runs `then` once the edited preset may be replaced. With unsaved edits
    // it first asks "Save changes to Preset N?" (Save, Discard, Cancel): a
    // Save stores them and `then` runs once the save has finished; Cancel
    // runs nothing.
    void afterUnsavedEditsSettled (std::function<void()> then);
    // Before a restore: true to go on ("Discard unsaved changes to Preset N?").
    bool confirmDiscardUnsavedEdits();
    // Stores the edited preset (the SAVE button, Ctrl+S).
    void saveEditedPreset();

    // How long a large dial's value stays shown, and its fade (tests shorten them).
    void setValueReadoutTimings (int holdMs, int fadeMs);

    // Message thread: a second line shown under "Not Connected" (empty: none),
    // for example while another program holds the unit.
    void setNotConnectedHint (const juce::String& hint);

    // Message thread: a notice over the idle panel until the player clicks
    // it away (empty: none), for example a demo unit that runs read-only.
    void setIdleNotice (const juce::String& notice);

    // Any thread.
    void showError (const char* format, ...);
    // The progress receiver handed to the bulk tasks: records p for the overlay.
    void reportProgress (double p);
    void postToMessageThread (std::function<void()> call);

    bool changeParameter (KarvellMk2ParamID id, const ParameterValue& value);

    // Undo and redo (Ctrl+Z; Ctrl+Shift+Z, Ctrl+Y; the menu): see UI/UndoCommands.h.
    void undo();
    void redo();
    UndoCommands& getUndoCommands() const noexcept { return *undoCommands; }
    ParameterValue fetchParameter (KarvellMk2ParamID id);

    // Compare (message thread; UI/CompareCommands.h). beginEdit is the gate
    // every edit of the preset or the unit passes first: false while
    // comparing, when it brings the edit back instead of editing.
    bool beginEdit();
    void toggleCompare();
    bool isComparing() const;
    // Where a compare keeps the edit (unset: compare is not offered).
    void setHeldEditFile (const juce::File& file);
    CompareCommands& getCompare() noexcept { return *compare; }

    // Pages (message thread).
    void showSection (PanelBlock block);
    void showFootswitchPage();
    void toggleAboutPage();

    // File and device commands (message thread). They forward to the panel's
    // FileCommands (UI/FileCommands.h), which uses the public members here.
    void showMenu();
    void startBackup();
    void startRestore();
    void exportPreset();
    void importPreset();
    void updateFirmware (bool fromFile);
    void showAmpSlotMenu (int clickedPosition);
    void showCabSlotMenu (int clickedPosition);
    void showAmpModelMenu();
    void replacePresetCabinet();
    // Commands on a file chosen elsewhere (command line, file manager): the
    // restore and import flows without their open dialog, after asking the
    // user to confirm. Message thread.
    void restoreFromFile (const juce::File& file, bool askFirst);
    void importPresetFromFile (const juce::File& file, bool askFirst);
    void showHistory();

    juce::File getLastDirectory() const;
    void setLastDirectory (juce::File chosen);
    juce::File initialFileFor (const juce::String& name) const;

    // Seams for the dialogs, menus and questions; set before use, message thread.
    FileChooserFunction chooseFile;
    MenuFunction runMenu;
    QuestionFunction askQuestion;

    // The firmware image "Update Firmware" sends (empty: none is built in).
    std::vector<uint8_t> builtInFirmware;

    const AmpModelTable& getAmpModels() const;

    // The state of the panel, for tests and the screenshot script.
    int getCurrentPage() const noexcept { return currentPage; }
    PanelBlock getCurrentSection() const noexcept { return currentSection; }
    // The last status text given to the overlay.
    juce::String getStatusText() const;
    juce::String getAboutText() const;

    // The control the keyboard works on (null: none), and the value readout of a large dial.
    juce::Component* getFocusedControl() const noexcept;
    ValueReadout* getValueReadout (KarvellMk2ParamID largeDialParameter) const;
    PresetReadout* getPresetReadout() const noexcept { return presetReadout; }

    void paint (juce::Graphics&) override {}
    void resized() override {}
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;

private:
    friend struct MainComponentProbe; // tests: adds a binding to count how often it runs

    using Binding = std::function<void (const ParameterValue&)>;
    using BindingMap = std::multimap<KarvellMk2ParamID, Binding>;

    void handleAsyncUpdate() override;
    bool keyPressed (const juce::KeyPress&, juce::Component*) override; // keys that reach the window

    // A dial the keyboard, the wheel and its right-click menu can work on.
    struct DialControl
    {
        KarvellMk2ParamID id;
        ParameterInfo info;
        juce::Component* typing = nullptr; // its value text (SimpleEditLabel or ValueReadout)
    };
    void addDialControls (FilmStripKnob& dial, KarvellMk2ParamID id, const ParameterInfo& info, juce::Component* typing,
                          bool section);
    void stepDial (const DialControl& dial, int direction, bool fine);
    void showDialMenu (const DialControl& dial);
    void startTyping (const DialControl& dial);
    const DialControl* dialFor (juce::Component* control) const;

    // Keyboard focus ring.
    std::vector<juce::Component*> focusOrder() const;
    void moveFocus (int delta);
    void setFocusedControl (juce::Component* control);
    void updateFocusRing();
    void activateFocusedControl();
    void updateTitle();
    void createCompareControls();
    void updateCompareLook();
    bool presetKnown() const; // the unit's presets were read: title and readout name one
    void keepDiscardedEdits(); // before unsaved edits are thrown away
    void quit();

    // Any thread: ORs flags into pendingFlags and wakes the update.
    void markChanged (int flags);

    // Construction steps.
    void createFixedChildren();
    void createLargeDials();
    void createSwitches();
    void createEffectBlocks();
    void bindBlockParameters();
    void buildFootswitchPage();
    void bringTopControlsToFront();

    // The update routine behind statusUpdate, and its parts (message thread).
    void applyPendingChanges();
    void updateOverlay (double progressNow);
    void updateAboutText();
    void refreshEffectBlocks();

    void bindParameter (BindingMap& bindings, KarvellMk2ParamID id, Binding binding);

    // Pages.
    void showSectionPage(); // page 0 without rebuilding the section
    void setPageBackground (int imageIndex);

    // Section builders; each returns the row height its controls claim.
    int addKnobCell (int rowTop, double col, const PanelEntry& entry, const ParameterInfo& info);
    int addChoiceRow (int rowTop, double col, const PanelEntry& entry, const ParameterInfo& info);
    int addSectionTitle (int rowTop, const PanelEntry& entry);
    int addSwitchCell (int rowTop, double col, const PanelEntry& entry, const ParameterInfo& info);
    int addNameRow (int rowTop, bool amp);
    juce::Component* sectionValueText (FilmStripKnob& dial) const;
    void showChoiceMenu (const ParameterInfo& info);
    void stepChoice (const ParameterInfo& info, int delta);

    // Adds a control to the section panel and sectionComponents; visible.
    template <typename ComponentType>
    ComponentType* addToSection (std::unique_ptr<ComponentType> component, juce::Rectangle<int> bounds);
    // Keeps a control in ownedComponents and adds it to `parent` (visible or not).
    template <typename ComponentType>
    ComponentType* addOwned (std::unique_ptr<ComponentType> component, juce::Component& parent, juce::Rectangle<int> bounds, bool visible = true);

    // Members in the order of the design, then the children the panel reaches again.
    int currentPage = 0;
    PanelBlock currentSection = PanelBlock::Amp;

    std::mutex updateLock; // guards pendingFlags, postedCalls, pendingValues and progress; taken alone and only for short copies
    int pendingFlags = 0;
    juce::PropertiesFile* settings;      // not owned, may be null
    KarvellMk2EditorService* service;    // not owned; outlives the panel
    std::vector<std::function<void()>> postedCalls;
    AmpModelTable ampModels;
    juce::OwnedArray<juce::Component> ownedComponents;
    juce::OwnedArray<juce::Component> sectionComponents;
    std::map<PanelBlock, SimpleImageButton*> effectBlocks;
    std::map<KarvellMk2ParamID, ParameterValue> pendingValues;
    double progress = 0.0;
    std::function<void()> statusUpdate;
    BindingMap fixedBindings;
    BindingMap sectionBindings;
    SimpleImageButton* ampNameReadout = nullptr;
    SimpleImageButton* cabNameReadout = nullptr;

    juce::String notConnectedHint;
    juce::String idleNotice;
    juce::String statusText; // the last text given to the overlay

    StaticImage* pageBackground = nullptr;
    SimpleLabel* aboutText = nullptr;
    juce::Component* sectionPanel = nullptr;
    juce::Viewport* effectViewport = nullptr;
    juce::Component* footswitchPage = nullptr;
    OverlayComponent* overlay = nullptr;
    DragBar* titleBar = nullptr;
    SimpleImageButton* globalTab = nullptr;
    SimpleImageButton* footswitchTab = nullptr;
    SimpleImageButton* aboutTab = nullptr;
    SimpleImageButton* menuButton = nullptr;
    SimpleImageButton* saveButton = nullptr;
    SimpleImageButton* compareButton = nullptr;
    juce::Component* compareMark = nullptr;
    SimpleImageButton* maximiseButton = nullptr;
    SimpleImageButton* minimiseButton = nullptr;
    SimpleImageButton* closeButton = nullptr;
    std::array<MultiToggleSwitch*, 3> switches {};
    std::array<FilmStripKnob*, 8> largeDials {};
    std::array<ValueReadout*, 8> valueReadouts {};
    PresetReadout* presetReadout = nullptr;
    FocusRing* focusRing = nullptr;
    std::map<juce::Component*, DialControl> fixedDials;
    std::map<juce::Component*, DialControl> sectionDials;
    juce::Component::SafePointer<juce::Component> focusedControl;
    juce::Component::SafePointer<juce::Component> keyWindow; // the top-level window whose keys we hear
    bool applyingReports = false; // bindings run for values reported since the last update
    bool demoUnit = false;
    juce::String errorShown; // message of the error box open now (a burst of one failure opens one box)
    std::unique_ptr<TaskFollower> afterSave;

    // Registered last in the constructor, removed first in the destructor.
    KarvellMk2EditorService::Listener listener;
    std::unique_ptr<FileCommands> commands;
    std::unique_ptr<UndoCommands> undoCommands; // its own service listener; made last, destroyed first
    std::unique_ptr<CompareCommands> compare;
};

template <typename ComponentType>
ComponentType* MainComponent::addOwned (std::unique_ptr<ComponentType> component, juce::Component& parent,
                                        juce::Rectangle<int> bounds, bool visible)
{
    auto* raw = component.get();
    ownedComponents.add (component.release());
    raw->setBounds (bounds);
    if (visible)
        parent.addAndMakeVisible (raw);
    else
        parent.addChildComponent (raw);
    return raw;
}

template <typename ComponentType>
ComponentType* MainComponent::addToSection (std::unique_ptr<ComponentType> component, juce::Rectangle<int> bounds)
{
    auto* raw = component.get();
    sectionComponents.add (component.release());
    raw->setBounds (bounds);
    sectionPanel->addAndMakeVisible (raw);
    return raw;
}

} // namespace KarvellMk2
