#pragma once
// Read-only view of a file held in memory as equal chunks (the stream cache's
// layout), so that the analysis can read a cache without knowing its owner.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>

/// Every chunk but the last holds exactly this many bytes.
inline constexpr std::uint64_t kCacheChunkBytes = 10'485'760;

/// How far a cache that is still being read has been filled: the reader
/// raises `ready` and wakes the waiters; `ended` is set when it stops early.
struct t_fill_state {
  std::atomic<std::uint64_t> ready{0};
  std::atomic<bool> ended{false};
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
      const std::uint64_t ready = filling->ready.load(std::memory_order_acquire);
      if (ready >= end) return ready;
      if (filling->ended.load(std::memory_order_acquire)) return 0;
      filling->ready.wait(ready, std::memory_order_acquire);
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
