#pragma once
// The in-memory copy of one transport-stream file, in chunks of 10 MiB,
// shared by the jobs whose rows name the same file.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "ts/chunk_view.h"

/// Gives a chunk back to the system.
struct t_chunk_deleter {
  void operator()(std::uint8_t* chunk) const;
};
using t_chunk = std::unique_ptr<std::uint8_t[], t_chunk_deleter>;

struct t_mem_handler {
  std::vector<t_chunk> chunks;  ///< chunk i holds bytes from i * 10 MiB
  std::uint64_t chunk_count = 0;
  std::int32_t ref_count = 0;  ///< jobs holding this handle
  std::uint64_t size = 0;      ///< bytes held
  std::vector<const std::uint8_t*> chunk_table;  ///< the chunks' addresses, for views

  t_chunk_view View() const { return {chunk_table, size}; }
};

/// Creates a cache of `size` bytes (contents not initialised). Returns 1, or 0
/// with nothing allocated and `*handle` null.
int MemHandler_Allocate(t_mem_handler** handle, std::uint64_t size);

/// Where the chunks of a cache come from: blocks that t_chunk_deleter gives
/// back, or null when there is no memory (tests put failures here).
using t_chunk_allocator = std::function<std::uint8_t*(std::size_t bytes)>;

/// MemHandler_Allocate with chunks from `allocate_chunk`.
int MemHandler_Allocate(t_mem_handler** handle, std::uint64_t size,
                        const t_chunk_allocator& allocate_chunk);

/// Gives back the caller's reference; the chunks go with the last one. Leaves `*handle` null.
void MemHandler_Free(t_mem_handler** handle);

/// Copies `length` bytes between `buffer` and the cache at `offset`: into the
/// cache when `to_cache` is non-zero. offset + length must lie within the cache.
void MemHandler_Transfer(const t_mem_handler* handle, std::uint64_t offset, std::uint8_t* buffer,
                         std::uint64_t length, int to_cache);
