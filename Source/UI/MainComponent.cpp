/*
 * Builds the editor window from the image pack and keeps its controls in step with the editor
 * service. Each control that shows a parameter registers a callback in a binding map, keyed by
 * parameter id; it is called once at registration and again whenever the service reports. Service
 * callbacks, progress and errors may arrive from a worker, so they only record flags, values or
 * calls under updateLock and trigger an async update. handleAsyncUpdate then applies them on the
 * message thread. Edits go through changeParameter, which passes the beginEdit gate, sends the
 * value and records it for undo. Commands are forwarded to the file, undo and compare helpers,
 * which the constructor and destructor create and destroy in a fixed order.
 */
#include "MainComponent.h"

#include "CompareCommands.h"
#include "FileCommands.h"
#include "ImagePack.h"
#include "MainComponentStyle.h"
#include "OverlayComponent.h"
#include "OverlayStatus.h"
#include "PresetReadout.h"
#include "TaskFollower.h"
#include "UndoCommands.h"
#include "Widgets/DragBar.h"
#include "Widgets/FilmStripKnob.h"
#include "Widgets/FocusRing.h"
#include "Widgets/ValueReadout.h"
#include "Widgets/MultiImageButton.h"
#include "Widgets/MultiToggleSwitch.h"
#include "Widgets/SimpleImageButton.h"
#include "Widgets/StaticImage.h"

#include "Catalogue/EmbeddedAmpModels.h"
#include "Catalogue/ValueText.h"

#include <cstdarg>
#include <cstdio>

namespace KarvellMk2
{
namespace
{
    using Style::colour;

    // One effect-block tile: the section it opens, its caption, the hue and saturation of its lit
    // tint, and the enable parameter that lights it and that a double click toggles.
    struct TileStyle
    {
        PanelBlock block;
        const char* caption;
        float hue;
        float saturation;
        KarvellMk2ParamID enable;
    };

    // Creation order of the effect-block tiles, with the colour of their "on" look.
    const TileStyle tileStyles[] {
        { PanelBlock::Gate,       "GTE", 0.5625f, 1.0f, GateEnable },
        { PanelBlock::Compressor, "CMP", 0.625f,  0.7f, CompEnable },
        { PanelBlock::Boost,      "BST", 0.125f,  1.0f, BoostEnable },
        { PanelBlock::Eq,         "EQ",  1.0f,    1.0f, EqEnable },
        { PanelBlock::Amp,        "AMP", 0.0f,    1.0f, AmpEnable },
        { PanelBlock::Reverb,     "REV", 0.25f,   1.0f, ReverbEnable },
        { PanelBlock::Echo,       "ECO", 0.8125f, 1.0f, EchoEnable },
        { PanelBlock::Cabinet,    "CAB", 0.0625f, 1.0f, CabEnable },
    };

    // Left to right along the row under the dials.
    const PanelBlock tileRowOrder[] { PanelBlock::Gate, PanelBlock::Compressor, PanelBlock::Boost, PanelBlock::Amp,
                                      PanelBlock::Eq,   PanelBlock::Echo,       PanelBlock::Reverb, PanelBlock::Cabinet };

    // Effect enables and footswitch assignments: a change of any of them redraws the tiles.
    const KarvellMk2ParamID blockParameters[] {
        // Eight enables followed by the sixteen footswitch A and B assignments, 24 ids in all;
        // each gets a binding that only marks BlocksChanged.
        GateEnable, CompEnable, BoostEnable, EqEnable, AmpEnable, CabEnable, ReverbEnable, EchoEnable,
        FootswitchAGate, FootswitchAComp, FootswitchABoost, FootswitchAEq, FootswitchAAmp, FootswitchACab,
        FootswitchAReverb, FootswitchAEcho, FootswitchBGate, FootswitchBComp, FootswitchBBoost, FootswitchBEq,
        FootswitchBAmp, FootswitchBCab, FootswitchBReverb, FootswitchBEcho,
    };

