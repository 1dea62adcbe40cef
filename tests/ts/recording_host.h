#pragma once
// An AnalysisHost that records what an analysis reports, with a clock that
// advances a fixed step per reading so progress reports are deterministic.

#include <string>
#include <vector>

#include "ts/analysis.h"

struct RecordedError {
  std::string title;
  std::string text;
  TableCell first;
  TableCell second;
  bool operator==(const RecordedError&) const = default;
};

class RecordingHost : public AnalysisHost {
 public:
  /// Starts far from 0 so that the first packet always reports; 0.25 s per
  /// reading gives a report every third packet.
  double clock = 1000.0;
  double step = 0.25;
  int stop_at_query = 0;  ///< 1-based StopRequested call that answers true; 0 = never

  std::vector<std::string> statuses;
  std::vector<int> status_rows;
  std::vector<RecordedError> errors;
  int frees = 0;
  int stop_queries = 0;

  double NowSeconds() override {
    const double now = clock;
    clock += step;
    return now;
  }
  void SetStatusText(int row, const std::string& text) override {
    status_rows.push_back(row);
    statuses.push_back(text);
  }
  bool StopRequested() override { return ++stop_queries == stop_at_query; }
  void ShowTableError(const std::string& title, const std::string& message, TableCell first,
                      TableCell second) override {
    errors.push_back({title, message, first, second});
  }
  void FreeRessources() override { ++frees; }
};
