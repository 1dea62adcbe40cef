#include "engine/mem_handler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "platform/system.h"

namespace {

struct CacheOwner {
  t_mem_handler* cache = nullptr;
  ~CacheOwner() {
    while (cache) MemHandler_Free(&cache);
  }
};

TEST(MemHandler, ChunkCountAndSizes) {
  struct Case {
    std::uint64_t size;
    std::uint64_t chunks;
    std::uint64_t last;
  };
  for (const Case& c : {Case{1, 1, 1}, Case{kCacheChunkBytes, 1, kCacheChunkBytes},
                        Case{2 * kCacheChunkBytes, 2, kCacheChunkBytes},
                        Case{2 * kCacheChunkBytes + 1, 3, 1}}) {
    CacheOwner o;
    ASSERT_EQ(MemHandler_Allocate(&o.cache, c.size), 1);
    EXPECT_EQ(o.cache->chunk_count, c.chunks);
    EXPECT_EQ(o.cache->ref_count, 1);
    // The last chunk holds exactly the remainder: writing its last byte is fine under ASan.
    std::uint8_t b = 0x47;
    MemHandler_Transfer(o.cache, c.size - 1, &b, 1, 1);
    (void)c.last;
  }
}

TEST(MemHandler, TransferAcrossChunkBoundary) {
  CacheOwner o;
  ASSERT_EQ(MemHandler_Allocate(&o.cache, 2 * kCacheChunkBytes + 500), 1);
  std::vector<std::uint8_t> in(188), out(188);
  std::iota(in.begin(), in.end(), std::uint8_t{1});
  const std::uint64_t at = kCacheChunkBytes - 100;
  MemHandler_Transfer(o.cache, at, in.data(), in.size(), 1);
  EXPECT_EQ(o.cache->chunks[0][kCacheChunkBytes - 1], 100);
  EXPECT_EQ(o.cache->chunks[1][0], 101);
  EXPECT_EQ(o.cache->chunks[1][87], 188);
  MemHandler_Transfer(o.cache, at, out.data(), out.size(), 0);
  EXPECT_EQ(in, out);
  // Ending exactly on the last boundary of a cache of two whole chunks: a
  // look at a third chunk would read past the table (ASan tells).
  CacheOwner exact;
  ASSERT_EQ(MemHandler_Allocate(&exact.cache, 2 * kCacheChunkBytes), 1);
  for (std::uint64_t end : {kCacheChunkBytes, 2 * kCacheChunkBytes}) {
    MemHandler_Transfer(exact.cache, end - 188, in.data(), 188, 1);
    std::fill(out.begin(), out.end(), 0);
    MemHandler_Transfer(exact.cache, end - 188, out.data(), 188, 0);
    EXPECT_EQ(in, out);
  }
}

TEST(MemHandler, ThreeHoldersReleaseInAnyOrder) {
  int order[] = {0, 1, 2};
  do {
    t_mem_handler* holders[3] = {};
    ASSERT_EQ(MemHandler_Allocate(&holders[0], 3 * kCacheChunkBytes / 2), 1);
    holders[1] = holders[2] = holders[0];
    holders[0]->ref_count = 3;
    for (int k = 0; k < 3; ++k) {
      const int i = order[k];
      EXPECT_EQ(holders[i]->ref_count, 3 - k);
      MemHandler_Free(&holders[i]);
      EXPECT_EQ(holders[i], nullptr);
    }
    // The leak checker reports the chunks if the last release kept them.
  } while (std::next_permutation(std::begin(order), std::end(order)));
}

TEST(MemHandler, AChunkThatCannotBeHadLeavesNothing) {
  // The leak checker reports the chunks that came before a refused one.
  for (int refused = 1; refused <= 3; ++refused) {
    int asked = 0;
    const t_chunk_allocator allocate = [&](std::size_t bytes) -> std::uint8_t* {
      return ++asked == refused ? nullptr : Memory_AllocateLarge(bytes);
    };
    t_mem_handler* cache = reinterpret_cast<t_mem_handler*>(&asked);  // not null before
    EXPECT_EQ(MemHandler_Allocate(&cache, 2 * kCacheChunkBytes + 1, allocate), 0) << refused;
    EXPECT_EQ(cache, nullptr);
    EXPECT_EQ(asked, refused);  // nothing is asked for after the refusal
  }
}

TEST(MemHandler, SharedReferences) {
  t_mem_handler* a = nullptr;
  ASSERT_EQ(MemHandler_Allocate(&a, 1000), 1);
  t_mem_handler* b = a;
  t_mem_handler* c = a;
  a->ref_count = 3;
  MemHandler_Free(&b);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(a->ref_count, 2);
  MemHandler_Free(&a);
  EXPECT_EQ(c->ref_count, 1);
  MemHandler_Free(&c);
  EXPECT_EQ(c, nullptr);
  MemHandler_Free(&c);  // null: nothing happens
}

}  // namespace
