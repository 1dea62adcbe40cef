#pragma once
// The window-side status store: the records that arrive on the status
// channel, gathered into batches of one record per row that reports (a
// stopped row sends none), and the histories behind the two graphs. Qt-free,
// because whatever any local program sends to the status port comes through
// here.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "engine/status.h"

/// Samples a graph shows: one per status period of 0.5 s, 60 s in all.
inline constexpr int kHistorySamples = 120;
inline constexpr std::size_t kStatusRecordBytes = sizeof(t_stream_status);
/// Plotted rates are held below this, so that no figure on the output axis
/// can overflow (1 Tbit/s per stream is far beyond any sender).
inline constexpr double kMaxPlottedRateMbps = 1e6;

/// Oldest sample first, the newest at the end.
using t_history = std::array<double, kHistorySamples>;

/// How many rows last reported what.
struct t_status_counts {
  int playing = 0;
  int packet_loss = 0;
  int halted = 0;
  int silent = 0;   ///< no report yet
  int stopped = 0;  ///< stopped while the others play
};

class StatusStore {
 public:
  /// A zero-filled store for `rows` rows with load histories for sender
  /// threads 0 to `threads` - 1; zeroes the output history.
  void Create(int rows, int threads);
  void Release();
  bool Exists() const { return !m_records.empty(); }
  int Rows() const { return static_cast<int>(m_records.size()); }
  int Threads() const { return static_cast<int>(m_loads.size()); }
  /// Records a batch holds: one per row that is not stopped.
  int BatchRows() const { return m_target; }
  /// Records received since the last batch.
  int Count() const { return m_count; }
  /// The last batch with what has come since in its first places; zero
  /// where nothing has arrived.
  std::span<const t_stream_status> Records() const {
    return std::span(m_records).first(static_cast<std::size_t>(m_target));
  }
  /// The batch that came together last, in arrival order.
  std::span<const t_stream_status> Batch() const {
    return std::span(m_records).first(static_cast<std::size_t>(m_batchSize));
  }

  /// Takes the whole records of one datagram in order and calls `on_batch()`
  /// each time BatchRows() of them have come together, before counting
  /// starts again. Bytes after the last whole record are ignored, a record
  /// of a stopped row is dropped (one sent before the stop may come after
  /// it), and without a store the datagram is dropped.
  template <class OnBatch>
  void Feed(std::span<const std::byte> datagram, OnBatch&& on_batch) {
    const std::size_t whole = datagram.size() / kStatusRecordBytes;
    for (std::size_t k = 0; k < whole && m_target > 0; ++k) {
      t_stream_status record;
      std::memcpy(&record, datagram.data() + k * kStatusRecordBytes, kStatusRecordBytes);
      t_row_now* now = Now(record.row);
      if (now && now->state == RowState::kStopped) continue;
      // While a started row has not reported yet, its thread's report may
      // have left before it joined: a report that opens with a row the batch
      // holds already begins the next one.
      if (k == 0 && m_joining > 0 && m_count > 0 && now && now->batch == m_batch) {
        Complete(on_batch);
      }
      m_records[static_cast<std::size_t>(m_count)] = record;
      if (now) Note(*now, record);
      if (++m_count == m_target) Complete(on_batch);
    }
  }

  /// Row `row` stopped: its records leave the batch, which counts one row
  /// less; `on_batch()` when that completes it.
  template <class OnBatch>
  void StopRow(int row, OnBatch&& on_batch) {
    t_row_now* now = Now(row);
    if (!now || now->state == RowState::kStopped) return;
    if (now->joining) --m_joining;
    *now = {0.0, RowState::kStopped, 0, false};
    DropRecordsOf(row);
    --m_target;
    if (m_count > 0 && m_count == m_target) Complete(on_batch);
  }
  /// A stopped row plays again: batches count it from now on.
  void StartRow(int row);
  bool Stopped(int row) const;

  /// One sample per graph from the batch that has just come together: each
  /// run of records of one sender thread adds the thread's load to its
  /// history and calls `on_thread(thread)`; a thread without a history is
  /// left out. The output history gets the newest rate of every row summed:
  /// a batch may hold one thread's report twice and lack another's, which
  /// would show as a spike and a dip that no stream made.
  template <class OnThread>
  void TakeSamples(OnThread&& on_thread) {
    int last_thread = -1;
    for (const t_stream_status& r : Batch()) {
      if (r.thread_index == last_thread) continue;
      last_thread = r.thread_index;
      if (r.thread_index < 0 || r.thread_index >= Threads()) continue;
      Push(m_loads[static_cast<std::size_t>(r.thread_index)], PlottedLoad(r.thread_load));
      on_thread(r.thread_index);
    }
    double total = 0.0;
    for (const t_row_now& row : m_now) total += row.rate;
    Push(m_output, total);
  }

  /// The rows by what each reported last.
  t_status_counts Counts() const;

  const t_history& Load(int thread) const { return m_loads[static_cast<std::size_t>(thread)]; }
  const t_history& Output() const { return m_output; }

  /// What the graphs show of a reported value: not a number counts as 0.
  static double PlottedLoad(double percent);
  static double PlottedRate(double mbps);

 private:
  enum class RowState : std::uint8_t { kSilent, kPlaying, kPacketLoss, kHalted, kStopped };
  /// What a row reported last.
  struct t_row_now {
    double rate = 0.0;  ///< as plotted
    RowState state = RowState::kSilent;
    std::uint64_t batch = 0;  ///< the batch that holds its last record
    bool joining = false;     ///< started again, no record since
  };

  /// The row's entry, or null for a row not in the table.
  t_row_now* Now(int row) {
    return row >= 1 && row <= Rows() ? &m_now[static_cast<std::size_t>(row - 1)] : nullptr;
  }
  const t_row_now* Now(int row) const { return const_cast<StatusStore*>(this)->Now(row); }
  /// Keeps what the record says of its row, a row of the table.
  void Note(t_row_now& now, const t_stream_status& record);
  template <class OnBatch>
  void Complete(OnBatch&& on_batch) {
    m_batchSize = m_count;
    m_count = 0;
    ++m_batch;
    on_batch();
  }
  /// Takes the row's records out of Records(), keeping the others' order.
  void DropRecordsOf(int row);
  /// Drops the oldest sample, in place.
  static void Push(t_history& history, double sample);

  std::vector<t_stream_status> m_records;
  int m_count = 0;
  int m_target = 0;     ///< rows that report
  int m_batchSize = 0;  ///< records of the last batch
  std::uint64_t m_batch = 1;  ///< the batch coming together
  int m_joining = 0;          ///< rows started again that have not reported yet
  std::vector<t_row_now> m_now;  ///< per row
  std::vector<t_history> m_loads;
  t_history m_output{};
};