    // The lit tile: every channel of the "on" art scaled by the block's colour.
    juce::Image tintedTile (const juce::Image& source, juce::Colour tint)
    {
        // A missing pack entry gives an invalid image, so the tile gets a null lit image rather
        // than a tinted one.
        if (! source.isValid())
            return {};

        // convertedToFormat hands back the same shared image when it is already ARGB, so
        // createCopy is what keeps the tint off the pack's cached picture.
        auto image = source.convertedToFormat (juce::Image::ARGB).createCopy();
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readWrite);
        const auto scale = [] (juce::uint8 channel, juce::uint8 factor)
        {
            // Multiplies the two 0-255 values as fractions: channel 200 with factor 128 gives 200
            // * 128 / 255 = 100.4, stored as 100.
            return (juce::uint8) juce::jlimit (0, 255, juce::roundToInt (255.0 * (channel / 255.0) * (factor / 255.0)));
        };

        // Stored premultiplied: with an opaque tint, scaling the stored
        // channels is the same as scaling the plain ones.
        for (int y = 0; y < pixels.height; ++y)
        {
            for (int x = 0; x < pixels.width; ++x)
            {
                // The cast holds because the copy was converted to ARGB above.
                auto* p = reinterpret_cast<juce::PixelARGB*> (pixels.getPixelPointer (x, y));
                p->setARGB (scale (p->getAlpha(), tint.getAlpha()), scale (p->getRed(), tint.getRed()),
                            scale (p->getGreen(), tint.getGreen()), scale (p->getBlue(), tint.getBlue()));
            }
        }
        // Each call returns its own copy, so every tile has a separate lit image.
        return image;
    }
} // namespace

