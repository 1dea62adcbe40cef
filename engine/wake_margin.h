#pragma once
// How late a sender thread's sleeps return, and how long before a datagram
// that carries a PCR it must therefore stop sleeping and spin. Fed lateness
// in 27 MHz ticks; no clock, no allocation.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

/// The margin from the thread's recent lateness: a high percentile of the
/// last kSamples sleeps, with room on top, within [kMinTicks, kMaxTicks].
class WakeMargin {
 public:
  static constexpr int kSamples = 256;
  static constexpr std::int64_t kMinTicks = 27'000 / 10;  ///< 0.1 ms, the spin before any datagram
  static constexpr std::int64_t kMaxTicks = 27'000 * 2;   ///< 2 ms: beyond, spinning costs too much
  /// Before the thread knows its lateness: a virtual machine's usual.
  static constexpr std::int64_t kStartTicks = 27'000 / 2;

  /// `max_ticks` (at least kMinTicks) caps the margin.
  explicit WakeMargin(std::int64_t max_ticks = kMaxTicks)
      : max_(std::max(max_ticks, kMinTicks)), margin_(std::min(kStartTicks, max_)) {}

  /// One sleep's lateness (negative: it returned early, counted as 0).
  void Add(std::int64_t lateness_ticks);
  std::int64_t Ticks() const { return margin_; }

 private:
  void Learn();

  std::array<std::int64_t, kSamples> ring_{};
  int next_ = 0;
  int count_ = 0;
  int since_learned_ = 0;
  std::int64_t max_;
  std::int64_t margin_;
};

/// The margin's cap for sender thread `thread_index` of a machine with `cores`
/// processors playing `streams` streams: one thread per core may spin long
/// before its PCRs, shared among its streams since the spin's cost grows with
/// them; threads beyond, spinning together, would take each other's time
/// slices, so they keep the least.
std::int64_t WakeMargin_Cap(std::int64_t thread_index, std::int64_t cores, std::size_t streams);

/// Counts of lateness in fixed buckets, for the benchmark: bucket k holds
/// lateness below kBucketUs[k] microseconds, the last one everything above.
struct t_lateness_histogram {
  static constexpr std::array<std::int64_t, 24> kBucketUs = {
      1,   2,   5,   10,  20,  30,   50,   75,   100,  150,  200,   300,
      400, 500, 750, 1000, 1500, 2000, 3000, 5000, 10000, 20000, 50000, 100000};
  std::array<std::uint64_t, kBucketUs.size() + 1> counts{};
  std::int64_t max_ticks = 0;

  void Add(std::int64_t lateness_ticks);
  void Merge(const t_lateness_histogram& other);
  std::uint64_t Total() const;
  /// The upper bound of the bucket that holds fraction `p` of the samples, in
  /// microseconds (the maximum for the last bucket); 0 when there are none.
  double PercentileUs(double p) const;
};
