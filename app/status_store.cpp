#include "app/status_store.h"

#include <algorithm>
#include <cmath>

void StatusStore::Create(int rows, int threads) {
  m_records.assign(static_cast<std::size_t>(std::max(rows, 0)), t_stream_status{});
  m_count = 0;
  m_now.assign(m_records.size(), t_row_now{});
  m_loads.assign(static_cast<std::size_t>(std::clamp(threads, 0, std::max(rows, 0))), t_history{});
  m_output.fill(0.0);
}

void StatusStore::Release() {
  // Assigning {} would keep the storage: the store goes with the streams.
  std::vector<t_stream_status>().swap(m_records);
  m_count = 0;
  std::vector<t_row_now>().swap(m_now);
  std::vector<t_history>().swap(m_loads);
}

double StatusStore::PlottedLoad(double percent) {
  return std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
}

double StatusStore::PlottedRate(double mbps) {
  return std::isfinite(mbps) ? std::clamp(mbps, 0.0, kMaxPlottedRateMbps) : 0.0;
}

void StatusStore::Note(const t_stream_status& record) {
  t_row_now& now = m_now[static_cast<std::size_t>(record.row - 1)];
  now.rate = PlottedRate(record.rate_mbps);
  now.state = record.error != 0         ? RowState::kHalted
              : record.packet_loss != 0 ? RowState::kPacketLoss
                                        : RowState::kPlaying;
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
    }
  }
  return counts;
}

void StatusStore::Push(t_history& history, double sample) {
  std::copy(history.begin() + 1, history.end(), history.begin());
  history.back() = sample;
}