// Order matters here: child creation order sets the drawing order, bindings read the service as
// they are made, and the listener is added last. No report can then arrive before the controls it
// updates exist.
MainComponent::MainComponent (juce::PropertiesFile* settingsFile, KarvellMk2EditorService* editorService)
    : settings (settingsFile), service (editorService), ampModels (EmbeddedAmpModels::sourceFiles())
{
    jassert (service != nullptr);

    // Returns an empty File when the dialog is cancelled, so callers test the result rather than a
    // flag.
    chooseFile = [] (const FileRequest& request)
    {
        // The framework's own dialog, never zenity or kdialog: an external
        // dialog leaves the editor live behind it (files handed over, a second
        // command, a quit that freezes the window) or, where it is waited for,
        // stops the window drawing and the unit's reports being taken. This
        // one runs a modal loop and ends with the editor.
        juce::FileChooser chooser (request.title, request.initial, request.patterns, false);
        const bool chosen = request.save ? chooser.browseForFileToSave (true) : chooser.browseForFileToOpen();
        return chosen ? chooser.getResult() : juce::File();
    };
    runMenu = [] (const juce::PopupMenu& menu)
    {
        juce::PopupMenu shown (menu);
        // The blocking show returns the chosen item's id, or 0 when the menu is dismissed.
        return shown.show();
    };
    // Returns the index of the pressed button. Button ids start at 1 so that a loop ending with 0
    // gives -1.
    askQuestion = [this] (const juce::String& title, const juce::String& message, const juce::StringArray& buttons)
    {
        juce::AlertWindow window (title, message, juce::MessageBoxIconType::QuestionIcon, this);
        for (int i = 0; i < buttons.size(); ++i)
        {
            // Return picks the first answer, Escape the last (Cancel).
            const auto key = i == 0 ? juce::KeyPress (juce::KeyPress::returnKey)
                                    : (i == buttons.size() - 1 ? juce::KeyPress (juce::KeyPress::escapeKey) : juce::KeyPress());
            // With Save, Discard and Cancel: Return gives id 1 and answer 0, Escape gives id 3 and
            // answer 2.
            window.addButton (buttons[i], i + 1, key);
        }
        // Subtracting one turns a button id back into its index in `buttons`.
        return window.runModalLoop() - 1;
    };
    // Created on the service. The destructor resets it before cancelling the service's tasks.
    afterSave = std::make_unique<TaskFollower> (*service);
    setWantsKeyboardFocus (true);
    // Listening to children as well means a press on any descendant also reaches this panel's
    // mouse handlers.
    addMouseListener (this, true); // any press on the panel ends keyboard navigation

    // The section panel lives in ownedComponents; the viewport only shows it.
    sectionPanel = ownedComponents.add (new juce::Component());
    // The height matches the viewport's; growing the panel taller is what makes the vertical bar
    // appear.
    sectionPanel->setBounds (0, 0, Style::sectionWidth, 270);

    auto viewport = std::make_unique<juce::Viewport>();
    // Vertical bar only when needed, no horizontal bar, and vertical scrolling allowed even
    // without the bar.
    viewport->setScrollBarsShown (true, false, true, false);
    viewport->setScrollBarThickness (8);
    // false: the viewport does not delete the panel; the destructor detaches it before
    // ownedComponents goes.
    viewport->setViewedComponent (sectionPanel, false);
    viewport->getVerticalScrollBar().setColour (juce::ScrollBar::thumbColourId, colour (0xCF1818));
    // A raw pointer is kept because ownership moves to ownedComponents on the next line.
    effectViewport = viewport.get();
    ownedComponents.add (viewport.release());
    effectViewport->setBounds (36, 548, 562, 270);

    auto overlayComponent = std::make_unique<OverlayComponent>();
    overlayComponent->firstLineHeight = 26.0f;
    overlayComponent->secondLineHeight = 20.0f;
    overlay = overlayComponent.get();
    // A click dismisses the idle notice, but only while the service is Idle, so progress or error
    // text stays.
    overlay->onClick = [this]
    {
        if (idleNotice.isNotEmpty() && service->getState() == KarvellMk2EditorService::Idle)
            setIdleNotice ({});
    };
    ownedComponents.add (overlayComponent.release());

    // Each add goes on top of the ones before, so the body image is created first and sits behind
    // everything.
    createFixedChildren();
    createLargeDials();
    createSwitches();

    addOwned (std::make_unique<StaticImage> (getImage (FXRedLineImage)), *this, { 29, 513, 566, 4 });
    addAndMakeVisible (effectViewport);
    addAndMakeVisible (footswitchPage);

    createEffectBlocks();
    bindBlockParameters();
    buildFootswitchPage();

    // Created after the tiles and dials so the ring draws over them; updateFocusRing positions it
    // later.
    focusRing = addOwned (std::make_unique<FocusRing>(), *this, {}, false);

    // The overlay covers the whole window and is added after all other children; the next call
    // lifts the title-bar buttons and tabs back above it.
    overlay->setBounds (0, 0, 624, 890);
    addAndMakeVisible (overlay);
    bringTopControlsToFront();

    statusUpdate = [this] { applyPendingChanges(); };
    listener.onDataChanged = [this] { markChanged (-1); };
    listener.onStateChanged = [this] (KarvellMk2EditorService::State) { markChanged (StatusChanged | AboutChanged); };
    // The pending map keeps only the latest value per id, so many reports between two updates are
    // applied once.
    listener.onParameterChanged = [this] (KarvellMk2ParamID id, const ParameterValue& value)
    {
        {
            const std::lock_guard<std::mutex> hold (updateLock);
            pendingValues[id] = value;
        }
        triggerAsyncUpdate();
    };

    // The helpers are made after every binding exists, since their work can call back into this
    // panel.
    commands = std::make_unique<FileCommands> (*this, settings, *service, ampModels);
    undoCommands = std::make_unique<UndoCommands> (*service, nullptr);
    compare = std::make_unique<CompareCommands> (*this, *service);
    // Undo and redo go through the same edit gate as the other commands.
    undoCommands->mayEdit = [this] { return beginEdit(); };
    createCompareControls();

    setSize (624, 890);
    showSection (PanelBlock::Amp);

    // Called directly: -1 sets every flag, so the first async update fills every control. This
    // happens before the listener is registered, so no report is missed in between.
    listener.onDataChanged();
    service->addListener (&listener);
}

// Teardown runs in order: helpers that call back in, then queued updates, then bindings whose
// callbacks hold raw pointers to children.
MainComponent::~MainComponent()
{
    undoCommands.reset();
    service->removeListener (&listener);
    removeMouseListener (this);
    // The key listener is on another component, so it must be removed or that window would call
    // into a deleted panel.
    if (keyWindow != nullptr)
        keyWindow->removeKeyListener (this);
    afterSave.reset();

    // A bulk task's progress and completion call back into this panel from
    // the worker (reportProgress, showError) through the commands, which cut
    // that link when they go (waiting for a call in progress). Nothing here
    // waits for the task itself: a unit that stopped answering would hold
    // the window open until the request's time-out.
    service->cancelAll();
    compare.reset();
    commands.reset();
    // Dropped after the commands are gone, so a queued update cannot run on a half-destroyed
    // panel.
    cancelPendingUpdate();

    // The bindings' callbacks hold raw pointers to knobs and readouts, so they are cleared before
    // those children are destroyed.
    sectionBindings.clear();
    fixedBindings.clear();
    ampNameReadout = cabNameReadout = nullptr;
    effectViewport->setViewedComponent (nullptr, false);
}

