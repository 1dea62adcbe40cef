// The sender's datagram assembly and the socket closer, without the network.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/socket.h>
#endif

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine/stream.h"
#include "tsgen/tsgen.h"
#include "engine_fixture.h"
#include "engine/udp.h"
#include "ts/packet.h"

namespace {

// A closed socket no longer tells its type (EBADF, WSAENOTSOCK).
bool IsOpenSocket(t_socket socket) {
  int type = 0;
#ifdef _WIN32
  int length = sizeof type;
#else
  socklen_t length = sizeof type;
#endif
  return ::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

// A job over `packets` hand-made packets of PID 0x100, each with a PCR,
// timed at `ticks_per_packet`; its tables are in `tables`, empty until a test
// adds entries.
struct HandJob {
  std::vector<std::uint8_t> bytes;
  std::shared_ptr<t_file_analysis> analysis = std::make_shared<t_file_analysis>();
  t_stream_timing& tables = analysis->timing;
  std::unique_ptr<t_stream_job> job = std::make_unique<t_stream_job>();

  explicit HandJob(int packets, std::int64_t ticks_per_packet = 1) {
    bytes.assign(static_cast<std::size_t>(packets) * 188, 0xFF);
    for (int i = 0; i < packets; ++i) {
      std::uint8_t* p = &bytes[static_cast<std::size_t>(i) * 188];
      p[0] = 0x47;
      p[1] = 0x01;
      p[2] = 0x00;
      p[3] = 0x20;  // adaptation only
      p[4] = 183;
      p[5] = 0x10;
      Stream_SetPcrBits(p + 6, 1000 + i);
    }
    EXPECT_EQ(MemHandler_Allocate(&job->cache, bytes.size()), 1);
    MemHandler_Transfer(job->cache, 0, bytes.data(), bytes.size(), 1);
    job->file_size = bytes.size();
    tables.packet_size = 188;
    tables.loop_start = 0;
    tables.loop_end = static_cast<std::int64_t>(bytes.size()) - 1;
    tables.pcr_pid = 0x100;
    tables.pids[0x100].state = PidState::kPresent;
    // One segment from the first packet to the last, a packet every `ticks_per_packet`.
    t_pcr_segment segment;
    segment.last_offset = tables.loop_end + 1 - 188;
    segment.span_ticks = (packets - 1) * ticks_per_packet;
    tables.segments = {segment};
    EXPECT_TRUE(Stream_SegmentTimeline(tables.segments, tables.loop_start, tables.loop_end,
                                       tables.loop_ticks, tables.clock_step_ticks));
    tables.byte_rate = 188 * 27e6 / static_cast<double>(ticks_per_packet);
    Stream_IndexPids(*analysis);
    analysis->pace = Pace_Build(tables);
    EXPECT_EQ(Stream_ShareAnalysis(*job, analysis), 1);
  }
  ~HandJob() { MemHandler_Free(&job->cache); }
};

TEST(Sender, SingleEntryTableIsAppliedOncePerPacket) {
  HandJob h(3);
  // Only the middle packet's PCR is in the table.
  Stream_AddRestamp(h.tables, 0x100, {188 + 6, 0, 1001}, 0);
  std::uint8_t datagram[kDatagramBytes];
  Stream_FillDatagram(*h.job, datagram);  // 7 packets: the loop of 3 wraps twice
  EXPECT_EQ(Stream_GetPcrBits(datagram + 188 + 6), 1001);
  // Wrapped after 3 packets: offset = 3 packets' time = 3 ticks.
  EXPECT_EQ(h.job->restamp_offset, 6);
  EXPECT_EQ(Stream_GetPcrBits(datagram + 4 * 188 + 6), 1001 + 3);
  EXPECT_EQ(Stream_GetPcrBits(datagram + 3 * 188 + 6), 1000);  // not in the table: as stored
  EXPECT_EQ(h.job->send_offset, 188);
  EXPECT_EQ(h.job->bytes_sent, 7 * 188);
  // Adaptation-only packets keep the counter they were given.
  for (int k = 0; k < 7; ++k) EXPECT_EQ(datagram[k * 188 + 3], 0x20);
}

TEST(Sender, WideSpacingSendsThe188BytesOfEachSlot) {
  HandJob h(14);
  // Treat the file as 7 slots of 376 bytes: the second 188 bytes are never sent.
  h.job->packet_size = 376;
  std::uint8_t datagram[kDatagramBytes];
  Stream_FillDatagram(*h.job, datagram);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(Stream_GetPcrBits(datagram + k * 188 + 6), 1000 + 2 * k);
  EXPECT_EQ(h.job->bytes_sent, 7 * 376);
  EXPECT_EQ(h.job->send_offset, 0);  // wrapped exactly at the end
}

TEST(Sender, TenSecondLoopShiftsClocksByTenSeconds) {
  HandJob h(7);
  h.analysis->pace.clock_step_ticks = 270'000'000;  // the file's clock runs 10 s a loop
  // A PTS of 1000 in packet 3 (kind 2: byte 2 of its field) and a PCR of 1000 in packet 0.
  Stream_AddRestamp(h.tables, 0x100, {6, 0, 1000}, 0);
  h.tables.pids[0x100].state = PidState::kRestamped;
  const std::int64_t pts_byte = 3 * 188 + 100;
  h.bytes[pts_byte] = 0;
  MemHandler_Transfer(h.job->cache, 0, h.bytes.data(), h.bytes.size(), 1);
  Stream_AddRestamp(h.tables, 0x100, {pts_byte, 4, 1000}, 0);
  std::uint8_t first[kDatagramBytes];
  std::uint8_t second[kDatagramBytes];
  Stream_FillDatagram(*h.job, first);  // the whole loop, then the wrap
  EXPECT_EQ(h.job->restamp_offset, 270'000'000);
  Stream_FillDatagram(*h.job, second);
  EXPECT_EQ(Stream_GetPcrBits(first + 6), 1000);
  EXPECT_EQ(Stream_GetPcrBits(second + 6), 270'001'000);
  // Byte 4 of a PTS field holds value bits 14..7: 900,000 + 1000 = 901,000.
  EXPECT_EQ(first[pts_byte], (1000 >> 7) & 0xFF);
  EXPECT_EQ(second[pts_byte], (901'000 >> 7) & 0xFF);
}

TEST(Sender, EverySpacingSendsSevenPacketsAndCountsItsOwnBytes) {
  for (int size : {188, 204}) {
    HandJob h(28);
    h.job->packet_size = size;
    h.job->loop_end = 14 * size - 1;  // 14 slots of the file's spacing
    std::uint8_t datagram[kDatagramBytes];
    for (int n = 1; n <= 3; ++n) {
      Stream_FillDatagram(*h.job, datagram);
      EXPECT_EQ(h.job->bytes_sent, n * 7 * size) << size;
    }
  }
}

// A generated programme as the start prepares it: cache, analysis, runs.
struct GeneratedJob {
  std::vector<std::uint8_t> bytes;
  std::unique_ptr<t_stream_job> job = std::make_unique<t_stream_job>();

  explicit GeneratedJob(const tsgen::Options& o) : GeneratedJob(tsgen::Generate(o)) {}
  explicit GeneratedJob(std::vector<std::uint8_t> file) : bytes(std::move(file)) {
    EXPECT_EQ(MemHandler_Allocate(&job->cache, bytes.size()), 1);
    MemHandler_Transfer(job->cache, 0, bytes.data(), bytes.size(), 1);
    job->file_size = bytes.size();
    SilentAnalysisHost host;
    EXPECT_EQ(Stream_AnalyseFile(*job, job->cache->View(), host), 1) << host.error_message;
    job->send_offset = job->loop_start;
  }
  ~GeneratedJob() { MemHandler_Free(&job->cache); }
};

// Thirty days at 80 Mbit/s, a loop that passes the wrap of the 33-bit clocks:
// the pacing, the clock offsets and the counters stay exact, and every PCR
// leaves when it is due on the file's clock, to the tick.
TEST(Sender, ThirtyDaysOfStreamingStayExact) {
  tsgen::Options o = tsgen::BroadcastLike(10'000'000, 1.0);
  GeneratedJob g(o);
  t_stream_job& job = *g.job;
  const t_pace_map& map = job.analysis->pace;
  const std::int64_t loop_bytes = map.cycle_bytes();  // the file's and the fill's
  const auto clock_after = [&](std::int64_t loops) {
    return static_cast<std::int64_t>(static_cast<__int128>(loops) * map.clock_step_ticks % kPcrWrapTicks);
  };
  // The first loop after 30 days whose offset is within one loop of the wrap.
  std::int64_t loops = 30LL * 86'400 * 27'000'000 / map.loop_ticks;
  while (clock_after(loops) < kPcrWrapTicks - map.clock_step_ticks) ++loops;
  --loops;  // the PTS may wrap at the seam before, so three loops from the one before
  job.bytes_sent = loops * loop_bytes;
  job.restamp_offset = clock_after(loops);
  job.pace = {};
  // The same datagrams in the first loops, for their due times.
  t_stream_job first_loops_job;
  first_loops_job.analysis = job.analysis;
  first_loops_job.packet_size = job.packet_size;
  std::int64_t pcr_against_due = -1;

  std::vector<int> last_cc(kPidCount, -1);
  std::vector<std::int64_t> last_pcr(kPidCount, -1);
  std::vector<std::int64_t> last_pts(kPidCount, -1);
  int pcr_wraps = 0;
  int pts_wraps = 0;
  std::uint8_t datagram[kDatagramBytes];
  const std::int64_t datagrams = 3 * loop_bytes / (7 * job.packet_size) + 1;
  for (std::int64_t n = 0; n < datagrams; ++n) {
    const std::int64_t due = Stream_NextDue(job);
    first_loops_job.bytes_sent = job.bytes_sent - loops * loop_bytes;
    ASSERT_EQ(due - Stream_NextDue(first_loops_job), loops * map.loop_ticks) << n;
    Stream_FillDatagram(job, datagram);
    const std::int64_t loops_done = (job.bytes_sent - (job.send_offset - job.loop_start)) / loop_bytes;
    ASSERT_EQ(job.restamp_offset, clock_after(loops_done));
    for (int k = 0; k < 7; ++k) {
      const std::uint8_t* p = datagram + k * 188;
      const int pid = Stream_GetPid(p + 1);
      const int cc = p[3] & 0x0F;
      if (last_cc[pid] >= 0) {
        ASSERT_EQ(cc, (p[3] & 0x10) ? (last_cc[pid] + 1) % 16 : last_cc[pid]);
      }
      last_cc[pid] = cc;
      if ((p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
        const std::int64_t pcr = Stream_GetPcrBits(p + 6);
        if (k == 0 && pid == job.analysis->timing.pcr_pid) {
          // A datagram that leads with a PCR leaves when that PCR is due.
          const std::int64_t against = ((pcr - due) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
          if (pcr_against_due < 0) pcr_against_due = against;
          ASSERT_LE(std::abs(against - pcr_against_due), 2) << n;
        }
        if (last_pcr[pid] >= 0) {
          // Forward by the PCR spacing, through the wrap of the clock.
          const std::int64_t step = ((pcr - last_pcr[pid]) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
          ASSERT_GT(step, 0) << n;
          ASSERT_LT(step, 27'000'000 / 10) << n;
          pcr_wraps += pcr < last_pcr[pid];
        }
        last_pcr[pid] = pcr;
      }
      const int payload = 4 + ((p[3] & 0x20) ? p[4] + 1 : 0);
      if ((p[1] & 0x40) && payload + 14 <= 188 && p[payload + 2] == 1 && (p[payload + 7] & 0x80)) {
        std::uint64_t pts = 0;
        for (int b = 1; b <= 5; ++b) Stream_GetPtsDtsBits(p + payload + 8 + b, &pts, b);
        const auto value = static_cast<std::int64_t>(pts);
        if (last_pts[pid] >= 0) {
          const std::int64_t step = ((value - last_pts[pid]) % (1LL << 33) + (1LL << 33)) % (1LL << 33);
          ASSERT_GT(step, 0) << n;
          ASSERT_LT(step, 90'000) << n;
          pts_wraps += value < last_pts[pid];
        }
        last_pts[pid] = value;
      }
    }
  }
  EXPECT_GE(pcr_wraps, 1);
  EXPECT_GE(pts_wraps, 1);
  EXPECT_GE(pcr_against_due, 0);
}

TEST(StatusReport, LargeGroupsGoOutInWholeRecordsBelowTheUdpLimit) {
  DatagramReceiver receiver;
  const t_socket socket = Net_OpenUdp();
  std::vector<t_stream_status> records(2000, t_stream_status{});
  for (std::size_t i = 0; i < records.size(); ++i) records[i].row = static_cast<int>(i) + 1;
  Stream_SendStatus(socket, Net_Ipv4Address("127.0.0.1", receiver.port()), records);
  std::vector<std::vector<std::uint8_t>> got;
  for (int wait = 0; wait < 200 && got.size() < 2; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    got = receiver.Take();
  }
  receiver.Stop();
  Net_Close(socket);
  ASSERT_EQ(got.size(), 2u);
  int row = 0;
  for (const auto& d : got) {
    EXPECT_LE(d.size(), 65'507u);
    ASSERT_EQ(d.size() % sizeof(t_stream_status), 0u);
    for (std::size_t at = 0; at < d.size(); at += sizeof(t_stream_status)) {
      t_stream_status s;
      std::memcpy(&s, d.data() + at, sizeof s);
      EXPECT_EQ(s.row, ++row);
    }
  }
  EXPECT_EQ(row, 2000);
}

TEST(UdpSender, ManyDatagramsInOneCallArriveWholeAndInOrder) {
  DatagramReceiver receiver;
  const t_socket socket = Net_OpenUdp();
  constexpr int kCount = 70;  // more than one system call takes
  std::vector<std::uint8_t> data(kCount * kDatagramBytes);
  for (int i = 0; i < kCount; ++i) data[i * kDatagramBytes] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(Net_SendMany(socket, data.data(), kDatagramBytes, kCount,
                         Net_Ipv4Address("127.0.0.1", receiver.port())),
            kCount);
  std::vector<std::vector<std::uint8_t>> got;
  for (int wait = 0; wait < 200 && got.size() < kCount; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    got = receiver.Take();
  }
  receiver.Stop();
  Net_Close(socket);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(got[i].size(), static_cast<std::size_t>(kDatagramBytes));
    EXPECT_EQ(got[i][0], i);
  }
}

TEST(Rtp, HeadersCountDatagramsAndFollowTheDueTimes) {
  t_udp_sender sender;
  sender.rtp_sequence = 65534;
  sender.rtp_timestamp_base = 0xFFFFFFA0u;
  sender.rtp_ssrc = 0x01020304u;
  std::uint8_t h[3][kRtpHeaderBytes];
  for (int n = 0; n < 3; ++n) Udp_WriteRtpHeader(sender, 27'000 * n, h[n]);
  const std::uint8_t first[kRtpHeaderBytes] = {0x80, 33, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0xA0,
                                               0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(std::memcmp(h[0], first, sizeof first), 0);
  // The sequence number and the timestamp wrap as RTP's do: 90 ticks a millisecond.
  EXPECT_EQ(h[1][2] << 8 | h[1][3], 65535);
  EXPECT_EQ(h[2][2] << 8 | h[2][3], 0);
  EXPECT_EQ(std::memcmp(h[1] + 4, "\xFF\xFF\xFF\xFA", 4), 0);
  EXPECT_EQ(std::memcmp(h[2] + 4, "\x00\x00\x00\x54", 4), 0);
  // Days on: the timestamp is the due time at 90 kHz modulo 2^32.
  Udp_WriteRtpHeader(sender, 86'400LL * 3 * 27'000'000, h[0]);
  const std::uint32_t ticks = static_cast<std::uint32_t>(0xFFFFFFA0ull + 86'400ull * 3 * 90'000);
  EXPECT_EQ(static_cast<std::uint32_t>(h[0][4] << 24 | h[0][5] << 16 | h[0][6] << 8 | h[0][7]),
            ticks);
}

// The batch's slots have room for a header: RTP sends it, plain UDP does not.
TEST(UdpSender, SlotsGoOutWithTheirHeaderOnlyForRtp) {
  DatagramReceiver receiver;
  constexpr int kCount = 3;
  constexpr std::size_t kSlot = kRtpHeaderBytes + kDatagramBytes;
  std::vector<std::uint8_t> slots(kCount * kSlot);
  for (int i = 0; i < kCount; ++i) {
    slots[i * kSlot] = 0x80;
    slots[i * kSlot + kRtpHeaderBytes] = static_cast<std::uint8_t>(0x47 + i);
  }
  for (bool rtp : {false, true}) {
    t_udp_sender sender;
    sender.destination.address = Net_Ipv4Address("127.0.0.1", receiver.port());
    sender.destination.rtp = rtp;
    ASSERT_EQ(Udp_Open(&sender, kSendTimeoutMs), 1);
    EXPECT_EQ(Udp_SendSlots(sender, slots.data(), kDatagramBytes, kCount), kCount);
    Net_Close(sender.socket);
  }
  std::vector<std::vector<std::uint8_t>> got;
  for (int wait = 0; wait < 200 && got.size() < 2 * kCount; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    got = receiver.Take();
  }
  receiver.Stop();
  ASSERT_EQ(got.size(), 2u * kCount);
  for (int i = 0; i < 2 * kCount; ++i) {
    const bool rtp = i >= kCount;
    ASSERT_EQ(got[i].size(), rtp ? kSlot : kDatagramBytes) << i;
    EXPECT_EQ(got[i][rtp ? kRtpHeaderBytes : 0], 0x47 + i % kCount) << i;
  }
}

// Settings the system cannot honour refuse the sender with the reason, before
// anything is sent; nothing is sent here at all.
TEST(UdpSender, RefusedOutputSettingsSayWhat) {
  struct Case {
    const char* address;
    t_output_settings options;
    const char* refused;  // how the reason begins
  };
  t_output_settings no_interface;
  no_interface.multicast_interface = "tvnone0";
  t_output_settings ttl;
  ttl.ttl = 0;
  t_output_settings dscp;
  dscp.dscp = 64;
  const Case cases[] = {
      {"239.1.1.1", no_interface, "the multicast interface 'tvnone0' (there is no such interface)"},
      {"239.1.1.1", ttl, "the multicast TTL 0 (it must be 1 to 255)"},
      {"127.0.0.1", dscp, "DSCP 64 (it must be 0 to 63)"},
  };
  for (const Case& c : cases) {
    t_udp_sender sender;
    sender.destination.address = Net_Ipv4Address(c.address, 5000);
    sender.destination.options = c.options;
    EXPECT_EQ(Udp_Open(&sender, kSendTimeoutMs), 0) << c.refused;
    EXPECT_EQ(sender.is_open, 0);
    EXPECT_EQ(sender.failure, UdpFailure::kOutput);
    EXPECT_EQ(sender.refused, c.refused);
  }
  // An interface that is no multicast one's is unicast's business: none asked.
  t_udp_sender unicast;
  unicast.destination.address = Net_Ipv4Address("127.0.0.1", 5000);
  unicast.destination.options = no_interface;
  ASSERT_EQ(Udp_Open(&unicast, kSendTimeoutMs), 1);
  Net_Close(unicast.socket);
}

TEST(UdpSender, DestinationTextsSayWhereAndHow) {
  t_output_settings lab;
  lab.ttl = 8;
  lab.multicast_interface = "eth1";
  lab.dscp = 34;
  t_output_settings quiet;
  quiet.loop = false;
  struct Case {
    const char* address;
    bool rtp;
    t_output_settings options;
    const char* text;
  };
  const Case cases[] = {
      {"239.1.1.2", true, lab, "rtp://239.1.1.2:5000, TTL 8, via eth1, DSCP 34"},
      {"239.1.1.2", false, quiet, "udp://239.1.1.2:5000, TTL 1, no loop-back"},
      // TTL and interface are multicast's.
      {"127.0.0.1", false, lab, "udp://127.0.0.1:5000, DSCP 34"},
      {"127.0.0.1", true, {}, "rtp://127.0.0.1:5000"},
      {"255.255.255.255", false, {}, "udp://255.255.255.255:5000, broadcast"},
  };
  for (const Case& c : cases) {
    t_udp_destination d;
    d.address = Net_Ipv4Address(c.address, 5000);
    d.rtp = c.rtp;
    d.options = c.options;
    EXPECT_EQ(Udp_DestinationText(d), c.text);
  }
}

TEST(SocketCloser, ClosesQueuedSocketsAndTheRestAtShutdown) {
  SocketQueue queue;
  std::vector<t_socket> sockets;
  for (int i = 0; i < 30; ++i) sockets.push_back(Net_OpenUdp());
  {
    std::jthread closer([&queue](std::stop_token stop) { SocketCloserThread(stop, queue); });
    for (t_socket s : sockets) queue.Write(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    // one per 10 ms: some are closed, not all
    EXPECT_GT(queue.Count(), 0u);
    EXPECT_LT(queue.Count(), 30u);
  }  // stop requested: the rest is closed
  EXPECT_EQ(queue.Count(), 0u);
  for (t_socket s : sockets) EXPECT_FALSE(IsOpenSocket(s));
}

TEST(UdpSender, OpensWithTheFullSendBufferOrRefuses) {
  t_udp_sender sender;
  const int opened = Udp_Open(&sender, kSendTimeoutMs);
  if (opened) {
    EXPECT_EQ(sender.is_open, 1);
    EXPECT_TRUE(Net_SendBufferGranted(sender.socket, kSendBufferBytes));
    EXPECT_EQ(Udp_Connect(&sender), 1);  // an open sender is left alone
    Net_Close(sender.socket);
  } else {
    // Without the right to raise the system's cap the sender is refused, never half open.
    EXPECT_EQ(sender.is_open, 0);
    EXPECT_EQ(sender.failure, UdpFailure::kSendBufferCapped);
  }
}

}  // namespace

// What a file of one program puts on the wire over a few loops, datagram
// bytes and due times together; the figures were taken from the sender as it
// was before each PCR PID had a clock of its own, which one program must
// not notice.
std::uint64_t WireHash(const std::vector<std::uint8_t>& bytes, PaceMode mode) {
  GeneratedJob g(bytes);
  t_stream_job& job = *g.job;
  job.pacing = mode;
  job.pace = {};
  job.next_due = 0;
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  const auto add = [&hash](std::uint8_t b) { hash = (hash ^ b) * 1099511628211ull; };
  std::uint8_t datagram[kDatagramBytes];
  const std::int64_t datagrams = 3 * job.analysis->pace.cycle_bytes() / (7 * job.packet_size) + 5;
  for (std::int64_t n = 0; n < datagrams; ++n) {
    const std::int64_t due = Stream_NextDue(job);
    for (int k = 0; k < 8; ++k) add(static_cast<std::uint8_t>(due >> (8 * k)));
    Stream_FillDatagram(job, datagram);
    for (const std::uint8_t b : datagram) add(b);
  }
  return hash;
}

TEST(Sender, AFileOfOneProgramGoesOutAsItAlwaysDid) {
  tsgen::Options overhang;  // audio frames that end after the PCR loop: the fill
  overhang.byte_rate = 400'000;
  overhang.duration_s = 0.5;
  overhang.pes = {tsgen::VideoPes(0x100, 0.5),
                  tsgen::FramedAudioPes(0x101, tsgen::AudioCodec::kAdts, 48000, 3, 300)};
  tsgen::Options swing = tsgen::BroadcastLike(500'000, 0.6);  // paced by its PCRs in pcr
  swing.pcr_swing_s = 0.03;
  tsgen::Options a = tsgen::BroadcastLike(500'000, 0.4);
  tsgen::Options b = a;
  b.pcr_start_ticks = 90 * 27'000'000LL;
  b.seed = 2;
  const struct {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t constant, pcr;
  } cases[] = {
      {"fill", tsgen::Generate(overhang), 17763843532764033367ull, 17763843532764033367ull},
      {"splice", tsgen::Splice({a, b}, true), 7600704944010957754ull, 7600704944010957754ull},
      {"swing", tsgen::Generate(swing), 14128588425266798893ull, 10679215052619504272ull},
  };
  EXPECT_GT(GeneratedJob(cases[0].bytes).job->analysis->pace.fill_bytes, 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(WireHash(c.bytes, PaceMode::kConstant), c.constant);
    EXPECT_EQ(WireHash(c.bytes, PaceMode::kPcr), c.pcr);
  }
}
