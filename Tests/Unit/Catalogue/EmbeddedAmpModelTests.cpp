/*
 * Checks the embedded amp-model texts against tables written out again in this file. The first
 * test parses every position both as a generic data file, for its type and file index, and as an
 * amp model, for its id, name, parameter block and two circuit texts. The second runs a small
 * time-domain and DFT analysis over each model's two impulse tables and its finishing filter, and
 * requires them all to differ. The third builds an AmpModelTable from the embedded files, checks
 * that lookups by id and by index agree, and checks that attachAmpModel copies one model's data
 * into a preset.
 */
#include "Catalogue/EmbeddedAmpModels.h"
#include "Catalogue/KarvellMk2ParamMap.h"
#include "Protocol/VeltrinoxDataFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <set>
#include <sstream>

using namespace KarvellMk2;
using namespace Veltrinox;
using namespace Veltrinox::VeltrinoxData;

namespace
{
    // The amp-list table as written down independently here.
    constexpr int32_t expectedIds[26] = { 10, 12, 13, 20, 21, 23, 24, 25, 30, 31, 40, 41, 42, 43, 668, 669, 70, 72, 73, 74, 80, 90, 990, 991, 992, 993 };
    // Parallel to expectedIds: entry i of each array describes embedded position i.
    constexpr int32_t expectedFileIndices[26] = { 40, 45, 50, 15, 20, 10, 12, 16, 30, 31, 25, 55, 56, 26, 41, 42, 80, 60, 65, 63, 70, 150, 200, 205, 210, 215 };

    // Filled only by analyse; the two densities are sums of squared DFT magnitudes divided by the
    // number of bins summed.
    struct Analysis
    {
        double total = 0, lastQuarter = 0;
        double passBandDensity = 0, stopBandDensity = 0; // mean energy per DFT bin
        int peakIndex = 0;
        bool finite = true;
    };

    // Energy in time and, by a plain DFT at 48 kHz, in the pass band
    // (200 Hz - 4 kHz) and above 16 kHz.
    Analysis analyse (const float* x, int n)
    {
        Analysis a;
        double peak = -1;
        for (int i = 0; i < n; ++i)
        {
            a.finite = a.finite && std::isfinite (x[i]);
            a.total += (double) x[i] * x[i];
            // n - n/4 is where the last quarter starts; for n = 1024 that covers samples 768 to
            // 1023.
            if (i >= n - n / 4)
                a.lastQuarter += (double) x[i] * x[i];
            if (std::fabs (x[i]) > peak)
            {
                peak = std::fabs (x[i]);
                a.peakIndex = i;
            }
        }
        int passBins = 0, stopBins = 0;
        // Bins run from 1 to n/2, so the DC bin is left out; at n = 1024 and 48 kHz each bin is
        // 46.875 Hz wide.
        for (int k = 1; k <= n / 2; ++k)
        {
            const double frequency = k * 48000.0 / n;
            // Skips every bin that is neither between 200 Hz and 4 kHz nor above 16 kHz. At n =
            // 1024, k = 4 (187.5 Hz) is skipped, k = 5 to 85 (234.4 to 3984.4 Hz) fall in the pass
            // band and k = 342 to 512 lie above 16 kHz.
            if (! (frequency >= 200.0 && frequency <= 4000.0) && frequency <= 16000.0)
                continue;
            std::complex<double> bin;
            for (int i = 0; i < n; ++i)
                bin += (double) x[i] * std::polar (1.0, -2.0 * M_PI * k * i / n);
            if (frequency > 16000.0)
            {
                a.stopBandDensity += std::norm (bin);
                ++stopBins;
            }
            else
            {
                a.passBandDensity += std::norm (bin);
                ++passBins;
            }
        }
        // Dividing by the bin counts (81 and 171 at n = 1024) lets the two bands be compared per
        // bin, whatever their widths.
        a.passBandDensity /= passBins;
        a.stopBandDensity /= stopBins;
        return a;
    }
}

