#pragma once
// Read-only view of a file held in memory as equal chunks (the stream cache's
// layout), so that the analysis can read a cache without knowing its owner.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <span>

/// Every chunk but the last holds exactly this many bytes.
inline constexpr std::uint64_t kCacheChunkBytes = 10'485'760;

struct t_chunk_view {
  std::span<const std::uint8_t* const> chunks;
  std::uint64_t size = 0;  ///< file bytes held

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
