#include "engine/wake_margin.h"

#include <algorithm>

namespace {
// Relearning on every sleep would cost a sort per datagram; the lateness of
// a machine changes more slowly than this.
constexpr int kLearnEvery = 32;
// The percentile's rank among the sorted samples: the third largest of 256 (p99),
// so that one or two stray wake-ups do not set the margin.
constexpr int kRankFromTop = 3;
}  // namespace

std::int64_t WakeMargin_Cap(std::int64_t thread_index, std::int64_t cores, std::size_t streams) {
  if (thread_index >= cores) return WakeMargin::kMinTicks;
  return WakeMargin::kMaxTicks / static_cast<std::int64_t>(std::max<std::size_t>(streams, 1));
}

void WakeMargin::Add(std::int64_t lateness_ticks) {
  ring_[static_cast<std::size_t>(next_)] = std::max<std::int64_t>(lateness_ticks, 0);
  next_ = (next_ + 1) % kSamples;
  count_ = std::min(count_ + 1, kSamples);
  // The first samples teach fast; after, every kLearnEvery.
  if (++since_learned_ >= kLearnEvery || count_ < kLearnEvery) Learn();
}

void WakeMargin::Learn() {
  since_learned_ = 0;
  std::array<std::int64_t, kSamples> sorted = ring_;
  const auto end = sorted.begin() + count_;
  const int rank = std::max(0, count_ - kRankFromTop);
  std::nth_element(sorted.begin(), sorted.begin() + rank, end);
  const std::int64_t high = sorted[static_cast<std::size_t>(rank)];
  // Half as much again, for the wake-ups later than any the ring holds.
  margin_ = std::clamp(high + high / 2, kMinTicks, max_);
}

void t_lateness_histogram::Add(std::int64_t lateness_ticks) {
  const std::int64_t us = std::max<std::int64_t>(lateness_ticks, 0) / 27;
  std::size_t k = 0;
  while (k < kBucketUs.size() && us >= kBucketUs[k]) ++k;
  ++counts[k];
  max_ticks = std::max(max_ticks, lateness_ticks);
}

void t_lateness_histogram::Merge(const t_lateness_histogram& other) {
  for (std::size_t k = 0; k < counts.size(); ++k) counts[k] += other.counts[k];
  max_ticks = std::max(max_ticks, other.max_ticks);
}

std::uint64_t t_lateness_histogram::Total() const {
  std::uint64_t n = 0;
  for (std::uint64_t c : counts) n += c;
  return n;
}

double t_lateness_histogram::PercentileUs(double p) const {
  const std::uint64_t total = Total();
  if (total == 0) return 0.0;
  const double max_us = static_cast<double>(max_ticks) / 27.0;
  const auto want = static_cast<std::uint64_t>(p * static_cast<double>(total));
  std::uint64_t seen = 0;
  for (std::size_t k = 0; k < kBucketUs.size(); ++k) {
    seen += counts[k];
    if (seen > want || seen == total) return std::min(static_cast<double>(kBucketUs[k]), max_us);
  }
  return max_us;
}