// Every position holds a valid amp-model text with the table's amp id and
// file index, an invented name that fits the display, and no check values.
TEST (EmbeddedAmpModels, AllLoadAndMatchTheTable)
{
    std::set<std::string> names;
    for (int i = 0; i < numAmpModels; ++i)
    {
        SCOPED_TRACE (i);
        const auto text = EmbeddedAmpModels::text (i);
        ASSERT_FALSE (text.empty());
        EXPECT_EQ (text.find ("CRC ="), std::string_view::npos);

        // The header check and the full model load each get their own stream over the same text.
        MemoryInStream headerStream (text.data(), text.size());
        VeltrinoxDataFile::DataFile file;
        ASSERT_TRUE (VeltrinoxDataFile::readDataFile (headerStream, file).ok);
        EXPECT_EQ (file.fileType, VeltrinoxDataFile::DataFileType::AmpModelData);
        EXPECT_EQ (file.index, expectedFileIndices[i]);

        MemoryInStream stream (text.data(), text.size());
        AmpModel model;
        ASSERT_TRUE (VeltrinoxDataFile::loadAmpModelFile (stream, model).ok);
        EXPECT_EQ (model.ampNameAndID.ampId, expectedIds[i]);
        EXPECT_EQ (model.ampNameAndID.ampId, ampModelPositions[(size_t) i].ampId);

        const auto name = EmbeddedAmpModels::displayName (i);
        EXPECT_FALSE (name.empty());
        // A name may have at most 12 characters, all printable ASCII (32 to 126), and no two
        // positions may share a name.
        EXPECT_LE (name.size(), 12u);
        for (char c : name)
            EXPECT_TRUE (c >= 32 && c < 127) << name;
        EXPECT_TRUE (names.insert (name).second) << "duplicate name " << name;
        if (EmbeddedAmpModels::areStandIns()) // supplied files may store other names
        {
            EXPECT_EQ (model.ampNameAndID.ampName, name);
        }

        // Plausible amp data: a parameter block and two circuit texts of L=, R=, C=, Y= fields.
        EXPECT_GE (model.ampData.block.size(), 16u);
        for (const auto& [id, value] : model.ampData.block)
        {
            EXPECT_LT (id, 256u);
            EXPECT_TRUE (std::isfinite (value));
        }
        for (const auto* circuit : { &model.ampData.firstCircuit, &model.ampData.secondCircuit })
        {
            SCOPED_TRACE (*circuit);
            EXPECT_LE (circuit->size(), 255u);
            std::set<std::string> keys;
            std::istringstream fields (*circuit);
            std::string field;
            // Each circuit text is '/'-separated; every field needs a two-character key such as
            // "L=" plus at least one value character, and the set of keys must be exactly the four
            // listed.
            while (std::getline (fields, field, '/'))
            {
                ASSERT_GE (field.size(), 3u);
                keys.insert (field.substr (0, 2));
            }
            EXPECT_EQ (keys, (std::set<std::string> { "C=", "L=", "R=", "Y=" }));
        }
    }

    // Indices outside the table, -1 and 26 (one past the last entry of the tables above), give
    // empty text.
    EXPECT_TRUE (EmbeddedAmpModels::text (-1).empty());
    EXPECT_TRUE (EmbeddedAmpModels::text (26).empty());
}

// The impulse and finishing-filter tables are real filters: finite, starting
// near the front, dying away well before their end, and band-limited.
TEST (EmbeddedAmpModels, TablesAreDecayingBandLimitedFilters)
{
    if (! EmbeddedAmpModels::areStandIns())
        GTEST_SKIP() << "supplied amp models: their tables are the maker's";
    std::set<std::vector<float>> distinct;
    for (int i = 0; i < numAmpModels; ++i)
    {
        SCOPED_TRACE (i);
        const auto text = EmbeddedAmpModels::text (i);
        MemoryInStream stream (text.data(), text.size());
        AmpModel model;
        ASSERT_TRUE (VeltrinoxDataFile::loadAmpModelFile (stream, model).ok);

        const struct
        {
            const char* what;
            const float* samples;
        } tables[] = { { "left impulse", model.cabData.data() }, { "right impulse", model.cabData.data() + 1024 }, { "finishing filter", model.finishingFilter.data() } };
        for (const auto& t : tables)
        {
            SCOPED_TRACE (t.what);
            const auto a = analyse (t.samples, 1024);
            EXPECT_TRUE (a.finite);
            EXPECT_GT (a.total, 1e-3);
            EXPECT_LT (a.peakIndex, 64);
            // An energy ratio of 1e-5 is 50 dB, so almost all of the table's energy must lie
            // before sample 768.
            EXPECT_LT (a.lastQuarter, 1e-5 * a.total);                 // 50 dB down by the last quarter
            // A per-bin energy ratio of 1e-3 is 30 dB.
            EXPECT_LT (a.stopBandDensity, 1e-3 * a.passBandDensity);  // 30 dB down above 16 kHz
            distinct.insert (std::vector<float> (t.samples, t.samples + 1024));
        }
    }
    // Each model adds three tables, so the set reaches 3 × numAmpModels only if no two tables are
    // identical, across both sides and all models.
    EXPECT_EQ (distinct.size(), 3u * numAmpModels) << "every table is its own";
}

// The embedded files feed the amp-model table and complete presets.
TEST (EmbeddedAmpModels, FeedTheAmpModelTable)
{
    const AmpModelTable table (EmbeddedAmpModels::sourceFiles());
    EXPECT_EQ (table.recordCount(), numAmpModels);
    for (int i = 0; i < numAmpModels; ++i)
    {
        const AmpModel* byId = nullptr;
        ASSERT_TRUE (table.ampById (expectedIds[i], byId).ok);
        // The id lookup reports success through its result and hands the record back through the
        // out-pointer; it must be the same object that the index lookup returns.
        EXPECT_EQ (byId, table.findByIndex (i));
        EXPECT_EQ (table.displayName (i), EmbeddedAmpModels::displayName (i));
    }

    const KarvellMk2ParamMap map;
    FullKarvellMk2Preset preset;
    // 668 is the fifteenth entry of expectedIds, so the preset must receive the record at index
    // 14.
    preset.ampNameAndID.ampId = 668;
    ASSERT_TRUE (attachAmpModel (table, map, preset).ok);
    EXPECT_EQ (preset.ampData, table.findByIndex (14)->ampData);
    EXPECT_EQ (preset.finishingFilter, table.findByIndex (14)->finishingFilter);
    EXPECT_EQ (preset.ampNameAndID, table.findByIndex (14)->ampNameAndID);
}
