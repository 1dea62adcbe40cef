/*
 * Keeps what each row last reported in step with the shared record array while rows stop and
 * start. The first m_count places of m_records hold the batch being gathered, the places after
 * them what is left of the one before. Create() has to come first; Feed() then hands accepted
 * records of known rows to Note(), StopRow() relies on DropRecordsOf(), and TakeSamples() sends
 * its values through PlottedLoad() and Push().
 */
#include "app/status_store.h"

#include <algorithm>
#include <cmath>

void StatusStore::Create(int rows, int threads) {
  m_records.assign(static_cast<std::size_t>(std::max(rows, 0)), t_stream_status{});
  m_count = 0;
  m_target = Rows();
  m_batchSize = 0;
  m_joining = 0;
  m_now.assign(m_records.size(), t_row_now{});
  // No more histories than rows: 4 rows with 6 threads give 4, and a negative count gives none.
  m_loads.assign(static_cast<std::size_t>(std::clamp(threads, 0, std::max(rows, 0))), t_history{});
  m_output.fill(0.0);
}

void StatusStore::Release() {
  // Assigning {} would keep the storage: the store goes with the streams.
  std::vector<t_stream_status>().swap(m_records);
  m_count = 0;
  m_target = 0;
  m_batchSize = 0;
  m_joining = 0;
  std::vector<t_row_now>().swap(m_now);
  std::vector<t_history>().swap(m_loads);
}

double StatusStore::PlottedLoad(double percent) {
  // Tested before the clamp, which would let a NaN through. An infinity becomes 0 as well, not the
  // limit.
  return std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
}

double StatusStore::PlottedRate(double mbps) {
  return std::isfinite(mbps) ? std::clamp(mbps, 0.0, kMaxPlottedRateMbps) : 0.0;
}

void StatusStore::Note(t_row_now& now, const t_stream_status& record) {
  now.rate = PlottedRate(record.rate_mbps);
  now.state = record.error != 0         ? RowState::kHalted
              : record.packet_loss == 1 ? RowState::kPacketLoss  // not an SRT caller connecting
                                        : RowState::kPlaying;
  now.batch = m_batch;
  // Counted down on the first record after StartRow() only, so m_joining stays the number of rows
  // still awaited.
  if (now.joining) {
    now.joining = false;
    --m_joining;
  }
}

bool StatusStore::Stopped(int row) const {
  const t_row_now* now = Now(row);
  return now && now->state == RowState::kStopped;
}

void StatusStore::StartRow(int row) {
  t_row_now* now = Now(row);
  if (!now || now->state != RowState::kStopped) return;
  *now = {0.0, RowState::kSilent, 0, true};
  ++m_joining;
  // The stop freed the place at m_target; it is zeroed before Records() takes it in again.
  m_records[static_cast<std::size_t>(m_target)] = {};
  ++m_target;
}

void StatusStore::DropRecordsOf(int row) {
  // The batch coming together stays in front, the rest of the last one behind it.
  std::size_t kept = 0;
  int count = 0;
  for (std::size_t k = 0; k < static_cast<std::size_t>(m_target); ++k) {
    if (m_records[k].row == row) continue;
    // With rows 1, 2, 3 held and m_count 2, dropping row 1 leaves 2, 3 and a zero record, and a
    // count of 1.
    if (k < static_cast<std::size_t>(m_count)) ++count;
    m_records[kept++] = m_records[k];
  }
  std::fill(m_records.begin() + static_cast<std::ptrdiff_t>(kept),
            m_records.begin() + m_target, t_stream_status{});
  m_count = count;
}

t_status_counts StatusStore::Counts() const {
  t_status_counts counts;
  for (const t_row_now& row : m_now) {
    switch (row.state) {
      case RowState::kSilent:
        ++counts.silent;
        break;
      case RowState::kPlaying:
        ++counts.playing;
        break;
      case RowState::kPacketLoss:
        ++counts.packet_loss;
        break;
      case RowState::kHalted:
        ++counts.halted;
        break;
      case RowState::kStopped:
        ++counts.stopped;
        break;
    }
  }
  return counts;
}

void StatusStore::Push(t_history& history, double sample) {
  // The ranges overlap, which a forward copy towards the front allows.
  std::copy(history.begin() + 1, history.end(), history.begin());
  history.back() = sample;
}
