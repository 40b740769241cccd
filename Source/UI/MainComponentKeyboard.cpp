// The panel's keyboard and the dials' extra gestures: shortcuts, the focus
// ring that Tab moves through the dials, switches and tiles, arrow keys and
// the wheel stepping a dial, and a dial's right-click menu.

#include "MainComponent.h"
#include "UndoCommands.h"

#include "OverlayComponent.h"
#include "Widgets/FilmStripKnob.h"
#include "Widgets/FocusRing.h"
#include "Widgets/MultiToggleSwitch.h"
#include "Widgets/SimpleEditLabel.h"
#include "Widgets/SimpleImageButton.h"
#include "Widgets/ValueReadout.h"

#include "Catalogue/ValueText.h"

namespace KarvellMk2
{
namespace
{
    // One step of a dial, as a share of its travel.
    constexpr double coarseStep = 0.02;
    // Holding Shift makes a step fine, a tenth of a coarse one: a dial at 0.5 of its travel moves
    // to 0.52 coarse or to 0.502 fine.
    constexpr double fineStep = 0.002;

    // Menu ids of a dial's right-click menu.
    enum DialMenuItem
    {
        // Numbering starts at 1 because runMenu returns 0 when nothing was chosen or the menu is
        // unset, so 0 can never trigger an item.
        resetItem = 1,
        typeItem
    };

    // Left to right along the row under the dials (the tiles' focus order).
    // Visible on the panel: itself and every parent up to the panel (the
    // panel may be on screen or not).
    bool visibleOn (const juce::Component* control, const juce::Component* panel)
    {
        // Walks from the control up through its parents and succeeds only on reaching `panel`
        // before meeting a hidden component; the panel's own visibility is not checked, and a
        // control outside the panel gives false.
        for (auto* c = control; c != nullptr; c = c->getParentComponent())
        {
            if (c == panel)
                return true;
            if (! c->isVisible())
                return false;
        }
        return false;
    }