// Creates the body, page background, title bar, about text, footswitch page, the three tab buttons
// and the window buttons, in back-to-front order.
void MainComponent::createFixedChildren()
{
    addOwned (std::make_unique<StaticImage> (getImage (BodyImage)), *this, { 0, 0, 624, 890 });
    pageBackground = addOwned (std::make_unique<StaticImage> (getImage (GlobalTabImage)), *this, { 26, 440, 572, 428 });
    titleBar = addOwned (std::make_unique<DragBar>(), *this, { 0, 0, 624, 70 });

    aboutText = addOwned (std::make_unique<SimpleLabel>(), *this, { 36, 548, 551, 270 });
    aboutText->textColour = aboutText->textColourDown = colour (0x959595);
    aboutText->font = juce::Font (24.0f);

    // Filled in buildFootswitchPage; added as a child with the viewport.
    footswitchPage = ownedComponents.add (new juce::Component());
    // It takes the same bounds as the effect viewport, so the page shown and the effect section
    // occupy one place.
    footswitchPage->setBounds (36, 548, Style::sectionWidth, 270);

    footswitchTab = addOwned (std::make_unique<SimpleTextButton>(), *this, { 223, 822, 188, 48 });
    footswitchTab->onClick = [this] { showFootswitchPage(); };
    globalTab = addOwned (std::make_unique<SimpleTextButton>(), *this, { 30, 822, 192, 48 });
    globalTab->onClick = [this] { showSection (PanelBlock::GlobalSettings); };
    aboutTab = addOwned (std::make_unique<SimpleTextButton>(), *this, { 412, 822, 186, 48 });
    aboutTab->onClick = [this] { toggleAboutPage(); };

    // Builds a button from two pack indices. A missing entry gives a null image, and the button is
    // still created.
    const auto imageButton = [this] (int normal, int down, juce::Rectangle<int> bounds)
    {
        return addOwned (std::make_unique<SimpleImageButton> (getImage (normal), getImage (down)), *this, bounds);
    };

    menuButton = imageButton (ListOffImage, ListOnImage, { 9, 16, 52, 20 });
    menuButton->onClick = [this] { showMenu(); };

    saveButton = imageButton (SaveOffImage, SaveOnImage, { 272, 12, 80, 28 });
    saveButton->onClick = [this] { saveEditedPreset(); };

    maximiseButton = imageButton (MaximizeOffImage, MaximizeOnImage, { 493, 7, 36, 36 });
    maximiseButton->onClick = [this]
    {
        // Both window hooks are optional; with none set the button does nothing.
        if (onToggleMaximise)
            onToggleMaximise();
    };

    minimiseButton = imageButton (MinimizeOffImage, MinimizeOnImage, { 537, 7, 36, 36 });
    minimiseButton->onClick = [this]
    {
        if (onMinimise)
            onMinimise();
    };

    closeButton = imageButton (CloseOffImage, CloseOnImage, { 581, 7, 36, 36 });
    closeButton->onClick = [this] { quit(); };
}

