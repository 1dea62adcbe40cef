#include "app/status_store.h"

#include <algorithm>
#include <cmath>

void StatusStore::Create(int rows, int threads) {
  m_records.assign(static_cast<std::size_t>(std::max(rows, 0)), t_stream_status{});
  m_count = 0;
  m_rates.assign(m_records.size(), 0.0);
  m_loads.assign(static_cast<std::size_t>(std::clamp(threads, 0, std::max(rows, 0))), t_history{});
  m_output.fill(0.0);
}

void StatusStore::Release() {
  m_records = {};
  m_count = 0;
  m_rates = {};
  m_loads = {};
}

double StatusStore::PlottedLoad(double percent) {
  return std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
}

double StatusStore::PlottedRate(double mbps) {
  return std::isfinite(mbps) ? std::clamp(mbps, 0.0, kMaxPlottedRateMbps) : 0.0;
}

void StatusStore::Push(t_history& history, double sample) {
  std::copy(history.begin() + 1, history.end(), history.begin());
  history.back() = sample;
}