    // focusOrder adds only the tiles that effectBlocks holds, in this order; a block missing from
    // the map is skipped.
    const PanelBlock tileFocusOrder[] { PanelBlock::Gate, PanelBlock::Compressor, PanelBlock::Boost, PanelBlock::Amp,
                                        PanelBlock::Eq,   PanelBlock::Echo,       PanelBlock::Reverb, PanelBlock::Cabinet };
} // namespace

// --- Dials ------------------------------------------------------------------------------

void MainComponent::addDialControls (FilmStripKnob& dial, KarvellMk2ParamID id, const ParameterInfo& info,
                                     juce::Component* typing, bool section)
{
    // Registering the same dial again overwrites its entry instead of adding a second one.
    auto& dials = section ? sectionDials : fixedDials;
    dials[&dial] = DialControl { id, info, typing };
    auto* control = &dial;
    // The callbacks capture the control pointer and look its entry up on every call, so once the
    // entry has gone from both maps the wheel and the right-click do nothing.
    dial.onStep = [this, control] (int direction, bool fine)
    {
        if (const auto* d = dialFor (control))
            stepDial (*d, direction, fine);
    };
    dial.onContextMenu = [this, control]
    {
        if (const auto* d = dialFor (control))
            showDialMenu (*d);
    };
}

// fixedDials is searched before sectionDials; a null or unregistered control gives null.
const MainComponent::DialControl* MainComponent::dialFor (juce::Component* control) const
{
    for (const auto* dials : { &fixedDials, &sectionDials })
        if (auto it = dials->find (control); it != dials->end())
            return &it->second;
    return nullptr;
}

void MainComponent::stepDial (const DialControl& dial, int direction, bool fine)
{
    const auto& info = dial.info;
    const auto current = fetchParameter (dial.id);
    // The value goes to a 0 to 1 position, moves one step, is clamped again and is mapped back, so
    // a step never leaves the parameter's range.
    const double position = juce::jlimit (0.0, 1.0, toNormalised (info, current));
    auto next = fromNormalised (info, juce::jlimit (0.0, 1.0, position + direction * (fine ? fineStep : coarseStep)));

    // A whole-number parameter moves by at least one.
    if (info.valueType == ValueType::Integer && next.value == current.value)
        next.value = juce::jlimit (info.minimum.value, info.maximum.value, current.value + direction);
    // This also covers an integer already at its minimum or maximum, where the jlimit above left
    // it unchanged; no change is sent.
    if (next.value == current.value)
        return; // at the end of its travel

    changeParameter (dial.id, next);
    // Only a large dial has a value readout, found by matching the entry's address at the same
    // position in largeDials and valueReadouts.
    for (size_t i = 0; i < largeDials.size(); ++i)
    {
        if (dialFor (largeDials[i]) == &dial)
        {
            // The text comes from `next`, the value just sent, not from a fresh fetch.
            valueReadouts[i]->setText (juce::String (displayText (info, next)));
            valueReadouts[i]->flash();
        }
    }
}

// With runMenu unset the menu is never shown and the choice is 0, so nothing happens.
void MainComponent::showDialMenu (const DialControl& dial)
{
    juce::PopupMenu menu;
    menu.addItem (resetItem, "Reset to default");
    menu.addItem (typeItem, juce::String (juce::CharPointer_UTF8 ("Type a value\xe2\x80\xa6")));
    const int chosen = runMenu ? runMenu (menu) : 0;
    if (chosen == resetItem)
        changeParameter (dial.id, dial.info.defaultValue);
    else if (chosen == typeItem)
        startTyping (dial);
}

// A dial whose typing field is null, or of neither type, starts no typing.
void MainComponent::startTyping (const DialControl& dial)
{
    if (auto* readout = dynamic_cast<ValueReadout*> (dial.typing))
        readout->startTyping();
    else if (auto* label = dynamic_cast<SimpleEditLabel*> (dial.typing))
        label->showEditor();
}

// Applies the timings to all eight large-dial readouts.
void MainComponent::setValueReadoutTimings (int holdMs, int fadeMs)
{
    for (auto* readout : valueReadouts)
        readout->setTimings (holdMs, fadeMs);
}

// Returns null when no large dial is bound to `parameter`.
ValueReadout* MainComponent::getValueReadout (KarvellMk2ParamID parameter) const
{
    for (size_t i = 0; i < largeDials.size(); ++i)
        if (const auto* d = dialFor (largeDials[i]); d != nullptr && d->id == parameter)
            return valueReadouts[i];
    return nullptr;
}

// --- Focus ring -------------------------------------------------------------------------

std::vector<juce::Component*> MainComponent::focusOrder() const
{
    // The order is the eight large dials, the three switches, the tiles, and, only on page 0, the
    // section dials.
    std::vector<juce::Component*> order (largeDials.begin(), largeDials.end());
    order.insert (order.end(), switches.begin(), switches.end());
    for (const auto block : tileFocusOrder)
        if (auto it = effectBlocks.find (block); it != effectBlocks.end())
            order.push_back (it->second);

    // Then the section page's dials, top to bottom, left to right.
    if (currentPage == 0)
    {
        std::vector<juce::Component*> sectionOrder;
        for (const auto& entry : sectionDials)
            sectionOrder.push_back (entry.first);
        // Reading order: higher rows first, and within a row left to right.
        std::sort (sectionOrder.begin(), sectionOrder.end(), [] (juce::Component* a, juce::Component* b)
        {
            return a->getY() != b->getY() ? a->getY() < b->getY() : a->getX() < b->getX();
        });
        order.insert (order.end(), sectionOrder.begin(), sectionOrder.end());
    }
    return order;
}

juce::Component* MainComponent::getFocusedControl() const noexcept
{
    return focusedControl.getComponent();
}

// Wraps at both ends; when nothing in the order has the focus, Tab starts at the first control and
// Shift+Tab at the last.
void MainComponent::moveFocus (int delta)
{
    const auto order = focusOrder();
    if (order.empty())
        return;
    const auto it = std::find (order.begin(), order.end(), focusedControl.getComponent());
    int index;
    if (it == order.end())
        index = delta > 0 ? 0 : (int) order.size() - 1;
    else
        index = ((int) (it - order.begin()) + delta + (int) order.size()) % (int) order.size();
    setFocusedControl (order[(size_t) index]);
}

// Null clears the focus and hides the ring.
void MainComponent::setFocusedControl (juce::Component* control)
{
    focusedControl = control;
    // A section dial out of sight is scrolled into view first.
    if (control != nullptr && control->getParentComponent() == sectionPanel)
    {
        const auto view = effectViewport->getViewArea();
        const auto bounds = control->getBounds();
        if (! view.contains (bounds))
        {
            // A control above the view is aligned with its top and one below with its bottom: for
            // a view at y 100 that is 300 high, a control from 450 to 490 scrolls the view to 190.
            const int top = bounds.getY() < view.getY() ? bounds.getY() : bounds.getBottom() - view.getHeight();
            effectViewport->setViewPosition (0, juce::jmax (0, top));
        }
    }
    updateFocusRing();
}

void MainComponent::updateFocusRing()
{
    auto* control = focusedControl.getComponent();
    // The ring is hidden when nothing has the focus, the control is hidden, or the overlay covers
    // the panel.
    if (control == nullptr || ! visibleOn (control, this) || overlay->isVisible())
    {
        focusRing->ring ({});
        return;
    }
    // The control's bounds are converted into the panel's coordinates; a section control is
    // clipped to the viewport so a partly scrolled-out dial gets no ring outside it.
    auto area = getLocalArea (control->getParentComponent(), control->getBounds());
    if (control->getParentComponent() == sectionPanel)
        area = area.getIntersection (effectViewport->getBounds());
    const bool dial = dynamic_cast<FilmStripKnob*> (control) != nullptr;
    focusRing->ring (area, dial ? FocusRing::Shape::Round : FocusRing::Shape::Box);
}

// Return types into a dial, opens the preset menu on the third switch, fires another switch's
// onChange with its current index, and clicks a tile; anything else is left alone.
void MainComponent::activateFocusedControl()
{
    auto* control = focusedControl.getComponent();
    if (control == nullptr)
        return;
    if (const auto* dial = dialFor (control))
    {
        startTyping (*dial);
        return;
    }
    if (control == switches[2])
    {
        showPresetMenu();
        return;
    }
    if (auto* slotSwitch = dynamic_cast<MultiToggleSwitch*> (control); slotSwitch != nullptr && slotSwitch->onChange)
    {
        slotSwitch->onChange (slotSwitch->index);
        return;
    }
    if (auto* tile = dynamic_cast<SimpleImageButton*> (control); tile != nullptr && tile->onClick)
        tile->onClick();
}

// --- Keys -------------------------------------------------------------------------------

void MainComponent::parentHierarchyChanged()
{
    // The keys of the whole window come here, whichever child has the focus
    // (the window itself when nothing has).
    auto* top = getTopLevelComponent();
    // With no window above the panel there is nothing to listen to.
    if (top == this)
        top = nullptr;
    // The listener moves only when the top-level window changes; SafePointer reads null once the
    // old window is deleted, so no removal is tried on it.
    if (top == keyWindow.getComponent())
        return;
    if (keyWindow != nullptr)
        keyWindow->removeKeyListener (this);
    keyWindow = top;
    if (top != nullptr)
        top->addKeyListener (this);
}

// Keys that reach the window are handled as if the panel had them.
bool MainComponent::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    return keyPressed (key);
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const int code = key.getKeyCode();
    // Alt with the command key is left for other shortcuts.
    const bool command = mods.isCommandDown() && ! mods.isAltDown();

