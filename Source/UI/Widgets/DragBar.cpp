/*
 * Lets a drag on the strip move the top-level component. Each event climbs the parents to the
 * outermost, and a ComponentDragger moves that.
 */
#include "UI/Widgets/DragBar.h"

namespace KarvellMk2
{

juce::Component& DragBar::outermost()
{
    juce::Component* c = this;
    while (auto* parent = c->getParentComponent())
        c = parent;
    return *c;
}

void DragBar::mouseDown (const juce::MouseEvent& e)
{
    dragger.startDraggingComponent (&outermost(), e);
}

void DragBar::mouseDrag (const juce::MouseEvent& e)
{
    dragger.dragComponent (&outermost(), e, nullptr);
}

} // namespace KarvellMk2
