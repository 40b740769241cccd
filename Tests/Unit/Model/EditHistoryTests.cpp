/*
 * Tests the edit history's undo and redo steps: how it merges changes into steps, how it describes
 * each step, and when it drops steps, all against a clock the test moves by hand. Edits come
 * through recordParameter as either Editor or Unit changes. Inside a gesture, Editor changes merge
 * into one step. Unit reports merge by how far apart in time they arrive. Undo walks back through
 * nextUndo and undone, and redo walks forward through nextRedo and redone. Whole edit-buffer
 * records go in through recordEditBuffer, and the test checks they stay within a byte budget.
 */
#include "Model/EditHistory.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
using KarvellMk2::EditHistory;
using Scope = EditHistory::Scope;
using Origin = EditHistory::Origin;
using namespace std::chrono_literals;

// A history whose clock the test moves by hand.
class EditHistoryTest : public ::testing::Test
{
protected:
    std::chrono::steady_clock::time_point time {};
    // The history reads the fixture's time through this lambda. Because time is declared first, it
    // is set up before the history is built.
    EditHistory history { EditHistory::defaultCapacity, EditHistory::defaultRecordsBudget, [this] { return time; } };

    void edit (KarvellMk2::KarvellMk2ParamID id, float before, float after, Scope scope = Scope::Preset)
    {
        history.recordParameter (id, before, after, scope, Origin::Editor);
    }
    void report (KarvellMk2::KarvellMk2ParamID id, float before, float after)
    {
        history.recordParameter (id, before, after, Scope::Preset, Origin::Unit);
    }

    // Undoes everything, returning the (id, value sent) pairs in order.
    std::vector<std::pair<KarvellMk2::KarvellMk2ParamID, float>> undoAll()
    {
        std::vector<std::pair<KarvellMk2::KarvellMk2ParamID, float>> sent;
        // The loop stops when nextUndo returns null. Each undone() moves the cursor back one step,
        // so sent lists the newest step first.
        while (const auto* step = history.nextUndo())
        {
            sent.emplace_back (step->id, step->before);
            history.undone();
        }
        return sent;
    }

    // Builds a Records that holds only a gain value and a cab name. Distinct gains let the test
    // tell the before and after records apart.
    static std::shared_ptr<const EditHistory::Records> records (float gain)
    {
        auto r = std::make_shared<EditHistory::Records>();
        r->preset[(uint32_t) KarvellMk2::AmpControl1] = gain;
        r->cabName = "Cab";
        return r;
    }
};

TEST_F (EditHistoryTest, UndoThenRedoWalksTheStepsBothWays)
{
    edit (KarvellMk2::GateThreshold, -70.0f, -61.0f);
    edit (KarvellMk2::AmpControl1, 0.5f, 0.8f);

    ASSERT_TRUE (history.canUndo());
    EXPECT_FALSE (history.canRedo());
    // The newest step is undone first, and it offers its before value for sending.
    EXPECT_EQ (history.nextUndo()->id, KarvellMk2::AmpControl1);
    EXPECT_EQ (history.nextUndo()->before, 0.5f);
    history.undone();
    EXPECT_EQ (history.nextUndo()->id, KarvellMk2::GateThreshold);
    ASSERT_TRUE (history.canRedo());
    EXPECT_EQ (history.nextRedo()->after, 0.8f);
    history.redone();
    EXPECT_FALSE (history.canRedo());
    EXPECT_EQ (history.undoCount(), 2u);
}

TEST_F (EditHistoryTest, DescriptionNamesTheParameterAndTheValueItGoesTo)
{
    edit (KarvellMk2::GateThreshold, -61.0f, -40.0f);
    // The undo description shows the value the parameter returns to, which is the before value
    // -61. The redo description below shows the after value -40.
    EXPECT_EQ (history.undoDescription(), "Gate Threshold (-61.0 dB)");
    history.undone();
    EXPECT_EQ (history.undoDescription(), "");
    EXPECT_EQ (history.redoDescription(), "Gate Threshold (-40.0 dB)");

    // Choices by name, switches as the panel writes them.
    edit (KarvellMk2::AmpControl1, 0.25f, 0.5f);
    // The before value 0.25 of a 0-to-1 dial shows as 25 %. Nothing is left to redo after a new
    // edit.
    EXPECT_EQ (history.undoDescription(), "Gain (25 %)");
    EXPECT_EQ (history.redoDescription(), "");
}