// Lays the dials out in a grid 149 px apart horizontally and 185 px vertically: row 1, column 2 is
// at x = 21 + 298 = 319, y = 80 + 185 = 265, stored at slot 1 * 4 + 2 = 6.
void MainComponent::createLargeDials()
{
    // The panel layout's table names each dial's parameter beside the caption
    // the art prints under it, so the two cannot drift apart.
    for (int r = 0; r < numLargeDialRows; ++r)
    {
        for (int c = 0; c < numLargeDialColumns; ++c)
        {
            const auto id = KarvellMk2::largeDials[r][c].parameter;
            ParameterInfo info;
            // The info is copied into each lambda below, so each callback carries its own range
            // and default.
            service->getParameterInfo (id, info);

            const juce::Rectangle<int> bounds (21 + 149 * c, 80 + 185 * r, 136, 136);
            auto* knob = addOwned (std::make_unique<FilmStripKnob>(), *this, bounds);
            knob->setFilmStrip (getImage (LargeDialFilmImage), 1, 99, -1);
            // A double click resets to the default through the normal edit path, so it is gated
            // and undoable.
            knob->onDoubleClick = [this, id, info] { changeParameter (id, info.defaultValue); };

            // The value text sits on the dial's lower edge, over the gap below it.
            auto* readout = addOwned (std::make_unique<ValueReadout>(), *this,
                                      { bounds.getX() + 18, bounds.getBottom() - 6, 100, 26 }, false);
            readout->setTextColour (colour (Style::light));
            readout->setFont (juce::Font (18.0f, juce::Font::bold));
            readout->validateText = [this, id, info] (const juce::String& text)
            {
                ParameterValue value;
                std::string error;
                // Clamp turns out-of-range text into the nearest limit instead of rejecting it.
                if (! parseParameterInput (info, text.toStdString(), value, error, OutOfRange::Clamp))
                    return false; // the text it had comes back; nothing is sent
                return changeParameter (id, value);
            };
            knob->onValueChange = [this, id, info, readout] (double p)
            {
                // p is the knob's normalised position, converted back to the parameter's own units
                // before sending.
                const auto value = fromNormalised (info, p);
                readout->setText (juce::String (displayText (info, value)));
                readout->flash();
                changeParameter (id, value);
            };
            knob->onHover = [readout] (bool inside) { readout->setHeld (inside); };
            knob->onDragStateChange = [readout] (bool dragging) { readout->setHeld (dragging); };

            largeDials[(size_t) (r * 4 + c)] = knob;
            valueReadouts[(size_t) (r * 4 + c)] = readout;
            addDialControls (*knob, id, info, readout, false);
            // Runs once now with the current value and again on every report. moved compares exact
            // positions, so an unchanged report does not flash the readout.
            bindParameter (fixedBindings, id, [this, knob, readout, info] (const ParameterValue& v)
            {
                const double position = toNormalised (info, v);
                const bool moved = knob->getValue() != position;
                knob->setValue (position);
                readout->setText (juce::String (displayText (info, v)));
                // Turned on the unit itself: the player sees what it became.
                if (applyingReports && moved && ! knob->dragging)
                    readout->flash();
            });
        }
    }
}

// Three switches 150 px apart at x 142, 292 and 442: amp slot, cabinet slot and preset.
void MainComponent::createSwitches()
{
    for (int c = 0; c < 3; ++c)
    {
        // Each switch has up, centre and down segments with equal weight 1.
        std::vector<MultiToggleSwitch::Segment> segments { { getImage (SwitchUpImage), 1.0f },
                                                          { getImage (SwitchCenterImage), 1.0f },
                                                          { getImage (SwitchDownImage), 1.0f } };
        switches[(size_t) c] = addOwned (std::make_unique<MultiToggleSwitch> (std::move (segments)), *this,
                                         { 142 + 150 * c, 193, 40, 104 });
    }

    // The slot switches always open their menu; the position shown is the unit's.
    switches[0]->notifyOnSameIndex = true;
    // The position passed in is ignored; the slot shown is set from the service in
    // applyPendingChanges.
    switches[0]->onChange = [this] (int i) { showAmpSlotMenu (i); };
    switches[1]->notifyOnSameIndex = true;
    switches[1]->onChange = [this] (int i) { showCabSlotMenu (i); };

    // The switch has three positions (presets 1-3); the readout beside it
    // names every preset and opens the menu of all seven.
    auto* presetSwitch = switches[2];
    // The preset switch reports only a move to a new position.
    presetSwitch->notifyOnSameIndex = false;
    presetSwitch->onChange = [this] (int i) { choosePreset (i); };

    presetReadout = addOwned (std::make_unique<PresetReadout>(), *this, { 486, 238, 40, 30 });
    presetReadout->onClick = [this] { showPresetMenu(); };
}

