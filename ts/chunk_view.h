#pragma once
// Read-only view of a file held in memory as equal chunks (the stream cache's
// layout), so that the analysis can read a cache without knowing its owner.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>

/// Every chunk but the last holds exactly this many bytes.
inline constexpr std::uint64_t kCacheChunkBytes = 10'485'760;

/// How far a cache that is still being read has been filled. The reader
/// raises `ready` and wakes the waiters; when it stops early it sets kEnded in
/// the same word, so that no waiter can miss it.
///
/// The wake-up goes through a mutex and a condition variable rather than
/// std::atomic::wait: where the standard library has no futex to build that on
/// (MinGW's), its notify can fall between a waiter's last look and its sleep,
/// and the analysis would wait for ever.
struct t_fill_state {
  static constexpr std::uint64_t kEnded = std::uint64_t{1} << 63;
  std::atomic<std::uint64_t> ready{0};

  void Publish(std::uint64_t bytes) {
    Change([&] { ready.store(bytes, std::memory_order_release); });
  }
  void End() {
    Change([&] { ready.fetch_or(kEnded, std::memory_order_release); });
  }
  /// Returns once `ready` no longer holds `word`.
  void WaitPast(std::uint64_t word) const {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return ready.load(std::memory_order_acquire) != word; });
  }

 private:
  template <class Update>
  void Change(Update update) {
    {
      std::lock_guard lock(m_mutex);
      update();
    }
    m_changed.notify_all();
  }

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
};

struct t_chunk_view {
  std::span<const std::uint8_t* const> chunks;
  std::uint64_t size = 0;  ///< file bytes held
  const t_fill_state* filling = nullptr;  ///< null: every byte is there

  /// Waits until the first `end` bytes are there; returns how many are (at
  /// least `end`), or 0 when the reading ended before them.
  std::uint64_t Await(std::uint64_t end) const {
    if (!filling) return size;
    for (;;) {
      const std::uint64_t word = filling->ready.load(std::memory_order_acquire);
      const std::uint64_t ready = word & ~t_fill_state::kEnded;
      if (ready >= end) return ready;
      if (word & t_fill_state::kEnded) return 0;
      filling->WaitPast(word);
    }
  }

  /// Copies `length` bytes from `offset` (offset + length <= size; not checked).
  void CopyOut(std::uint64_t offset, std::uint8_t* buffer, std::uint64_t length) const {
    std::uint64_t index = offset / kCacheChunkBytes;
    std::uint64_t position = offset % kCacheChunkBytes;
    while (length > 0) {
      const std::uint64_t n = std::min(length, kCacheChunkBytes - position);
      std::memcpy(buffer, chunks[index] + position, n);
      buffer += n;
      length -= n;
      position += n;
      if (position == kCacheChunkBytes) {
        ++index;
        position = 0;
      }
    }
  }

  /// Pointer to `length` contiguous bytes at `offset` when they lie in one
  /// chunk, else null.
  const std::uint8_t* Contiguous(std::uint64_t offset, std::uint64_t length) const {
    const std::uint64_t position = offset % kCacheChunkBytes;
    if (position + length > kCacheChunkBytes) return nullptr;
    return chunks[offset / kCacheChunkBytes] + position;
  }
};
