// The window's status intake on any datagrams from any local program: the
// first two bytes choose the table's rows and the sender threads, the rest is
// cut into datagrams by one length byte each. Batches must come whole, every
// plotted figure must be a finite number in its range, and the counts must
// add up to the rows.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/status_store.h"

namespace {

void ExpectPlottable(const t_history& history, double most) {
  for (double v : history) {
    if (!std::isfinite(v) || v < 0 || v > most) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  if (length < 2) return 0;
  const int rows = 1 + data[0] % 64;
  const int threads = 1 + data[1] % 16;
  StatusStore store;
  store.Create(rows, threads);
  const auto* bytes = reinterpret_cast<const std::byte*>(data);
  std::size_t at = 2;
  while (at < length) {
    // Up to 255 records' worth in one datagram, cut short where the input ends.
    const std::size_t size = std::min<std::size_t>(std::size_t{data[at]} * 7, length - at - 1);
    ++at;
    store.Feed(std::span<const std::byte>(bytes + at, size), [&] {
      if (store.Count() != 0) std::abort();
      store.TakeSamples([&](int thread) {
        if (thread < 0 || thread >= store.Threads()) std::abort();
        ExpectPlottable(store.Load(thread), 100.0);
      });
      ExpectPlottable(store.Output(), kMaxPlottedRateMbps * rows);
      const t_status_counts c = store.Counts();
      if (c.playing + c.packet_loss + c.halted + c.silent != rows) std::abort();
    });
    if (store.Count() < 0 || store.Count() >= rows) std::abort();
    at += size;
  }
  store.Release();
  if (store.Exists()) std::abort();
  return 0;
}