// Every tile shares the off art and gets its own tinted on art. All start at one spot until
// refreshEffectBlocks lays the row out.
void MainComponent::createEffectBlocks()
{
    const auto offImage = getImage (FXBlockOffImage);
    const auto onImage = getImage (FXBlockOnImage);

    for (const auto& tileStyle : tileStyles)
    {
        // Brightness 0.9 and full alpha for every tile; the Gate tile uses hue 0.5625.
        const auto tint = juce::Colour::fromHSV (tileStyle.hue, tileStyle.saturation, 0.9f, 1.0f);
        auto* tile = addOwned (std::make_unique<SimpleImageButton> (offImage, tintedTile (onImage, tint)), *this,
                               { 36, 485, 60, 60 });
        tile->showDownImageWhilePressed = false;
        tile->text = tileStyle.caption;
        tile->textColour = colour (0x9B9B9B);
        tile->textColourDown = colour (0x222222);
        tile->font = juce::Font (20.0f, juce::Font::bold);

        const auto block = tileStyle.block;
        const auto enable = tileStyle.enable;
        tile->onClick = [this, block] { showSection (block); };
        tile->onDoubleClick = [this, enable]
        {
            const auto current = fetchParameter (enable);
            // Any non-zero value turns the block off and zero turns it on, sent as an integer.
            changeParameter (enable, { ValueType::Integer, current.value == 0.0 ? 1.0 : 0.0 });
        };
        effectBlocks[block] = tile;
    }
}

void MainComponent::bindBlockParameters()
{
    // Binding also runs the callback once, so each of the 24 registrations marks BlocksChanged at
    // construction.
    for (const auto id : blockParameters)
        bindParameter (fixedBindings, id, [this] (const ParameterValue&) { markChanged (BlocksChanged); });
}

// Each toFront lifts a component above all others, so the last in the list, aboutText, ends
// topmost and the overlay lowest of these. false keeps focus where it is.
void MainComponent::bringTopControlsToFront()
{
    juce::Component* order[] { overlay, titleBar, closeButton, minimiseButton, maximiseButton, saveButton, compareButton,
                               aboutTab, footswitchTab, globalTab, menuButton, aboutText };
    for (auto* c : order)
        if (c != nullptr) // the compare button comes a little later in the construction
            c->toFront (false);
}

// --- Changes from the service -------------------------------------------------------

void MainComponent::markChanged (int flags)
{
    {
        const std::lock_guard<std::mutex> hold (updateLock);
        // Flags accumulate by OR until the next update takes and clears them.
        pendingFlags |= flags;
    }
    triggerAsyncUpdate();
}

void MainComponent::reportProgress (double p)
{
    {
        const std::lock_guard<std::mutex> hold (updateLock);
        // Only the latest progress is kept; intermediate values between two updates are never
        // shown.
        progress = p;
        pendingFlags |= StatusChanged;
    }
    triggerAsyncUpdate();
}

void MainComponent::postToMessageThread (std::function<void()> call)
{
    {
        const std::lock_guard<std::mutex> hold (updateLock);
        // Queued calls run in posting order on the message thread in handleAsyncUpdate.
        postedCalls.push_back (std::move (call));
    }
    triggerAsyncUpdate();
}

void MainComponent::showError (const char* format, ...)
{
    char text[512];
    va_list args;
    va_start (args, format);
    // Formats on the calling thread into a fixed 512-byte buffer; vsnprintf truncates a longer
    // message.
    std::vsnprintf (text, sizeof (text), format, args);
    va_end (args);

    postToMessageThread ([this, message = juce::String (juce::CharPointer_UTF8 (text))]
    {
        // The same failure again while its box is still open (every step of
        // a drag after the unit was unplugged) adds no second box.
        if (message == errorShown)
            return;
        errorShown = message;
        // The box outlives this call, and its callback may run after the panel is gone.
        juce::Component::SafePointer<MainComponent> self (this);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Error", message, "OK", nullptr,
                                                juce::ModalCallbackFunction::create ([self, message] (int)
                                                {
                                                    // Clears only if the stored text is still this
                                                    // message, so the same error can open a box again
                                                    // once this one is closed.
                                                    if (self != nullptr && self->errorShown == message)
                                                        self->errorShown.clear();
                                                }));
    });
}

void MainComponent::handleAsyncUpdate()
{
    // Pending changes are applied before posted calls, so a call sees the controls already
    // updated.
    if (statusUpdate)
        statusUpdate();

    std::vector<std::function<void()>> calls;
    {
        const std::lock_guard<std::mutex> hold (updateLock);
        // Swapping out under the lock lets a call post further calls without deadlock; those run
        // on the next update.
        calls.swap (postedCalls);
    }
    for (auto& call : calls)
        call();
}

