/*
 * Fills per-PID restamp tables through Stream_AddRestamp and checks their order, growth and
 * release. Each test starts from a fresh job, and its later expectations build on entries added
 * earlier in the same test.
 */
#include "ts/restamp.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Reads up to count, not capacity, so spare slots never enter a comparison.
std::vector<std::int64_t> Offsets(const t_pid_info& info) {
  std::vector<std::int64_t> v;
  for (std::int64_t i = 0; i < info.count; ++i) v.push_back(info.restamps[i].offset);
  return v;
}

TEST(RestampTable, SortedInsertKeepsOrderAndTies) {
  auto job = std::make_unique<t_stream_timing>();
  for (std::int64_t off : {500, 100, 300}) Stream_AddRestamp(*job, 7, {off, 0, off}, 1);
  Stream_AddRestamp(*job, 7, {300, 1, 999}, 1);
  const t_pid_info& info = job->pids[7];
  EXPECT_EQ(Offsets(info), (std::vector<std::int64_t>{100, 300, 300, 500}));
  // Offsets alone cannot tell the two entries at 300 apart; their values can.
  EXPECT_EQ(info.restamps[1].value, 300);
  EXPECT_EQ(info.restamps[2].value, 999);  // equal offset goes after the existing one
  // Unsorted adds append, but never out of order: the sender walks the table by cursor.
  Stream_AddRestamp(*job, 7, {600, 0, 0}, 0);
  // 200 is below the current last offset 600, so despite the 0 flag it must land between 100 and
  // 300.
  Stream_AddRestamp(*job, 7, {200, 0, 0}, 0);
  Stream_AddRestamp(*job, 7, {600, 1, 5}, 0);
  EXPECT_EQ(Offsets(info), (std::vector<std::int64_t>{100, 200, 300, 300, 500, 600, 600}));
  EXPECT_EQ(info.restamps[6].value, 5);
}

TEST(RestampTable, CapacityGrowsInHundreds) {
  auto job = std::make_unique<t_stream_timing>();
  t_pid_info& info = job->pids[1];
  EXPECT_EQ(info.capacity, 0);
  for (int i = 0; i < 100; ++i) Stream_AddRestamp(*job, 1, {i, 0, 0}, 0);
  EXPECT_EQ(info.capacity, 100);
  // The 101st entry no longer fits in 100 slots.
  Stream_AddRestamp(*job, 1, {100, 0, 0}, 0);
  EXPECT_EQ(info.capacity, 200);
  EXPECT_EQ(info.count, 101);
  for (int i = 0; i < 1000; ++i) Stream_AddRestamp(*job, 1, {101 + i, 0, 0}, 0);
  // With 1101 entries, this pins only the multiple of 100, not how many steps led there.
  EXPECT_EQ(info.capacity % 100, 0);
  EXPECT_EQ(Offsets(info).back(), 1100);
}

TEST(RestampTable, FreeingEmptiesEveryTable) {
  auto a = std::make_unique<t_stream_timing>();
  for (int i = 0; i < 5; ++i) Stream_AddRestamp(*a, 0x100, {i * 188, 0, i}, 0);
  a->pids[0x100].state = PidState::kRestamped;
  Stream_FreePidInfos(*a);
  EXPECT_EQ(a->pids[0x100].count, 0);
  EXPECT_EQ(a->pids[0x100].capacity, 0);
  EXPECT_EQ(a->pids[0x100].restamps, nullptr);
  // Freeing drops the entries but must keep the PID's state.
  EXPECT_EQ(a->pids[0x100].state, PidState::kRestamped);
}

}  // namespace
