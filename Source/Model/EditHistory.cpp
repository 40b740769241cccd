/*
 * Keeps undo steps in a deque split by `applied`: steps below it can be undone, the rest redone.
 * Recording either merges into a recent parameter step or goes through addStep, which drops the
 * redo steps, adds the step's record bytes, appends it and trims. Undo and redo only move
 * `applied`, once the caller has applied the step from nextUndo or nextRedo. Every add or drop
 * keeps heldRecordBytes equal to the summed recordsSize of the steps held. Descriptions turn raw
 * values into panel text through the parameter catalogue.
 */
#include "EditHistory.h"

#include "Catalogue/ParameterDisplayNames.h"
#include "Catalogue/ValueText.h"

#include <algorithm>

namespace KarvellMk2
{

namespace
{
    // Built once on first use and shared by every describe call.
    const KarvellMk2ParamMap& catalogue()
    {
        static const KarvellMk2ParamMap map;
        return map;
    }
} // namespace

// A capacity of 0 becomes 1, so trim always has room for the newest step.
EditHistory::EditHistory (size_t capacity, size_t budget, Clock clock)
    : maxSteps (std::max<size_t> (capacity, 1)), recordsBudget (budget), now (std::move (clock))
{
}

// --- Recording ----------------------------------------------------------------------

void EditHistory::beginGesture()
{
    ++gestureCounter;
    // The counter wraps after 2^32 gestures. Skipping 0 keeps a new gesture from matching steps
    // recorded outside any gesture.
    if (gestureCounter == 0) // 0 means "no gesture"
        ++gestureCounter;
    gestureOpen = true;
}

void EditHistory::endGesture()
{
    gestureOpen = false;
}

void EditHistory::recordParameter (KarvellMk2ParamID id, float before, float after, Scope scope, Origin origin)
{
    // Merging only ever touches steps that cannot be redone past: with redo
    // steps waiting, an undo came between, and this is a new change.
    const bool atTop = applied == steps.size();
    // Only the newest step merges, and only for the same gesture and parameter; its `before` stays
    // the value from the gesture's first change.
    if (atTop && origin == Origin::Editor && gestureOpen && ! steps.empty())
    {
        auto& last = steps.back();
        if (last.kind == Kind::Parameter && last.origin == Origin::Editor && last.gesture == gestureCounter && last.id == id)
        {
            last.after = after;
            return;
        }
    }
    // One time value both tests the gap and stamps the step.
    const auto time = now();
    if (atTop && origin == Origin::Unit)
    {
        // The player may turn two knobs by turns: any live turn at the top
        // of the list takes its parameter's next report.
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        {
            // Walks back from the newest step and stops at the first one that is not a live unit
            // turn. For example, reports 800 ms apart merge, while a report 1000 ms after
            // lastReport starts a new step.
            if (it->kind != Kind::Parameter || it->origin != Origin::Unit || time - it->lastReport >= unitTurnGap)
                break;
            if (it->id == id)
            {
                it->after = after;
                it->lastReport = time;
                return;
            }
        }
    }

    // Merges above happen even when nothing changes, so a merged step can end back at its first
    // value; only a new step needs a real change.
    if (before == after)
        return;

    Step step;
    step.kind = Kind::Parameter;
    step.scope = scope;
    step.origin = origin;
    step.id = id;
    step.before = before;
    step.after = after;
    // Unit steps and editor steps outside a gesture get 0, which beginGesture never hands out.
    step.gesture = origin == Origin::Editor && gestureOpen ? gestureCounter : 0;
    step.lastReport = time;
    addStep (std::move (step));
}

void EditHistory::recordEditBuffer (RecordsPtr before, RecordsPtr after, std::string what, std::string beforeLabel,
                                    std::string afterLabel)
{
    // A step missing either record is not kept.
    if (before == nullptr || after == nullptr)
        return;
    Step step;
    step.kind = Kind::EditBuffer;
    step.scope = Scope::Preset;
    step.buffer = std::make_shared<const BufferChange> (
        BufferChange { std::move (before), std::move (after), std::move (what), std::move (beforeLabel), std::move (afterLabel) });
    addStep (std::move (step));
}

void EditHistory::addStep (Step step)
{
    // Redo steps go before the new step's bytes are counted. `applied` then points past the new
    // step, so it is the next undo.
    dropRedoSteps();
    heldRecordBytes += recordsSize (step);
    steps.push_back (std::move (step));
    applied = steps.size();
    trim();
}

void EditHistory::dropRedoSteps()
{
    while (steps.size() > applied)
    {
        heldRecordBytes -= recordsSize (steps.back());
        steps.pop_back();
    }
}

void EditHistory::dropOldest()
{
    heldRecordBytes -= recordsSize (steps.front());
    steps.pop_front();
    // With `applied` at 0 the dropped step was waiting for redo, so nothing shifts.
    if (applied > 0)
        --applied;
}

void EditHistory::trim()
{
    // Always keep the newest step, however large.
    while (steps.size() > maxSteps || (heldRecordBytes > recordsBudget && steps.size() > 1))
        dropOldest();
}

size_t EditHistory::recordsSize (const Step& step) noexcept
{
    if (step.kind != Kind::EditBuffer || step.buffer == nullptr)
        return 0;
    const auto one = [] (const RecordsPtr& r) -> size_t
    {
        if (r == nullptr)
            return 0;
        // The block is a map: count its nodes roughly as the allocator does.
        return sizeof (Records) + r->preset.size() * 48 + r->cabName.capacity();
    };
    return one (step.buffer->before) + one (step.buffer->after);
}

// --- Undo and redo -----------------------------------------------------------------------

const EditHistory::Step* EditHistory::nextUndo() const noexcept
{
    return applied > 0 ? &steps[applied - 1] : nullptr;
}

const EditHistory::Step* EditHistory::nextRedo() const noexcept
{
    return applied < steps.size() ? &steps[applied] : nullptr;
}

void EditHistory::undone()
{
    // Closes the gesture, so further changes of a press still held become a new step.
    if (applied > 0)
        --applied;
    gestureOpen = false;
}

void EditHistory::redone()
{
    if (applied < steps.size())
        ++applied;
    gestureOpen = false;
}

std::string EditHistory::describe (const Step& step, bool towardsBefore)
{
    if (step.kind == Kind::EditBuffer)
    {
        if (step.buffer == nullptr)
            return {};
        const auto& label = towardsBefore ? step.buffer->beforeLabel : step.buffer->afterLabel;
        // Gives "Import Preset (JC Clean)" with a label, or "Import Preset" alone.
        return label.empty() ? step.buffer->what : step.buffer->what + " (" + label + ")";
    }

    const auto* info = catalogue().findParameter (step.id);
    const char* name = parameterDisplayName (step.id);
    // An id without a display name shows as, for example, "Parameter 12".
    const std::string shownName = name != nullptr ? name : "Parameter " + std::to_string ((int) step.id);
    if (info == nullptr)
        return shownName;
    return shownName + " (" + displayText (*info, readRawValue (*info, towardsBefore ? step.before : step.after)) + ")";
}

std::string EditHistory::undoDescription() const
{
    const auto* step = nextUndo();
    return step != nullptr ? describe (*step, true) : std::string();
}

std::string EditHistory::redoDescription() const
{
    const auto* step = nextRedo();
    return step != nullptr ? describe (*step, false) : std::string();
}

// --- Scope --------------------------------------------------------------------------------

void EditHistory::dropPresetSteps()
{
    std::deque<Step> kept;
    size_t keptApplied = 0;
    for (size_t i = 0; i < steps.size(); ++i)
    {
        if (steps[i].scope == Scope::Preset)
        {
            heldRecordBytes -= recordsSize (steps[i]);
            continue;
        }
        // Counts the kept steps that were undoable, so the undo/redo split stays in place. Steps
        // [P, U, P, U] with applied 3 become [U, U] with applied 1.
        if (i < applied)
            ++keptApplied;
        kept.push_back (std::move (steps[i]));
    }
    steps.swap (kept);
    applied = keptApplied;
    gestureOpen = false;
}

void EditHistory::clear()
{
    // The gesture counter keeps running, so later gestures still get new numbers.
    steps.clear();
    applied = 0;
    heldRecordBytes = 0;
    gestureOpen = false;
}

} // namespace KarvellMk2