// Takes a snapshot under the lock and applies it without holding it; reports arriving meanwhile
// trigger another update.
void MainComponent::applyPendingChanges()
{
    int flags;
    std::map<KarvellMk2ParamID, ParameterValue> values;
    double progressNow;
    {
        const std::lock_guard<std::mutex> hold (updateLock);
        flags = pendingFlags;
        pendingFlags = 0;
        values.swap (pendingValues);
        progressNow = progress;
    }

    if (flags & StatusChanged)
    {
        updateOverlay (progressNow);
        compare->serviceStateChanged();
    }
    if (flags & AboutChanged)
        updateAboutText();

    if (flags & NamesChanged)
    {
        if (ampNameReadout != nullptr)
            ampNameReadout->setText (juce::String (juce::CharPointer_UTF8 (service->getPresetAmpName().c_str())));
        if (cabNameReadout != nullptr)
            cabNameReadout->setText (juce::String (juce::CharPointer_UTF8 (service->getPresetCabName().c_str())));
        switches[0]->index = service->getCurrentAmpIndex();
        switches[1]->index = service->getCurrentCabIndex();
        switches[0]->repaint();
        switches[1]->repaint();
    }

    if (flags & BlocksChanged)
        refreshEffectBlocks();

    if (flags & PresetChanged)
    {
        // Presets 4-7 have no position on the switch: it shows none, the readout says which.
        switches[2]->index = service->getCurrentPresetIndex();
        switches[2]->repaint();
    }

    // A full refresh reads every value afresh, so the snapshot of single reports is not needed.
    // applyingReports stays false, so readouts do not flash.
    if (flags & AllValuesChanged)
    {
        // Read each parameter once, however many controls show it.
        for (auto* bindings : { &fixedBindings, &sectionBindings })
        {
            for (auto it = bindings->begin(); it != bindings->end();)
            {
                // Bindings are a multimap, so equal_range gathers every control on this id and the
                // id is fetched once: one value feeds a dial and its readout together.
                const auto range = bindings->equal_range (it->first);
                const auto value = fetchParameter (it->first);
                for (auto b = range.first; b != range.second; ++b)
                    b->second (value);
                it = range.second;
            }
        }
    }
    else
    {
        // Marks these values as reports from the unit for the dial bindings' flash test.
        const juce::ScopedValueSetter<bool> reports (applyingReports, true);
        for (const auto& [id, value] : values)
        {
            for (auto* bindings : { &fixedBindings, &sectionBindings })
            {
                const auto range = bindings->equal_range (id);
                for (auto b = range.first; b != range.second; ++b)
                    b->second (value);
            }
        }
    }

    const bool modified = service->isModified();
    // The save button is lit while the preset is modified; it is repainted only on a change.
    if (saveButton->toggled != modified)
    {
        saveButton->toggled = modified;
        saveButton->repaint();
    }

    const bool known = presetKnown();
    // The readout gets a 1-based preset number, or 0 when the preset is unknown; the modified mark
    // shows only for a known preset.
    presetReadout->setPreset (known ? service->getCurrentPresetIndex() + 1 : 0, known && modified);
    updateCompareLook();
    updateTitle();
    updateFocusRing();
}

void MainComponent::updateOverlay (double progressNow)
{
    const auto state = service->getState();
    const auto lastError = juce::String (juce::CharPointer_UTF8 (service->getLastError().c_str()));
    // The status text is kept for getStatusText, and the overlay shows it along with progress.
    const auto status = overlayStatusFor ((int) state, lastError, notConnectedHint, ! builtInFirmware.empty(), idleNotice);
    statusText = status.text;
    showOverlayStatus (*overlay, status, progressNow);
}

void MainComponent::setNotConnectedHint (const juce::String& hint)
{
    // An unchanged hint or notice returns early, so repeated calls cause no update.
    if (notConnectedHint == hint)
        return;
    notConnectedHint = hint;
    markChanged (StatusChanged);
}

void MainComponent::setIdleNotice (const juce::String& notice)
{
    if (idleNotice == notice)
        return;
    idleNotice = notice;
    markChanged (StatusChanged);
}

juce::String MainComponent::getStatusText() const
{
    return statusText;
}

