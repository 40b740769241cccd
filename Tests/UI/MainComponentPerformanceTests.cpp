// The panel under a flood of reports from the unit, and the cost of a section
// change. Prints its figures; the limits are the ones the window must keep.

#include "Support/PanelFixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace PanelTest
{
namespace
{
    long residentKiB()
    {
        std::ifstream statm ("/proc/self/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        return resident * (sysconf (_SC_PAGESIZE) / 1024);
    }

    // Time the calling thread has run, in milliseconds.
    double threadCpuMs()
    {
        timespec t {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
        return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
    }

    // A 5 ms timer on the message thread. The longest gap between two of its
    // calls is the longest time the window could not answer; the message
    // thread's own running time within a gap tells how much of it was the
    // window's work rather than a machine too busy to give it the processor.
    struct StallMeter : juce::Timer
    {
        using Clock = std::chrono::steady_clock;

        void begin()
        {
            worstGapMs = worstBusyMs = 0.0;
            last = Clock::now();
            lastCpu = threadCpuMs();
            startTimer (5);
        }

        void timerCallback() override
        {
            const auto now = Clock::now();
            const double cpu = threadCpuMs();
            worstGapMs = std::max (worstGapMs, std::chrono::duration<double, std::milli> (now - last).count());
            worstBusyMs = std::max (worstBusyMs, cpu - lastCpu);
            last = now;
            lastCpu = cpu;
        }

        Clock::time_point last;
        double lastCpu = 0.0;
        double worstGapMs = 0.0;
        double worstBusyMs = 0.0;
    };

    struct Stall
    {
        double gapMs;
        double busyMs;
    };
} // namespace

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool instrumentedBuild = true; // timings and memory of an instrumented build say nothing
#else
constexpr bool instrumentedBuild = false;
#endif

class PanelPerformanceTest : public ArtPanelFixture
{
protected:
    void SetUp() override
    {
        if (instrumentedBuild)
            GTEST_SKIP() << "figures of a sanitizer build";
        ArtPanelFixture::SetUp();
    }

    // 10,000 reports in about one second, over dials, section knobs and an enable.
    Stall burst (float offset)
    {
        const KarvellMk2ParamID ids[] { AmpControl1, AmpControl2, AmpControl3, AmpControl4, AmpControl5,
                                        AmpControl6, AmpLevel,    AmpDamping,  GateEnable };
        StallMeter meter;
        meter.begin();
        std::atomic<bool> done { false };
        std::thread player ([&]
        {
            for (int i = 0; i < 10000; ++i)
            {
                const auto id = ids[i % 9];
                const float value = id == GateEnable ? (float) (i / 9 % 2) : offset + (float) (i % 100) / 400.0f;
                unit.sendParameterChanged ((uint16_t) id, value);
                if (i % 10 == 9)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            done = true;
        });
        // The message loop keeps running the whole time, as in the application.
        EXPECT_TRUE (waitFor ([&] { return done && unit.getPendingReportCount() == 0; }, 20000));
        player.join();
        // The last report of each parameter reaches the controls.
        const float lastDial = offset + (float) (9999 % 100) / 400.0f; // id index 9999 % 9 == 0: AmpControl1
        auto* dial = at<FilmStripKnob> (89, 333);
        EXPECT_TRUE (waitFor ([&] { return dial->getValue() == toNormalised (infoOf (AmpControl1), readRawValue (infoOf (AmpControl1), lastDial)); }));
        pump (50);
        meter.stopTimer();
        return { meter.worstGapMs, meter.worstBusyMs };
    }
};

TEST_F (PanelPerformanceTest, BurstOfReportsKeepsTheWindowResponsiveAndMemoryFlat)
{
    // On screen, so every moved dial is really drawn again, as in the editor.
    panel->addToDesktop (0);
    panel->setVisible (true);
    connect();

    const auto start = std::chrono::steady_clock::now();
    const auto first = burst (0.0f);
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const long afterFirst = residentKiB();
    const auto second = burst (0.5f);
    const long afterSecond = residentKiB();

    std::printf ("[ figures  ] 10,000 reports in %.2f s; longest message-thread gap %.1f ms (busy %.1f ms of it), "
                 "then %.1f ms (busy %.1f ms); resident %ld KiB after the first burst, %ld KiB after the second (%+ld KiB)\n",
                 seconds, first.gapMs, first.busyMs, second.gapMs, second.busyMs, afterFirst, afterSecond, afterSecond - afterFirst);
    EXPECT_LT (std::max (first.busyMs, second.busyMs), 50.0);
    EXPECT_LT (afterSecond - afterFirst, 1024); // flat: a second burst needs no more memory
}

TEST_F (PanelPerformanceTest, SectionChangeIsQuick)
{
    connect();
    std::vector<double> rebuild, withUpdate, busy;
    for (int round = 0; round < 10; ++round)
    {
        for (int b = 0; b < numPanelBlocks; ++b)
        {
            const double cpu0 = threadCpuMs();
            const auto t0 = std::chrono::steady_clock::now();
            panel->showSection ((PanelBlock) b);
            const auto t1 = std::chrono::steady_clock::now();
            MainComponentProbe::update (*panel); // the full refresh the change asks for
            const auto t2 = std::chrono::steady_clock::now();
            busy.push_back (threadCpuMs() - cpu0);
            rebuild.push_back (std::chrono::duration<double, std::milli> (t1 - t0).count());
            withUpdate.push_back (std::chrono::duration<double, std::milli> (t2 - t0).count());
        }
    }

    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double worstRebuild = *std::max_element (rebuild.begin(), rebuild.end());
    const double worstWithUpdate = *std::max_element (withUpdate.begin(), withUpdate.end());
    const double worstBusy = *std::max_element (busy.begin(), busy.end());
    std::printf ("[ figures  ] section change: rebuild median %.2f ms, worst %.2f ms; with its full refresh median %.2f ms, "
                 "worst %.2f ms (busy %.2f ms at most)\n",
                 median (rebuild), worstRebuild, median (withUpdate), worstWithUpdate, worstBusy);
    EXPECT_LT (median (withUpdate), 20.0);
    EXPECT_LT (worstBusy, 20.0);
}

} // namespace PanelTest
