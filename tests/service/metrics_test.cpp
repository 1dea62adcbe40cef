/*
 * Checks the metrics text made from a player snapshot, character by character where the format
 * matters. A FakePlayer supplies the rows with their default figures, each test edits its own copy
 * of the snapshot, and Metrics_Text turns that copy and a version and commit pair into text. No
 * server or engine runs, so the expected numbers follow from the fixture and the edits alone. The
 * first test pins the whole output, which means that a new family, a reworded help line or a
 * changed order shows up there.
 */
#include <gtest/gtest.h>

#include <string>

#include "service/metrics.h"
#include "service_fixture.h"

namespace {

// The build, then every family with its HELP and TYPE, one sample per stream
// labelled with its alias and destination, then threads and the cache;
// label values escaped.
TEST(Metrics, FamiliesSamplesAndLabels) {
  // The aliases hold the three characters that need escaping in a label: a double quote, a
  // backslash and a line feed. The fixture gives row n 100 * n datagrams, hence the 100 and 200
  // expected below.
  FakePlayer player({Row("CH \"1\"", "/a.trp", "5001"), Row("a\\b\nc", "/b.trp", "5002")});
  t_player_snapshot snapshot = player.Snapshot();
  // Only the part before the comma is expected in the label, so a stream keeps its series when the
  // DSCP note changes.
  snapshot.streams[0].destination = "rtp://127.0.0.2:5001, DSCP 46";
  snapshot.streams[0].bytes_per_second = 250328.5;
  snapshot.streams[1].destination = "udp://127.0.0.1:5002";
  // 2^40 is 1099511627776, past 32 bits, and must be printed in full without an exponent.
  snapshot.streams[0].bytes = 1ull << 40;
  snapshot.streams[0].loops = 7;
  // Differs on purpose from bytes_per_second: 2.5 appears nowhere in the expected text, so the
  // rate family must come from the measured bytes.
  snapshot.streams[0].rate_mbps = 2.5;
  // A stopped stream keeps its samples in every per-stream family; only its stream_up value turns
  // to 0.
  snapshot.streams[1].state = StreamRunState::kStopped;
  snapshot.streams[1].rate_mbps = 0;
  snapshot.streams[1].overload_events = 1;
  snapshot.streams[1].packet_loss_events = 3;
  // The position in the list becomes the thread label, and the whole number 1.0 is printed as 1.
  snapshot.thread_loads = {0.125, 1.0};
  snapshot.cached_bytes = 123456789;
  EXPECT_EQ(Metrics_Text(snapshot, {"1.05", "0123abcd-dirty"}),
            "# HELP orvane_tavrel_build_info Always 1; the labels name the version and the "
            "commit built from.\n"
            "# TYPE orvane_tavrel_build_info gauge\n"
            "orvane_tavrel_build_info{version=\"1.05\",commit=\"0123abcd-dirty\"} 1\n"
            "# HELP orvane_tavrel_datagrams_total Datagrams sent.\n"
            "# TYPE orvane_tavrel_datagrams_total counter\n"
            "orvane_tavrel_datagrams_total{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 100\n"
            "orvane_tavrel_datagrams_total{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 200\n"
            "# HELP orvane_tavrel_bytes_total UDP payload bytes sent, RTP headers included.\n"
            "# TYPE orvane_tavrel_bytes_total counter\n"
            "orvane_tavrel_bytes_total{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 1099511627776\n"
            "orvane_tavrel_bytes_total{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 0\n"
            "# HELP orvane_tavrel_loops_total Wraps of the stream's loop.\n"
            "# TYPE orvane_tavrel_loops_total counter\n"
            "orvane_tavrel_loops_total{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 7\n"
            "orvane_tavrel_loops_total{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 0\n"
            "# HELP orvane_tavrel_overload_events_total Sends that failed and halted the "
            "stream's sender thread.\n"
            "# TYPE orvane_tavrel_overload_events_total counter\n"
            "orvane_tavrel_overload_events_total{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 0\n"
            "orvane_tavrel_overload_events_total{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 1\n"
            "# HELP orvane_tavrel_packet_loss_events_total Datagrams dropped for lack of send "
            "buffer space.\n"
            "# TYPE orvane_tavrel_packet_loss_events_total counter\n"
            "orvane_tavrel_packet_loss_events_total{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 0\n"
            "orvane_tavrel_packet_loss_events_total{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 3\n"
            "# HELP orvane_tavrel_rate_bytes_per_second UDP payload bytes sent a second over the "
            "last status period, as the bytes counter counts them.\n"
            "# TYPE orvane_tavrel_rate_bytes_per_second gauge\n"
            "orvane_tavrel_rate_bytes_per_second{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 250328.5\n"
            "orvane_tavrel_rate_bytes_per_second{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 0\n"
            "# HELP orvane_tavrel_stream_up 1 while the stream plays, else 0.\n"
            "# TYPE orvane_tavrel_stream_up gauge\n"
            "orvane_tavrel_stream_up{stream=\"CH \\\"1\\\"\",destination=\"rtp://127.0.0.2:5001\"} 1\n"
            "orvane_tavrel_stream_up{stream=\"a\\\\b\\nc\",destination=\"udp://127.0.0.1:5002\"} 0\n"
            "# HELP orvane_tavrel_thread_load_ratio Busy share of each sender thread over the "
            "last status period (0-1).\n"
            "# TYPE orvane_tavrel_thread_load_ratio gauge\n"
            "orvane_tavrel_thread_load_ratio{thread=\"0\"} 0.125\n"
            "orvane_tavrel_thread_load_ratio{thread=\"1\"} 1\n"
            "# HELP orvane_tavrel_cached_bytes Bytes of the distinct transport-stream files held "
            "in memory.\n"
            "# TYPE orvane_tavrel_cached_bytes gauge\n"
            "orvane_tavrel_cached_bytes 123456789\n");
}

// SRT rows add what SRT sees, by stream; other rows have none of it.
TEST(Metrics, SrtRowsAddTheirLinksFigures) {
  // The SRT row and the plain UDP row sit side by side, so the test can tell figures added per row
  // from figures added for all.
  FakePlayer player({Row("S", "/a.trp", "srt://:9000"), Row("U", "/b.trp", "5002")});
  t_player_snapshot snapshot = player.Snapshot();
  t_srt_stats srt;
  srt.callers = 3;
  // Times are held in milliseconds and exported in seconds: 12.5 becomes 0.0125, and the 125 of
  // the send buffer becomes 0.125.
  srt.rtt_ms = 12.5;
  srt.retransmitted = 40;
  srt.dropped = 2;
  srt.send_buffer_ms = 125;
  snapshot.streams[0].srt = srt;
  const std::string text = Metrics_Text(snapshot, {"1.05", "0123abcd"});
  // Strings that begin with a TYPE line also require the sample to follow it directly. The
  // connecting figure was not set above and must still appear, as 0.
  for (const char* line : {
           "# TYPE orvane_tavrel_srt_callers gauge\norvane_tavrel_srt_callers{stream=\"S\"} 3\n",
           "orvane_tavrel_srt_connecting{stream=\"S\"} 0\n",
           "orvane_tavrel_srt_rtt_seconds{stream=\"S\"} 0.0125\n",
           "# TYPE orvane_tavrel_srt_retransmitted_packets_total counter\n"
           "orvane_tavrel_srt_retransmitted_packets_total{stream=\"S\"} 40\n",
           "orvane_tavrel_srt_dropped_packets_total{stream=\"S\"} 2\n",
           "orvane_tavrel_srt_send_buffer_seconds{stream=\"S\"} 0.125\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("srt_callers{stream=\"U\"}"), std::string::npos);
  // Without any SRT row even the HELP and TYPE lines of these families must be gone, which is why
  // the bare name prefix is searched for.
  snapshot.streams[0].srt.reset();
  EXPECT_EQ(Metrics_Text(snapshot, {"1.05", "0123abcd"}).find("orvane_tavrel_srt_"), std::string::npos);
}

TEST(Metrics, LabelValuesAreWellFormedUtf8) {
  // Valid sequences of two and three bytes pass through unchanged, with only the quotes added.
  EXPECT_EQ(Metrics_LabelValue("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"),
            "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\"");
  // Each bad byte becomes one U+FFFD (EF BF BD): one for FF and three for ED A0 80, which would
  // encode a surrogate, a code point UTF-8 does not allow. That makes four after the B.
  EXPECT_EQ(Metrics_LabelValue("B\xFF\xED\xA0\x80"),
            "\"B\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"");
  // The lengths are given because a plain literal would end at the zero byte. Zero and tab are
  // kept as they are, so 4 bytes and two quotes give 6.
  EXPECT_EQ(Metrics_LabelValue(std::string("a\0b\t", 4)), std::string("\"a\0b\t\"", 6));
}

}  // namespace
