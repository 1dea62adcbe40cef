#pragma once
// Readying one row's job to play: its socket, and its file cached and
// analysed (or shared with a job that already holds it). The start does this
// for every row; a change of one stream does it for that row beside the
// playing streams. Failures come back with the start's texts and cells.

#include <functional>
#include <optional>
#include <string>

#include "engine/start_checks.h"

struct StreamEngine;
struct t_stream_job;

enum class PrepareOutcome {
  kReady,
  kStopped,   ///< a stop came; nothing is reported
  kFailed,    ///< `failure` says why; not yet reported
  kReported,  ///< the analysis failed and has reported why
};

struct t_prepare_result {
  PrepareOutcome outcome = PrepareOutcome::kReady;
  std::optional<t_row_failure> failure;
};

/// Opens the job's socket for its destination, the row's RTP numbers drawn
/// the first time. A refused output setting is
/// a failure of the row; a send buffer below 4 MiB is told to the user once
/// and, with `refuse_capped`, a failure too (else its group halts, as the
/// start always had it).
std::optional<t_row_failure> Stream_OpenRowSocket(StreamEngine& engine, t_stream_job& job, int row,
                                                  bool refuse_capped);

/// True when `destination` is an SRT listener on the local port where the
/// output `old` still holds listens: the new listener can open only once the
/// old one has closed.
bool Stream_ListensInPlaceOf(const t_stream_job& old, const t_udp_destination& destination);

/// Hands the port of `old`'s listener to `job`: the old listener closes (its
/// links stay until the old job goes), the new one opens. When it cannot, the
/// old one listens again and the failure comes back.
std::optional<t_row_failure> Stream_HandOverListener(StreamEngine& engine, t_stream_job& old,
                                                     t_stream_job& job, int row);

/// Caches `path` into the job of row `row` and analyses it while it is read,
/// with the start's progress texts, memory reserve and stop (`stop` is asked
/// after every piece and at the analysis' progress reports).
t_prepare_result Stream_CacheAndAnalyse(StreamEngine& engine, t_stream_job& job, int row,
                                        const std::string& path, double& last_progress,
                                        const std::function<bool()>& stop);

/// The job takes `source`'s file: one cache, its analysis, runs of its own.
/// Returns false when the runs cannot be had.
bool Stream_ShareFile(t_stream_job& job, const t_stream_job& source);
