/*
 * Turns one player snapshot into Prometheus text. Two static tables pair each metric's name, type
 * and help with a function that formats its value, and Metrics_Text walks them against the
 * snapshot's rows, so a new per-stream metric needs only a table entry. Build info, thread loads
 * and cached bytes are written directly. Nothing is kept between calls except the tables, which do
 * not change once built.
 */
#include "service/metrics.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <vector>

#include "table/json_text.h"

namespace {

struct Family {
  const char* name;
  const char* type;
  const char* help;
  // Returns the finished sample text, so integer counters never pass through a double and keep
  // every digit.
  std::function<std::string(const t_stream_snapshot&)> value;
};

// The shortest text that reads back as the same double.
std::string Number(double value) {
  // The shortest form of a double takes at most 24 characters, so 32 suffice and the error code
  // needs no check. to_chars writes no terminator, hence the string built from a range, and it
  // ignores the locale, so the decimal point stays a point.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

const std::vector<Family>& StreamFamilies() {
  // Makes a formatter from a pointer to a 64-bit counter member; the inner lambda copies that
  // pointer, so it stays valid after this function returns.
  auto count = [](std::uint64_t t_stream_snapshot::*field) {
    return [field](const t_stream_snapshot& s) { return std::to_string(s.*field); };
  };
  static const std::vector<Family> families = {
      {"orvane_tavrel_datagrams_total", "counter", "Datagrams sent.",
       count(&t_stream_snapshot::datagrams)},
      {"orvane_tavrel_bytes_total", "counter", "UDP payload bytes sent, RTP headers included.",
       count(&t_stream_snapshot::bytes)},
      {"orvane_tavrel_loops_total", "counter", "Wraps of the stream's loop.",
       count(&t_stream_snapshot::loops)},
      {"orvane_tavrel_overload_events_total", "counter",
       "Sends that failed and halted the stream's sender thread.",
       count(&t_stream_snapshot::overload_events)},
      {"orvane_tavrel_packet_loss_events_total", "counter",
       "Datagrams dropped for lack of send buffer space.",
       count(&t_stream_snapshot::packet_loss_events)},
      {"orvane_tavrel_rate_bytes_per_second", "gauge",
       "UDP payload bytes sent a second over the last status period, as the bytes counter "
       "counts them.",
       [](const t_stream_snapshot& s) { return Number(s.bytes_per_second); }},
      {"orvane_tavrel_stream_up", "gauge", "1 while the stream plays, else 0.",
       [](const t_stream_snapshot& s) {
         return std::string(s.state == StreamRunState::kPlaying ? "1" : "0");
       }},
  };
  return families;
}

// Of SRT rows only, labelled by their stream.
struct SrtFamily {
  const char* name;
  const char* type;
  const char* help;
  // Takes the SRT figures themselves, so it can be called only for a row whose srt holds a value.
  std::function<std::string(const t_srt_stats&)> value;
};

const std::vector<SrtFamily>& SrtFamilies() {
  static const std::vector<SrtFamily> families = {
      {"orvane_tavrel_srt_callers", "gauge", "Connected SRT peers.",
       [](const t_srt_stats& s) { return std::to_string(s.callers); }},
      {"orvane_tavrel_srt_connecting", "gauge", "1 while an SRT caller has no link yet, else 0.",
       [](const t_srt_stats& s) { return std::string(s.connecting ? "1" : "0"); }},
      {"orvane_tavrel_srt_rtt_seconds", "gauge", "The largest round trip of the SRT peers.",
       [](const t_srt_stats& s) { return Number(s.rtt_ms / 1000.0); }},
      {"orvane_tavrel_srt_retransmitted_packets_total", "counter", "Packets SRT sent again.",
       [](const t_srt_stats& s) { return std::to_string(s.retransmitted); }},
      {"orvane_tavrel_srt_dropped_packets_total", "counter",
       "Packets SRT dropped as too late, or for a full send buffer.",
       [](const t_srt_stats& s) { return std::to_string(s.dropped); }},
      {"orvane_tavrel_srt_send_buffer_seconds", "gauge",
       "The fullest SRT send buffer, in seconds of the stream.",
       [](const t_srt_stats& s) { return Number(s.send_buffer_ms / 1000.0); }},
  };
  return families;
}

// Must come once per family, before its samples.
void AppendHeader(std::string& out, const char* name, const char* type, const char* help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

}  // namespace

// The result carries its own quotes, so callers add none: a"b comes out as "a\"b".
std::string Metrics_LabelValue(const std::string& text) {
  // JSON text holds a string as well-formed UTF-8; read back, it is the text
  // with each ill-formed sequence replaced.
  const std::string utf8 = Json::parse(Json_Text(text)).get<std::string>();
  std::string out = "\"";
  // Going byte by byte cannot split a character: in UTF-8 the bytes of a multi-byte character are
  // all above 0x7F and match none of these three.
  for (const char c : utf8) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '"')
      out += "\\\"";
    else if (c == '\n')
      out += "\\n";
    else
      out += c;
  }
  return out + "\"";
}

