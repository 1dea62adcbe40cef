/*
 * Builds, fills and releases a file's cache as a row of separately allocated chunks. Allocation
 * hands out a handle with one reference, and MemHandler_Free drops one, releasing the chunks with
 * the last.
 */
#include "engine/mem_handler.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/system.h"

void t_chunk_deleter::operator()(std::uint8_t* chunk) const { Memory_FreeLarge(chunk); }

int MemHandler_Allocate(t_mem_handler** handle, std::uint64_t size) {
  return MemHandler_Allocate(handle, size, Memory_AllocateLarge);
}

int MemHandler_Allocate(t_mem_handler** handle, std::uint64_t size,
                        const t_chunk_allocator& allocate_chunk) {
  *handle = nullptr;
  std::unique_ptr<t_mem_handler> cache(new (std::nothrow) t_mem_handler);
  if (!cache) return 0;
  cache->ref_count = 1;
  cache->size = size;
  cache->chunk_count = size / kCacheChunkBytes;
  // Rounds up for a partial last chunk: 25 MiB gives 2 whole chunks, then 3, the last allocated
  // with only 5 MiB. A size of 0 gives no chunks and still succeeds.
  if (cache->chunk_count * kCacheChunkBytes < size) ++cache->chunk_count;
  try {
    cache->chunks.resize(cache->chunk_count);
    cache->chunk_table.resize(cache->chunk_count);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  std::uint64_t allocated = 0;
  for (std::uint64_t i = 0; i < cache->chunk_count; ++i) {
    const std::uint64_t n = std::min(kCacheChunkBytes, size - allocated);
    cache->chunks[i].reset(allocate_chunk(n));
    if (!cache->chunks[i]) return 0;  // the owner releases what was allocated so far
    // Views read through these plain addresses, which are valid only while the chunks are held.
    cache->chunk_table[i] = cache->chunks[i].get();
    allocated += n;
  }
  *handle = cache.release();
  return 1;
}

void MemHandler_Free(t_mem_handler** handle) {
  if (*handle == nullptr) return;
  if ((*handle)->ref_count == 1) {
    std::unique_ptr<t_mem_handler> last(*handle);
    // Last chunk first, as they were allocated in the opposite order.
    while (last->chunk_count > 0) last->chunks[--last->chunk_count].reset();
  } else {
    --(*handle)->ref_count;
  }
  *handle = nullptr;
}

void MemHandler_Transfer(const t_mem_handler* handle, std::uint64_t offset, std::uint8_t* buffer,
                         std::uint64_t length, int to_cache) {
  if (!to_cache) {
    handle->View().CopyOut(offset, buffer, length);
    return;
  }
  // A copy may cross chunks: 300 bytes starting 100 before the end of chunk 0 put 100 there, then
  // 200 at the start of chunk 1.
  std::uint64_t index = offset / kCacheChunkBytes;
  std::uint64_t position = offset % kCacheChunkBytes;
  while (length > 0) {
    const std::uint64_t n = std::min(length, kCacheChunkBytes - position);
    std::memcpy(handle->chunks[index].get() + position, buffer, n);
    buffer += n;
    length -= n;
    position += n;
    if (position == kCacheChunkBytes) {
      ++index;
      position = 0;
    }
  }
}
