/*
 * Feeds made-up lateness values to WakeMargin and checks the margin it derives from the recent
 * ones, along with its limits, its cap and how soon it follows a change. The lateness histogram is
 * checked the same way, through its percentiles after a merge. Only the last test touches the
 * system, reading a thread's timer slack before, during and after precise mode.
 */
#include "engine/wake_margin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace {

constexpr std::int64_t kUs = 27;  // ticks

struct t_run {
  std::int64_t lateness_us;
  int times;
};

struct MarginCase {
  std::string name;
  std::vector<t_run> runs;  // fed in order
  std::int64_t margin_us;
};

// The margin is one and a half times a high percentile of the last 256 values, held between the
// minimum and maximum: 800 us gives 1200. Two late values in 256 stay above that percentile, while
// 16 reach it.
TEST(WakeMarginTest, LearnsFromTheRecentLateness) {
  const std::int64_t min_us = WakeMargin::kMinTicks / kUs;
  const std::int64_t max_us = WakeMargin::kMaxTicks / kUs;
  const std::vector<MarginCase> cases = {
      {"nothing learned yet", {}, WakeMargin::kStartTicks / kUs},
      {"one late sleep teaches at once", {{800, 1}}, 1200},
      {"steady lateness, half again", {{400, 300}}, 600},
      {"punctual sleeps spin the least", {{5, 300}}, min_us},
      {"early returns count as punctual", {{-300, 300}}, min_us},
      {"two stray wake-ups among 256 do not set it", {{10, 254}, {5000, 2}}, min_us},
      {"a few percent late set it", {{10, 240}, {1000, 16}}, 1500},
      {"the late ones anywhere in the ring", {{1000, 16}, {10, 240}}, 1500},
      {"a lateness beyond reason is capped", {{50'000, 300}}, max_us},
      {"old lateness is forgotten", {{1000, 256}, {20, 256}}, min_us},
      {"new lateness is learned", {{20, 256}, {700, 256}}, 1050},
  };
  for (const MarginCase& c : cases) {
    WakeMargin margin;
    for (const t_run& run : c.runs)
      for (int k = 0; k < run.times; ++k) margin.Add(run.lateness_us * kUs);
    EXPECT_EQ(margin.Ticks(), c.margin_us * kUs) << c.name;
  }
}

TEST(WakeMarginTest, StaysUnderItsCap) {
  WakeMargin capped(300 * kUs);
  EXPECT_EQ(capped.Ticks(), 300 * kUs);  // before anything is learned too
  for (int k = 0; k < 300; ++k) capped.Add(1000 * kUs);
  EXPECT_EQ(capped.Ticks(), 300 * kUs);
  // The minimum wins over a cap of zero.
  WakeMargin spin_only(0);
  spin_only.Add(1000 * kUs);
  EXPECT_EQ(spin_only.Ticks(), WakeMargin::kMinTicks);
}

TEST(WakeMarginTest, TheCapIsSharedOnThreadsWithACoreOfTheirOwn) {
  struct {
    std::int64_t thread_index, cores;
    std::size_t streams;
    std::int64_t cap;
  } const cases[] = {
      {0, 2, 1, WakeMargin::kMaxTicks},     {1, 2, 4, WakeMargin::kMaxTicks / 4},
      {0, 1, 0, WakeMargin::kMaxTicks},     {2, 2, 1, WakeMargin::kMinTicks},
      {5, 4, 100, WakeMargin::kMinTicks},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WakeMargin_Cap(c.thread_index, c.cores, c.streams), c.cap)
        << c.thread_index << " of " << c.cores << ", " << c.streams << " streams";
}

TEST(WakeMarginTest, LearnsSoonAfterTheLatenessChanges) {
  WakeMargin margin;
  for (int k = 0; k < 1000; ++k) margin.Add(10 * kUs);
  int sleeps = 0;
  // The bound on sleeps turns a margin that never learns into a failed check instead of an endless
  // loop.
  while (margin.Ticks() < 900 * kUs && sleeps < 1000) {
    margin.Add(1000 * kUs);
    ++sleeps;
  }
  // The third late sleep makes the percentile; relearning waits at most one round.
  EXPECT_GE(sleeps, 3);
  EXPECT_LE(sleeps, 40);
}

TEST(LatenessHistogramTest, PercentilesAndMaximum) {
  t_lateness_histogram a;
  EXPECT_EQ(a.PercentileUs(0.5), 0.0);
  for (int k = 0; k < 98; ++k) a.Add(15 * kUs);  // below 20 us
  a.Add(450 * kUs);                              // below 500 us
  t_lateness_histogram b;
  b.Add(7000 * kUs);
  b.Add(-5 * kUs);  // early: the first bucket
  a.Merge(b);
  EXPECT_EQ(a.Total(), 101u);
  EXPECT_EQ(a.PercentileUs(0.5), 20.0);
  // Of 101 values, 99 lie below 20 us, and 0.985 * 101 is 99.485, so the 450 us value decides and
  // its bucket's bound is returned.
  EXPECT_EQ(a.PercentileUs(0.985), 500.0);
  EXPECT_EQ(a.PercentileUs(1.0), 7000.0);  // the maximum, not the bucket's bound
  EXPECT_EQ(a.max_ticks, 7000 * kUs);
  EXPECT_EQ(a.counts[0], 1u);
}

TEST(TimerSlackTest, SenderThreadsSleepWithoutSlackWhereTheSystemHasIt) {
  std::int64_t before = 0, during = 0, after = 0;
  // Slack belongs to a thread, so a separate one keeps the test runner's own setting untouched.
  std::thread([&] {
    before = Timer_SlackNs();
    Timer_BeginPrecise();
    during = Timer_SlackNs();
    Timer_EndPrecise();
    after = Timer_SlackNs();
  }).join();
#ifdef __linux__
  EXPECT_EQ(during, 1);
  EXPECT_EQ(after, before);
  EXPECT_GT(before, 1);
#else
  EXPECT_EQ(during, -1);
#endif
}

}  // namespace
