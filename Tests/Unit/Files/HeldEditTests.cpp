// The held-edit file: every record of the edit comes back bit for bit, and a
// damaged file is refused rather than half read.

#include "Files/HeldEdit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace Veltrinox;
namespace Data = Veltrinox::VeltrinoxData;

// Each test gets its own empty scratch folder, made before the test and removed with everything in
// it after, so files written by one test never reach another.
class HeldEditTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("held");
        // A folder that cannot be made stops the test here, before any save or load runs against a
        // path that is not there.
        ASSERT_TRUE (folder.createDirectory());
    }
    void TearDown() override { folder.deleteRecursively(); }

    // Every record set away from its default, with values a careless copy would change.
    static HeldEdit sample()
    {
        HeldEdit held;
        held.program = 5;
        auto& e = held.edit;
        // The ids run from 2 to 4000. A negative zero that == calls equal to 0, a NaN that ==
        // calls unequal to itself, and 1e-38 (below the smallest normal float) all survive only a
        // copy that keeps every bit.
        e.preset = { { 2, 7.25f }, { 17, -0.0f }, { 300, std::numeric_limits<float>::quiet_NaN() }, { 4000, 1e-38f } };
        // Each cabinet sample differs from its neighbours, so a shifted, cut or reordered copy
        // shows as a changed value.
        for (size_t i = 0; i < e.cabData.size(); ++i)
            e.cabData[i] = std::sin ((float) i) * 0.25f;
        e.cabName = "My Cab 1";
        e.ampNameAndID = { 1234, "Not A Built-in" };
        e.ampData.block = { { 0, 0.5f }, { 255, -3.0f } };
        e.ampData.firstCircuit = "L=1/R=2";
        e.ampData.secondCircuit = "C=3/Y=4";
        for (size_t i = 0; i < e.finishingFilter.size(); ++i)
            e.finishingFilter[i] = (float) i / 1024.0f;
        return held;
    }

    juce::File folder;
};

TEST_F (HeldEditTest, EveryRecordComesBackBitForBit)
{
    const auto held = sample();
    // Neither a nor b exists yet; the save is expected to make both.
    const auto file = folder.getChildFile ("a/b/held-edit.k2e");
    ASSERT_TRUE (saveHeldEdit (held, file).ok) << "creates its folder";

    HeldEdit read;
    ASSERT_TRUE (loadHeldEdit (file, read).ok);
    EXPECT_EQ (read.program, 5);
    // sameRecords is used rather than ==, since the NaN in preset 300 would make any float ==
    // fail.
    EXPECT_TRUE (sameRecords (read.edit, held.edit));
}

TEST_F (HeldEditTest, SameRecordsTellsEveryRecordApart)
{
    const auto base = sample().edit;
    // preset[300] is NaN, so sameRecords(base, base) holding shows that it compares bits, not
    // float values.
    EXPECT_TRUE (sameRecords (base, base)) << "a NaN is the same as itself";
    const std::function<void (Data::FullKarvellMk2Preset&)> changes[] {
        [] (auto& e) { e.preset[17] = 0.0f; }, // -0 and 0 differ on the unit
        [] (auto& e) { e.cabData[2047] += 1.0f; },
        [] (auto& e) { e.cabName += "x"; },
        [] (auto& e) { e.ampNameAndID.ampId++; },
        [] (auto& e) { e.ampData.secondCircuit.clear(); },
        [] (auto& e) { e.ampData.block[1] = 0.0f; },
        [] (auto& e) { e.finishingFilter[0] = -1.0f; },
    };
    // Each change goes to a fresh copy of base, so exactly one record differs, and the index in
    // the message names the change sameRecords missed.
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        auto changed = base;
        changes[i] (changed);
        EXPECT_FALSE (sameRecords (base, changed)) << "change " << i;
    }
}

TEST_F (HeldEditTest, AMissingOrDamagedFileIsRefused)
{
    HeldEdit read;
    EXPECT_STREQ (loadHeldEdit (folder.getChildFile ("none.k2e"), read).message, "No held edit");

    const auto file = folder.getChildFile ("held-edit.k2e");
    ASSERT_TRUE (saveHeldEdit (sample(), file).ok);
    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));

    // A valid file cut to half its size, five bytes that are no zip, and a file with no bytes at
    // all.
    const std::pair<const char*, juce::MemoryBlock> damaged[] {
        { "cut short", juce::MemoryBlock (bytes.getData(), bytes.getSize() / 2) },
        { "not a zip", juce::MemoryBlock ("hello", 5) },
        { "empty", juce::MemoryBlock() },
    };
    for (const auto& [what, content] : damaged)
    {
        SCOPED_TRACE (what);
        ASSERT_TRUE (file.replaceWithData (content.getData(), content.getSize()));
        HeldEdit out;
        // program is set to 9, a value sample() never uses, so a load that wrote anything before
        // refusing would show.
        out.program = 9;
        EXPECT_FALSE (loadHeldEdit (file, out).ok);
        EXPECT_EQ (out.program, 9) << "nothing half read is handed out";
    }
}

TEST_F (HeldEditTest, AFailedSaveLeavesTheEditHeldBefore)
{
    const auto file = folder.getChildFile ("held-edit.k2e");
    ASSERT_TRUE (saveHeldEdit (sample(), file).ok);

    auto tooBig = sample();
    // Ids 0 to 599, six hundred in all, cannot fit 512 slots, so this save must be refused.
    for (uint32_t id = 0; id < 600; ++id)
        tooBig.edit.preset[id] = 1.0f; // more than a preset file's 512 slots
    EXPECT_FALSE (saveHeldEdit (tooBig, file).ok);

    HeldEdit read;
    // The file saved first still loads and equals sample(): the refused save neither replaced nor
    // truncated it.
    ASSERT_TRUE (loadHeldEdit (file, read).ok);
    EXPECT_TRUE (sameRecords (read.edit, sample().edit));
}

} // namespace