std::string Metrics_Text(const t_player_snapshot& snapshot, const t_build_info& build) {
  std::vector<std::string> labels;
  labels.reserve(snapshot.streams.size());
  // Labels are built once per row and reused by every stream family; labels[i] belongs to
  // streams[i]. Without a comma, find gives npos and substr keeps the whole destination.
  for (const t_stream_snapshot& s : snapshot.streams) {
    // The destination's text goes on with its options ("..., TTL 8").
    const std::string url = s.destination.substr(0, s.destination.find(','));
    labels.push_back("{stream=" + Metrics_LabelValue(s.table_row.alias) +
                     ",destination=" + Metrics_LabelValue(url) + "} ");
  }
  std::string out;
  AppendHeader(out, "orvane_tavrel_build_info", "gauge",
               "Always 1; the labels name the version and the commit built from.");
  out.append("orvane_tavrel_build_info{version=")
      .append(Metrics_LabelValue(build.version))
      .append(",commit=")
      .append(Metrics_LabelValue(build.commit))
      .append("} 1\n");
  // Families outside, rows inside: the text format wants all samples of a metric in one group
  // under its header. With no rows the headers still appear, without samples.
  for (const Family& family : StreamFamilies()) {
    AppendHeader(out, family.name, family.type, family.help);
    for (std::size_t i = 0; i < snapshot.streams.size(); ++i)
      out.append(family.name)
          .append(labels[i])
          .append(family.value(snapshot.streams[i]))
          .append("\n");
  }
  // With no SRT row the SRT families are left out entirely, headers included.
  const bool any_srt = std::any_of(snapshot.streams.begin(), snapshot.streams.end(),
                                  [](const t_stream_snapshot& s) { return s.srt.has_value(); });
  for (const SrtFamily& family : SrtFamilies()) {
    if (!any_srt) break;
    AppendHeader(out, family.name, family.type, family.help);
    for (const t_stream_snapshot& s : snapshot.streams) {
      if (!s.srt) continue;
      out.append(family.name)
          .append("{stream=" + Metrics_LabelValue(s.table_row.alias) + "} ")
          .append(family.value(*s.srt))
          .append("\n");
    }
  }
  AppendHeader(out, "orvane_tavrel_thread_load_ratio", "gauge",
               "Busy share of each sender thread over the last status period (0-1).");
  // The label is the thread's index in the snapshot, from 0, unlike the API's rows, which count
  // from 1.
  for (std::size_t t = 0; t < snapshot.thread_loads.size(); ++t) {
    out.append("orvane_tavrel_thread_load_ratio{thread=\"")
        .append(std::to_string(t))
        .append("\"} ");
    out.append(Number(snapshot.thread_loads[t])).append("\n");
  }
  AppendHeader(out, "orvane_tavrel_cached_bytes", "gauge",
               "Bytes of the distinct transport-stream files held in memory.");
  out.append("orvane_tavrel_cached_bytes ")
      .append(std::to_string(snapshot.cached_bytes))
      .append("\n");
  return out;
}
