// The view of a cache that is still being read: a waiter learns of every step
// of the reading and of an early end, however the two threads interleave.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ts/chunk_view.h"

namespace {

TEST(ChunkView, AwaitSeesEveryStepAndAnEarlyEnd) {
  // The reader goes one byte further only once the waiter has seen the last,
  // so the waiter goes to sleep thousands of times just as a wake-up comes: a
  // lost one leaves it asleep until the test's time-out.
  constexpr std::uint64_t kSteps = 10'000;
  t_fill_state fill;
  t_chunk_view view;
  view.size = kSteps;
  view.filling = &fill;
  std::atomic<std::uint64_t> seen{0};
  std::thread reader([&] {
    for (std::uint64_t bytes = 1; bytes <= kSteps / 2; ++bytes) {
      while (seen.load() + 1 < bytes) std::this_thread::yield();
      fill.Publish(bytes);
    }
    fill.End();
  });
  std::uint64_t last = 0;
  for (std::uint64_t want = 1; want <= kSteps; ++want) {
    const std::uint64_t got = view.Await(want);
    if (got == 0) break;
    EXPECT_GE(got, want);
    last = want;
    seen.store(want);
  }
  reader.join();
  EXPECT_EQ(last, kSteps / 2);  // every byte read is seen, and nothing past the end
}

}  // namespace
