// The amp-model table parses its files when a record is first asked for, not
// when it is made (the editor makes one on its way to the first frame): the
// first lookups, from any threads at once, all see every record, parsed once.

#include "Catalogue/EmbeddedAmpModels.h"
#include "Support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace KarvellMk2;

TEST (AmpModelTableLazy, ParsesOnFirstLookupOnceWhicheverThreadsAsk)
{
    // A broken file shows when, and how often, the files are parsed.
    auto files = EmbeddedAmpModels::sourceFiles();
    files[3] = { "Broken", "not a data file", 15 };

    LogCapture log;
    const AmpModelTable table (files);
    EXPECT_FALSE (log.contains ("could not be read")) << "nothing is parsed when the table is made";
    EXPECT_EQ (table.displayName (3), "Broken") << "names need no parsing";

    std::atomic<bool> go { false };
    std::vector<int> counts (8, -1);
    std::vector<const Veltrinox::VeltrinoxData::AmpModel*> lastRecords (8, nullptr);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < counts.size(); ++t)
        threads.emplace_back ([&, t]
        {
            while (! go)
                std::this_thread::yield();
            lastRecords[t] = t % 2 == 0 ? table.findByIndex (numAmpModels - 1) : table.findById (ampModelPositions[numAmpModels - 1].ampId);
            counts[t] = table.recordCount();
        });
    go = true;
    for (auto& thread : threads)
        thread.join();

    for (size_t t = 0; t < counts.size(); ++t)
    {
        EXPECT_EQ (counts[t], numAmpModels - 1);
        ASSERT_NE (lastRecords[t], nullptr);
        EXPECT_EQ (lastRecords[t], lastRecords[t % 2]) << "one table of records for everyone";
    }
    EXPECT_EQ (table.findByIndex (3), nullptr);
    EXPECT_EQ (log.countContaining ("Amp model 3 could not be read"), 1u) << "parsed once";
}