TEST_F (EditHistoryTest, AGestureIsOneStepFromItsFirstValueToItsLast)
{
    history.beginGesture();
    edit (KarvellMk2::AmpControl1, 0.50f, 0.55f);
    edit (KarvellMk2::AmpControl1, 0.55f, 0.60f);
    edit (KarvellMk2::AmpControl1, 0.60f, 0.70f);
    history.endGesture();
    // The next press is a step of its own, even on the same dial.
    history.beginGesture();
    edit (KarvellMk2::AmpControl1, 0.70f, 0.40f);
    history.endGesture();

    ASSERT_EQ (history.size(), 2u);
    // The second gesture is its own step, from 0.70 to 0.40. The first gesture merges its three
    // changes into one step, from 0.50 to 0.70.
    EXPECT_EQ (history.nextUndo()->before, 0.70f);
    history.undone();
    EXPECT_EQ (history.nextUndo()->before, 0.50f);
    EXPECT_EQ (history.nextUndo()->after, 0.70f);
}

TEST_F (EditHistoryTest, ChangesOutsideAGestureAreOneStepEach)
{
    edit (KarvellMk2::AmpControl1, 0.50f, 0.51f); // arrow key
    edit (KarvellMk2::AmpControl1, 0.51f, 0.52f); // arrow key
    EXPECT_EQ (history.size(), 2u);
}

TEST_F (EditHistoryTest, UnitReportsLessThanASecondApartAreOneTurn)
{
    struct Case
    {
        const char* name;
        std::chrono::milliseconds gap;
        size_t steps;
    };
    // A 999 ms gap merges all three reports into one step, but a gap of exactly 1000 ms gives
    // three steps. In both cases the newest step ends at -55.
    const Case cases[] { { "close together", 999ms, 1u }, { "a second apart", 1000ms, 3u } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        history.clear();
        report (KarvellMk2::GateThreshold, -70.0f, -65.0f);
        time += c.gap;
        report (KarvellMk2::GateThreshold, -65.0f, -60.0f);
        time += c.gap;
        report (KarvellMk2::GateThreshold, -60.0f, -55.0f);
        EXPECT_EQ (history.size(), c.steps);
        EXPECT_EQ (history.nextUndo()->after, -55.0f);
    }
    // One long slow turn: each report within a second of the last, 5 s in all.
    history.clear();
    // Ten reports 500 ms apart span 4.5 s. They still make one step, because each gap is measured
    // from the previous report and not from the first.
    for (int i = 0; i < 10; ++i)
    {
        report (KarvellMk2::GateThreshold, -70.0f + (float) i, -69.0f + (float) i);
        time += 500ms;
    }
    ASSERT_EQ (history.size(), 1u);
    // The merged step keeps the before value of its first report.
    EXPECT_EQ (history.nextUndo()->before, -70.0f);
}

TEST_F (EditHistoryTest, TwoKnobsTurnedByTurnsOnTheUnitAreOneStepEach)
{
    report (KarvellMk2::AmpControl1, 0.1f, 0.2f);
    report (KarvellMk2::AmpControl2, 0.5f, 0.6f);
    time += 300ms;
    report (KarvellMk2::AmpControl1, 0.2f, 0.3f);
    report (KarvellMk2::AmpControl2, 0.6f, 0.7f);
    // The interleaved reports merge per parameter. AmpControl2 is undone first, back to 0.5, then
    // AmpControl1, back to its first value 0.1.
    const auto sent = undoAll();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0], std::make_pair (KarvellMk2::AmpControl2, 0.5f));
    EXPECT_EQ (sent[1], std::make_pair (KarvellMk2::AmpControl1, 0.1f));
}

TEST_F (EditHistoryTest, AUnitReportAfterAnUndoStartsANewStep)
{
    report (KarvellMk2::AmpControl1, 0.1f, 0.2f);
    history.undone();
    // The new report arrives with no time passed, yet it does not merge into the undone step. That
    // step is dropped as redo, so size is 1.
    report (KarvellMk2::AmpControl1, 0.1f, 0.4f);
    EXPECT_FALSE (history.canRedo());
    ASSERT_EQ (history.size(), 1u);
    EXPECT_EQ (history.nextUndo()->after, 0.4f);
}

TEST_F (EditHistoryTest, ANewChangeAfterUndoDropsOnlyTheRedoSteps)
{
    edit (KarvellMk2::AmpControl1, 0.1f, 0.2f);
    edit (KarvellMk2::AmpControl2, 0.1f, 0.2f);
    edit (KarvellMk2::AmpControl3, 0.1f, 0.2f);
    history.undone();
    history.undone();
    // A new edit after two undos drops the AmpControl2 and AmpControl3 steps. Undo then goes from
    // AmpControl4 straight to AmpControl1.
    edit (KarvellMk2::AmpControl4, 0.1f, 0.9f);
    EXPECT_FALSE (history.canRedo());
    const auto sent = undoAll();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].first, KarvellMk2::AmpControl4);
    EXPECT_EQ (sent[1].first, KarvellMk2::AmpControl1);
}

