#include "ts/restamp.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <type_traits>

namespace {

constexpr std::int64_t kGrowStep = 100;
// Tables live in realloc'd memory: bytes moved, never constructed.
static_assert(std::is_trivially_copyable_v<t_restamp>);

// Capacity stays a multiple of 100 but at least doubles, so long tables grow
// in amortised constant time. realloc grows a large table where it lies, so
// the old and the new table are never held at once.
bool Grow(t_pid_info& info, std::int64_t needed) {
  std::int64_t capacity = std::max(info.capacity + kGrowStep, info.capacity * 2);
  while (capacity < needed) capacity *= 2;
  void* grown = std::realloc(info.restamps.get(), static_cast<std::size_t>(capacity) * sizeof(t_restamp));
  if (!grown) return false;
  info.restamps.release();
  info.restamps.reset(static_cast<t_restamp*>(grown));
  info.capacity = capacity;
  return true;
}

}  // namespace

void t_restamp_free::operator()(t_restamp* table) const { std::free(table); }

int Stream_AddRestamp(t_stream_timing& job, int pid, const t_restamp& entry, int sorted) {
  t_pid_info& info = job.pids[pid];
  if (info.count + 1 > info.capacity && !Grow(info, info.count + 1)) return 0;
  t_restamp* begin = info.restamps.get();
  t_restamp* end = begin + info.count;
  t_restamp* place = end;
  // Appending out of order would stall the sender's cursor for a loop, so a
  // table stays in ascending order whatever order its bytes were found in.
  if (sorted || (begin != end && entry.offset < end[-1].offset)) {
    // The table is in ascending order, so the first greater offset is found by bisection.
    place = std::upper_bound(begin, end, entry.offset,
                             [](std::int64_t offset, const t_restamp& e) { return offset < e.offset; });
    std::move_backward(place, end, end + 1);
  }
  *place = entry;
  ++info.count;
  return 1;
}

int Stream_AddRestampsSorted(t_stream_timing& job, int pid, std::vector<t_restamp>& entries) {
  if (entries.empty()) return 1;
  t_pid_info& info = job.pids[pid];
  const std::int64_t total = info.count + static_cast<std::int64_t>(entries.size());
  if (total > info.capacity && !Grow(info, total)) return 0;
  // Equal offsets keep their order of addition.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const t_restamp& a, const t_restamp& b) { return a.offset < b.offset; });
  // Merged from the back, in place: on equal offsets the new entry lands last.
  t_restamp* table = info.restamps.get();
  std::int64_t i = info.count - 1;
  std::int64_t j = static_cast<std::int64_t>(entries.size()) - 1;
  for (std::int64_t k = total - 1; j >= 0; --k) {
    if (i >= 0 && table[i].offset > entries[j].offset) {
      table[k] = table[i--];
    } else {
      table[k] = entries[j--];
    }
  }
  info.count = total;
  return 1;
}

void Stream_FreePidInfos(t_stream_timing& job) {
  for (t_pid_info& info : job.pids) {
    if (info.capacity > 0) {
      info.restamps.reset();
      info.count = 0;
      info.capacity = 0;
    }
  }
}

void Stream_DropPesRestamps(t_stream_timing& job, int pid) {
  t_pid_info& info = job.pids[pid];
  t_restamp* table = info.restamps.get();
  t_restamp* end = std::remove_if(table, table + info.count,
                                  [](const t_restamp& e) { return e.kind != 0; });
  info.count = end - table;
  if (info.count == 0) {
    info.restamps.reset();
    info.capacity = 0;
    return;
  }
  const std::int64_t capacity = (info.count + kGrowStep - 1) / kGrowStep * kGrowStep;
  if (void* shrunk = std::realloc(table, static_cast<std::size_t>(capacity) * sizeof(t_restamp))) {
    info.restamps.release();
    info.restamps.reset(static_cast<t_restamp*>(shrunk));
    info.capacity = capacity;
  }
}