    if (command && (code == 'Q' || code == 'q'))
    {
        quit();
        return true;
    }

    // Command+3 gives code - '1' = 2, which choosePreset shows as preset 3.
    const bool presetKey = command && code >= '1' && code <= '7';
    const bool saveKey = command && (code == 'S' || code == 's');
    const bool undoKey = command && ! mods.isShiftDown() && (code == 'Z' || code == 'z');
    // Y is redo with or without Shift; Z is redo only with Shift.
    const bool redoKey = command && (((code == 'Z' || code == 'z') && mods.isShiftDown()) || code == 'Y' || code == 'y');
    const bool tabKey = code == juce::KeyPress::tabKey;
    const bool arrowKey = code == juce::KeyPress::upKey || code == juce::KeyPress::downKey
                          || code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey;
    const bool returnKey = code == juce::KeyPress::returnKey;
    const bool escapeKey = code == juce::KeyPress::escapeKey;
    const bool compareKey = command && ! mods.isShiftDown() && (code == 'D' || code == 'd');
    // Other keys return false so they go on to other listeners.
    if (! (presetKey || saveKey || undoKey || redoKey || tabKey || arrowKey || returnKey || escapeKey || compareKey))
        return false;
    // A key is a step of its own, even when a press's release went to a menu.
    undoCommands->endGesture();

    // The unit is away or busy: the keys do nothing, and say nothing either.
    if (overlay->isVisible())
        return true;

    // While comparing, Escape ends the compare rather than clearing the focus.
    if (compareKey || (escapeKey && isComparing()))
        toggleCompare(); // Escape first brings the edit back
    else if (presetKey)
        choosePreset (code - '1');
    else if (saveKey)
        saveEditedPreset();
    else if (undoKey)
        undo();
    else if (redoKey)
        redo();
    else if (tabKey)
        moveFocus (mods.isShiftDown() ? -1 : 1);
    else if (escapeKey)
        setFocusedControl (nullptr);
    else if (returnKey)
        activateFocusedControl();
    else if (const auto* dial = dialFor (focusedControl.getComponent()))
    {
        // Up and Right raise the value, Down and Left lower it; with no focused dial the arrows
        // are still consumed.
        const int direction = (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey) ? 1 : -1;
        stepDial (*dial, direction, mods.isShiftDown());
    }
    return true;
}

// Pairs with mouseUp's endGesture so all edits of one press form a single undo step.
void MainComponent::mouseDown (const juce::MouseEvent&)
{
    // Whatever one press sends until its release is one undo step.
    undoCommands->beginGesture();

    // The pointer takes over from the keyboard: the ring goes.
    if (focusedControl != nullptr)
        setFocusedControl (nullptr);
}

void MainComponent::mouseUp (const juce::MouseEvent&)
{
    undoCommands->endGesture();
}

// Without an application instance nothing happens.
void MainComponent::quit()
{
    if (auto* application = juce::JUCEApplicationBase::getInstance())
        application->systemRequestedQuit();
}

} // namespace KarvellMk2