// Lights each tile from its enable, then places the row, enlarging the tile of the section on
// show.
void MainComponent::refreshEffectBlocks()
{
    for (const auto& tileStyle : tileStyles)
    {
        auto* tile = effectBlocks[tileStyle.block];
        const bool on = fetchParameter (tileStyle.enable).value != 0.0;
        if (tile->toggled != on)
        {
            tile->toggled = on;
            tile->repaint();
        }
    }

    for (int g = 0; g < 8; ++g)
    {
        // The art's spacing, truncated as the original layout did: 36, 106, 176, ... 527.
        const int baseX = 36 - (int) ((float) g * -70.14286f);
        const auto block = tileRowOrder[g];
        // The shown tile gets d = (int) 3.6 = 3 and grows to 66 x 66; the others get d = -3 and
        // shrink to 54 x 54, about the same centre.
        const int d = block == currentSection ? (int) (60 * 0.06f) : -3;
        effectBlocks[block]->setBounds (baseX - d, 485 - d, 60 + 2 * d, 60 + 2 * d);
    }
}

// --- Parameters -------------------------------------------------------------------------

bool MainComponent::changeParameter (KarvellMk2ParamID id, const ParameterValue& value)
{
    // beginEdit is the compare gate; when it refuses, nothing is sent or recorded.
    if (! beginEdit())
        return false;
    // Read before sending: the worker may store the new value at once.
    const float before = undoCommands->currentValue (id);
    // Undo is recorded only for a send the service accepted; a failure shows the error box and
    // returns false.
    if (service->setParameterValue (id, value).ok)
    {
        undoCommands->recordSent (id, before, value);
        return true;
    }

    showError ("Failed to set parameter");
    VELTRINOX_FAIL ("Failed to set parameter");
    return false;
}

MainComponent::ParameterValue MainComponent::fetchParameter (KarvellMk2ParamID id)
{
    // Starts as integer 0, and the service's result is not checked. An id the service leaves
    // untouched reads as 0, which refreshEffectBlocks shows as off.
    ParameterValue value { ValueType::Integer, 0.0 };
    service->getParameterValue (id, value);
    return value;
}

void MainComponent::bindParameter (BindingMap& bindings, KarvellMk2ParamID id, Binding binding)
{
    // Several controls may bind one id, and each binding is fed the current value at once.
    auto added = bindings.emplace (id, std::move (binding));
    added->second (fetchParameter (id));
}

// --- Commands ---------------------------------------------------------------------------

void MainComponent::showMenu() { commands->showMenu(); }
// Undo and redo pass the gate through mayEdit instead of calling beginEdit here.
void MainComponent::undo() { undoCommands->undo(); }
void MainComponent::redo() { undoCommands->redo(); }
// Each command on the unit passes the compare gate first (undo and redo through mayEdit).
void MainComponent::startBackup() { if (beginEdit()) commands->startBackup(); }
void MainComponent::startRestore() { if (beginEdit()) commands->startRestore(); }
void MainComponent::exportPreset() { if (beginEdit()) commands->exportPreset(); }
void MainComponent::importPreset() { if (beginEdit()) commands->importPreset(); }
void MainComponent::updateFirmware (bool fromFile) { if (beginEdit()) commands->updateFirmware (fromFile); }
void MainComponent::showAmpSlotMenu (int) { if (beginEdit()) commands->showAmpSlotMenu(); }
void MainComponent::showCabSlotMenu (int) { if (beginEdit()) commands->showCabSlotMenu(); }
void MainComponent::showAmpModelMenu() { if (beginEdit()) commands->showAmpModelMenu(); }
void MainComponent::replacePresetCabinet() { if (beginEdit()) commands->replacePresetCabinet(); }
void MainComponent::restoreFromFile (const juce::File& file, bool askFirst) { if (beginEdit()) commands->restoreFromFile (file, askFirst); }
void MainComponent::importPresetFromFile (const juce::File& file, bool askFirst) { if (beginEdit()) commands->importPresetFromFile (file, askFirst); }
void MainComponent::showHistory() { if (beginEdit()) commands->showHistory(); }
// These forward to the file commands, which exist from the constructor until the destructor.
juce::File MainComponent::getLastDirectory() const { return commands->getLastDirectory(); }
void MainComponent::setLastDirectory (juce::File chosen) { commands->setLastDirectory (chosen); }
juce::File MainComponent::initialFileFor (const juce::String& name) const { return commands->initialFileFor (name); }

const AmpModelTable& MainComponent::getAmpModels() const
{
    return ampModels;
}

} // namespace KarvellMk2
