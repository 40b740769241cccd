#include "UI/Widgets/SimpleEditLabel.h"

namespace KarvellMk2
{

SimpleEditLabel::SimpleEditLabel() : juce::Label (juce::String(), juce::String())
{
    setEditable (false, true, true);
    setJustificationType (juce::Justification::centred);
    setColour (juce::TextEditor::backgroundColourId, juce::Colours::transparentBlack);
}

void SimpleEditLabel::setText (const juce::String& t)
{
    lastText = t;
    if (! isBeingEdited()) // the label's own setText would close the editor
        juce::Label::setText (t, juce::dontSendNotification);
}

void SimpleEditLabel::setTextColour (juce::Colour c)
{
    setColour (juce::Label::textColourId, c);
    setColour (juce::TextEditor::textColourId, c);
    setColour (juce::TextEditor::outlineColourId, c);
    setColour (juce::TextEditor::highlightColourId, c);
    setColour (juce::TextEditor::focusedOutlineColourId, c);
    setColour (juce::TextEditor::highlightedTextColourId, c.contrasting (1.0f));
    setColour (juce::CaretComponent::caretColourId, c.darker (0.4f));
}

void SimpleEditLabel::mouseDown (const juce::MouseEvent&)
{
    // The label's own press handling stays out: editing opens on a double click.
    if (getDragValue)
        valueAtMouseDown = getDragValue();
}

void SimpleEditLabel::mouseDrag (const juce::MouseEvent& e)
{
    if (! setDragValue)
        return;

    int pixels = e.mods.isShiftDown() ? dragPixelsFine : dragPixels;
    if (pixels <= 0)
        pixels = 1;
    setDragValue (valueAtMouseDown - e.getDistanceFromDragStartY() / (double) pixels);
}

void SimpleEditLabel::textWasEdited()
{
    if (validateText && ! validateText (getText()))
        setText (lastText);
    lastText = getText();
}

void SimpleEditLabel::editorAboutToBeHidden (juce::TextEditor* editor)
{
    juce::Label::editorAboutToBeHidden (editor);
    // Escape, or a text left as it was, ends without textWasEdited: the label
    // then shows what it showed before typing; the latest value follows.
    juce::Component::SafePointer<SimpleEditLabel> self (this);
    juce::MessageManager::callAsync ([self]
    {
        if (self != nullptr && ! self->isBeingEdited() && self->getText() != self->lastText)
            self->juce::Label::setText (self->lastText, juce::dontSendNotification);
    });
}

} // namespace KarvellMk2