TEST_F (EditHistoryTest, AChangeThatChangesNothingIsNoStep)
{
    edit (KarvellMk2::AmpControl1, 0.5f, 0.5f); // double-click on a dial already at its default
    EXPECT_FALSE (history.canUndo());
}

TEST_F (EditHistoryTest, APresetChangeDropsPresetStepsAndKeepsTheUnits)
{
    edit (KarvellMk2::AmpControl1, 0.1f, 0.2f);
    edit (KarvellMk2::MainLevel, -6.0f, -3.0f, Scope::Unit);
    edit (KarvellMk2::AmpControl2, 0.1f, 0.2f);
    edit (KarvellMk2::XlrLevel, 0.0f, 1.0f, Scope::Unit);
    history.undone(); // XlrLevel waits for a redo

    // Both Unit-scope steps survive, so size() counts redo steps too. The undo cursor lands on
    // MainLevel, and XlrLevel stays redoable.
    history.dropPresetSteps();
    ASSERT_EQ (history.size(), 2u);
    EXPECT_EQ (history.nextUndo()->id, KarvellMk2::MainLevel);
    ASSERT_TRUE (history.canRedo());
    EXPECT_EQ (history.nextRedo()->id, KarvellMk2::XlrLevel);

    history.clear(); // a restore or a new connection
    EXPECT_FALSE (history.canUndo());
    EXPECT_FALSE (history.canRedo());
}

TEST_F (EditHistoryTest, TheOldestStepsGoBeyondTheCapacity)
{
    for (int i = 0; i < 1500; ++i)
        edit (KarvellMk2::AmpControl1, (float) i, (float) (i + 1));
    // With 1500 edits and 1000 steps kept, the oldest 500 are gone. The newest undo sends 1499 and
    // the oldest kept sends 500.
    EXPECT_EQ (history.size(), 1000u);
    EXPECT_EQ (history.undoCount(), 1000u);
    const auto sent = undoAll();
    EXPECT_EQ (sent.front().second, 1499.0f);
    EXPECT_EQ (sent.back().second, 500.0f);
}

TEST_F (EditHistoryTest, EditBufferStepsKeepBothRecordsWithinTheirBudget)
{
    history.recordEditBuffer (records (0.1f), records (0.9f), "Import Preset");
    ASSERT_TRUE (history.canUndo());
    EXPECT_EQ (history.undoDescription(), "Import Preset");
    EXPECT_EQ (history.nextUndo()->buffer->before->preset.at ((uint32_t) KarvellMk2::AmpControl1), 0.1f);
    EXPECT_EQ (history.nextUndo()->buffer->after->preset.at ((uint32_t) KarvellMk2::AmpControl1), 0.9f);
    const size_t oneStep = history.recordsBytes();
    // One import holds two Records, so its byte count is at least twice sizeof (Records).
    EXPECT_GT (oneStep, 2 * sizeof (EditHistory::Records) - 1);

    // A budget of three imports: the oldest go, parameter steps between them with them.
    EditHistory small (1000, 3 * oneStep, [this] { return time; });
    for (int i = 0; i < 5; ++i)
    {
        small.recordParameter (KarvellMk2::AmpControl1, 0.0f, (float) i + 1.0f, Scope::Preset, Origin::Editor);
        small.recordEditBuffer (records ((float) i), records ((float) i + 1.0f), "Import Preset");
    }
    EXPECT_LE (small.recordsBytes(), 3 * oneStep);
    // The newest import, from i = 4, is still undoable first.
    EXPECT_EQ (small.nextUndo()->buffer->before->preset.at ((uint32_t) KarvellMk2::AmpControl1), 4.0f);
    size_t imports = 0;
    while (const auto* step = small.nextUndo())
    {
        imports += step->kind == EditHistory::Kind::EditBuffer ? 1 : 0;
        small.undone();
    }
    // Five imports under a budget of three leave three. The test expects the parameter steps
    // recorded before the dropped imports to go with them.
    EXPECT_EQ (imports, 3u);

    // An edit-buffer step counts as a preset step, so dropping preset steps frees every byte of
    // records.
    history.dropPresetSteps();
    EXPECT_EQ (history.recordsBytes(), 0u);
}

} // namespace
