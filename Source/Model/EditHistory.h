#pragma once

// The editor's undo list: what each change to the unit's edit buffer or its
// settings did, so that it can be taken back and done again. It only keeps
// steps; sending them is the panel's job (through the editor service), and
// so is telling the list what happened (a preset change, a restore).
//
// A parameter step keeps the value before and after; an edit-buffer step (an
// imported preset) keeps the buffer's full records before and after. Steps
// of Preset scope belong to one preset's edit and go when the preset does;
// steps of Unit scope (the unit's global settings) stay until the unit's
// whole data is replaced. Not thread-safe: the panel keeps it on the message
// thread.

#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxData.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

namespace KarvellMk2
{

class EditHistory
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Records = Veltrinox::VeltrinoxData::FullKarvellMk2Preset;
    using RecordsPtr = std::shared_ptr<const Records>;

    // Who the step belongs to: the preset being edited, or the unit.
    enum class Scope : uint8_t
    {
        Preset,
        Unit
    };

    // Who made the change: the editor, or the player on the unit itself.
    enum class Origin : uint8_t
    {
        Editor,
        Unit
    };

    enum class Kind : uint8_t
    {
        Parameter,
        EditBuffer
    };

    // An edit-buffer step's records and texts, apart so that the far more
    // common parameter steps stay small.
    struct BufferChange
    {
        RecordsPtr before, after;
        std::string what;        // "Import Preset", "Amp Model"
        std::string beforeLabel; // what it was and became ("JC Clean"), may be empty
        std::string afterLabel;
    };

    struct Step
    {
        Kind kind = Kind::Parameter;
        Scope scope = Scope::Preset;
        Origin origin = Origin::Editor;
        KarvellMk2ParamID id = BoostEnable; // Parameter
        float before = 0.0f;                // Parameter: the raw values
        float after = 0.0f;
        uint32_t gesture = 0;               // the editor gesture it was made in (0: none)
        std::chrono::steady_clock::time_point lastReport {}; // Unit origin: the newest report merged in
        std::shared_ptr<const BufferChange> buffer;          // EditBuffer
    };

    // Unit knob reports this close together are one turn, and one step.
    static constexpr std::chrono::milliseconds unitTurnGap { 1000 };
    static constexpr size_t defaultCapacity = 1000;
    // Edit-buffer steps are large (two full presets): their records are held
    // to this many bytes, the oldest steps going first.
    static constexpr size_t defaultRecordsBudget = 16u * 1024u * 1024u;

    explicit EditHistory (size_t capacity = defaultCapacity, size_t recordsBudget = defaultRecordsBudget,
                          Clock clock = [] { return std::chrono::steady_clock::now(); });

    // --- Recording ----------------------------------------------------------------
    // A press and its release in the editor: every change of one parameter
    // between them is one step, from its first value to its last.
    void beginGesture();
    void endGesture();
    bool inGesture() const noexcept { return gestureOpen; }

    // One parameter changed from `before` to `after` (raw values). An editor
    // change inside a gesture merges into that gesture's step for the same
    // parameter; a unit report merges into the step of the same parameter
    // while reports keep coming less than `unitTurnGap` apart. Anything else
    // is a new step (dropping the steps that could be redone); a new change
    // that changes nothing is not recorded.
    void recordParameter (KarvellMk2ParamID id, float before, float after, Scope scope, Origin origin);

    // The edit buffer was replaced whole (an import) or in part (an amp model
    // or cabinet chosen): both full records, so undo and redo write all of it.
    void recordEditBuffer (RecordsPtr before, RecordsPtr after, std::string what, std::string beforeLabel = {},
                           std::string afterLabel = {});

    // --- Undo and redo ------------------------------------------------------------
    // The step an undo (redo) would apply; null when there is none. Apply it,
    // and only once that was accepted, commit with undone() (redone()).
    const Step* nextUndo() const noexcept;
    const Step* nextRedo() const noexcept;
    void undone();
    void redone();

    bool canUndo() const noexcept { return nextUndo() != nullptr; }
    bool canRedo() const noexcept { return nextRedo() != nullptr; }

    // "Gate Threshold (-61.0 dB)": the name and the value the step goes back
    // to (undo) or forward to (redo), as the panel writes values; empty when
    // there is no step.
    std::string undoDescription() const;
    std::string redoDescription() const;
    static std::string describe (const Step& step, bool towardsBefore);

    // --- Scope --------------------------------------------------------------------
    // Another preset is being edited: its steps go, the unit's stay.
    void dropPresetSteps();
    // The unit's data was replaced (a restore, a new connection): all go.
    void clear();

    size_t size() const noexcept { return steps.size(); }
    size_t undoCount() const noexcept { return applied; }
    size_t capacity() const noexcept { return maxSteps; }
    // Bytes held by edit-buffer records.
    size_t recordsBytes() const noexcept { return heldRecordBytes; }

private:
    void addStep (Step step);
    void dropRedoSteps();
    void dropOldest();
    void trim();
    static size_t recordsSize (const Step& step) noexcept;

    std::deque<Step> steps; // oldest first; [0, applied) can be undone, [applied, size) redone
    size_t applied = 0;
    size_t maxSteps;
    size_t recordsBudget;
    size_t heldRecordBytes = 0;
    Clock now;
    uint32_t gestureCounter = 0;
    bool gestureOpen = false;
};

} // namespace KarvellMk2
