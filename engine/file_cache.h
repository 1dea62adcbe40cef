#pragma once
// Reads a whole transport-stream file into a cache, with progress and a stop
// that is honoured after every piece. Used by the start and by the tools.

#include <cstdint>
#include <functional>
#include <string>

#include "engine/mem_handler.h"

/// Bytes read from the file at a time, straight into the cache: 2 MiB,
/// five to a chunk.
inline constexpr std::uint64_t kReadPieceBytes = 2 * 1024 * 1024;

enum class CacheResult {
  kCached,
  kNotFound,      ///< the file cannot be opened
  kNoSize,        ///< not a regular file, or its size cannot be had
  kRefused,       ///< the observer refused the size
  kNoCache,       ///< the cache cannot be allocated
  kShortRead,     ///< the file gave fewer bytes than its size
  kStopped,       ///< the observer asked to stop
};

/// What the caller sees of a load while it runs.
class CacheObserver {
 public:
  virtual ~CacheObserver() = default;
  /// The file's size is known; false refuses the file before anything is allocated.
  virtual bool Admit(std::uint64_t size) { (void)size; return true; }
  /// After every piece.
  virtual void Progress(std::uint64_t done, std::uint64_t size) { (void)done; (void)size; }
  /// Asked after every piece.
  virtual bool StopRequested() { return false; }
  /// One chunk of the cache; null when there is no memory for it.
  virtual std::uint8_t* AllocateChunk(std::size_t bytes);
};

/// Reads `path` into a new cache stored in `*cache`, and its size into
/// `*size` once known. On anything but kCached, `*cache` is null and nothing
/// stays allocated or open.
///
/// With `analyse`, the file is read on a thread of its own while `analyse`
/// runs on this one over a view that waits for bytes still being read (it
/// sees the reading end early as a view that has no more bytes); its result
/// goes to `*analysed`. The reading stops when `analyse` returns early.
CacheResult FileCache_Load(const std::string& path, t_mem_handler** cache, std::uint64_t* size,
                           CacheObserver& observer,
                           const std::function<int(const t_chunk_view&)>& analyse = {},
                           int* analysed = nullptr);
