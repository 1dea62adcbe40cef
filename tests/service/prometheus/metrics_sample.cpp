// Prints the metrics of a player whose aliases need escaping, for the
// text-format check beside it (check_metrics.py).

#include <cstdio>
#include <string>

#include "service/metrics.h"

// Runs without a player or test framework: the snapshot is filled by hand and the text goes to
// standard output, where the check can read it.
int main() {
  t_player_snapshot snapshot;
  const char* aliases[] = {"CH \"1\"", "a\\b\nc", "B\xFF", "\xC3\x9Cn\xC3\xAF \xE2\x82\xAC"};
  int row = 0;
  for (const char* alias : aliases) {
    t_stream_snapshot s;
    s.row = ++row;
    s.table_row.alias = alias;
    s.state = row == 2 ? StreamRunState::kStopped : StreamRunState::kPlaying;
    s.rate_mbps = 2.000125 * row;
    // The fraction is exact in binary, so row 2 gives 500031.25 without rounding noise.
    s.bytes_per_second = 250'015.625 * row;
    s.destination = (row == 4 ? "rtp://127.0.0.4:5004, DSCP 46" : "udp://127.0.0.1:500") +
                    std::to_string(row);
    s.datagrams = 1000u * static_cast<unsigned>(row);
    s.bytes = s.datagrams * 1316;
    s.loops = static_cast<unsigned>(row);
    s.packet_loss_events = row == 3 ? 2 : 0;
    if (row == 3) {
      s.destination = "srt://127.0.0.1:9000?passphrase=***, caller";
      // Filled by position, so reordering the members of t_srt_stats would silently shift these
      // figures.
      s.srt = t_srt_stats{false, 2, 1.5, 30, 4, 240, {}};
    }
    snapshot.streams.push_back(s);
  }
  snapshot.thread_loads = {0.03125, 0.75};
  snapshot.cached_bytes = 10'485'760;
  std::fputs(Metrics_Text(snapshot, {"1.05", "0123456789ab"}).c_str(), stdout);
  return 0;
}
