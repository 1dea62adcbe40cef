// Which clock each PID follows, the PSI it is read from, and each program's
// clock of its own in the analysis.

#include "ts/clocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ts/analysis.h"
#include "ts/packet.h"
#include "tsgen/multiplex.h"

namespace {

constexpr std::int64_t kSecond = 27'000'000;

TEST(Clocks, EachPidFollowsItsProgramsPcrPid) {
  const std::vector<t_program> programs = {
      {1, 0x1000, 0x100, {0x100, 0x101}},
      {2, 0x1001, 0x200, {0x201, 0x202}},
      {3, 0x1002, kNullPid, {0x301}},  // no PCR PID of its own
  };
  const std::vector<std::int32_t> pcr_pids = {0x200, 0x100, 0x400};  // as their first PCRs came
  const std::int64_t far = 5000 * kSecond;
  const struct {
    const char* what;
    int pid;
    t_pes_start pes;
    int followed;
  } cases[] = {
      {"a PCR PID follows itself", 0x100, {}, 0x100},
      {"one no PMT names", 0x400, {}, 0x400},
      {"an elementary PID of a PMT", 0x101, {}, 0x100},
      {"even when its stamps lie nearer another clock",
       0x202,
       {100 * 90'000, {far, 100 * kSecond, far}},
       0x200},
      {"a PMT PID", 0x1001, {}, 0x200},
      {"a program without PCRs: its stamps",
       0x301,
       {100 * 90'000, {far, far, 99 * kSecond}},
       0x400},
      {"no PSI: the clock its first stamp is nearest",
       0x500,
       {1000 * 90'000, {5 * kSecond, 999 * kSecond, -1}},
       0x100},
      {"nearest the other way round the wrap",
       0x500,
       {10, {kPcrWrapTicks - kSecond / 3, 50 * kSecond, -1}},
       0x200},
      {"a PCR ahead of the stamp counts too", 0x500, {0, {far, kSecond, -1}}, 0x100},
      {"no stamps: the first", 0x500, {}, 0x200},
      {"no clock known where it starts: the first", 0x500, {90'000, {-1, -1, -1}}, 0x200},
  };
  const ClockIndex index(programs, pcr_pids);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(index.Followed(c.pid, c.pes), c.followed);
  }
  EXPECT_EQ(ClockIndex(programs, {}).Followed(0x101, {}), -1);
}

// A section in packets of `pid`, from a pointer_field of `pointer` stuffing
// bytes on, as many packets as it needs.
std::vector<std::uint8_t> SectionPackets(int pid, std::vector<std::uint8_t> section, int pointer) {
  const std::uint32_t crc = Psi_Crc32(section.data(), section.size());
  for (int k = 0; k < 4; ++k) section.push_back(static_cast<std::uint8_t>(crc >> (24 - 8 * k)));
  section.insert(section.begin(), static_cast<std::size_t>(pointer), 0xFF);
  section.insert(section.begin(), static_cast<std::uint8_t>(pointer));
  std::vector<std::uint8_t> out;
  for (std::size_t at = 0; at < section.size(); at += 184) {
    std::uint8_t p[188];
    std::memset(p, 0xFF, sizeof p);
    p[0] = kTsSyncByte;
    p[1] = static_cast<std::uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<std::uint8_t>(pid & 0xFF);
    p[3] = 0x10;
    std::memcpy(p + 4, section.data() + at, std::min<std::size_t>(184, section.size() - at));
    out.insert(out.end(), p, p + 188);
  }
  return out;
}

std::vector<std::uint8_t> WithLength(std::vector<std::uint8_t> body) {
  const std::size_t length = body.size() - 3 + 4;
  body[1] = static_cast<std::uint8_t>(0xB0 | (length >> 8));
  body[2] = static_cast<std::uint8_t>(length & 0xFF);
  return body;
}

// The PAT, then a PMT too long for one packet; a copy with a broken CRC is
// passed over for the good one after it.
TEST(Clocks, ThePsiIsReadFromSectionsOverSeveralPackets) {
  const std::vector<std::uint8_t> pat =
      WithLength({0x00, 0, 0, 0x00, 0x01, 0xC1, 0, 0, 0x00, 0x00, 0xE0, 0x10,  // network PID
                  0x00, 0x07, 0xF0, 0x20});  // program 7: PMT 0x1020
  std::vector<std::uint8_t> pmt = {0x02, 0, 0, 0x00, 0x07, 0xC1, 0, 0, 0xE1, 0x00, 0xF0, 0x00};
  for (int k = 0; k < 45; ++k) {  // 225 bytes of elementary streams
    const int pid = 0x101 + k;
    pmt.insert(pmt.end(), {0x0F, static_cast<std::uint8_t>(0xE0 | (pid >> 8)),
                           static_cast<std::uint8_t>(pid & 0xFF), 0xF0, 0x00});
  }
  pmt = WithLength(pmt);
  std::vector<std::uint8_t> broken = SectionPackets(0x1020, pmt, 0);
  broken[20] ^= 0x01;
  PsiCollector psi;
  EXPECT_FALSE(psi.Wants(0x1020));
  std::vector<std::uint8_t> packets =
      SectionPackets(0x1020, pmt, 0);  // before the PAT: not wanted yet
  for (const auto& part : {SectionPackets(0, pat, 3), broken, SectionPackets(0x1020, pmt, 5)})
    packets.insert(packets.end(), part.begin(), part.end());
  for (std::size_t at = 0; at < packets.size(); at += 188) {
    const int pid = Stream_GetPid(&packets[at + 1]);
    if (psi.Wants(pid)) psi.Feed(pid, &packets[at]);
  }
  EXPECT_FALSE(psi.Wants(0));
  EXPECT_FALSE(psi.Wants(0x1020));  // read
  const std::vector<t_program> programs = psi.TakePrograms();
  ASSERT_EQ(programs.size(), 1u);
  EXPECT_EQ(programs[0].number, 7);
  EXPECT_EQ(programs[0].pmt_pid, 0x1020);
  EXPECT_EQ(programs[0].pcr_pid, 0x100);
  ASSERT_EQ(programs[0].pids.size(), 45u);
  EXPECT_EQ(programs[0].pids.front(), 0x101);
  EXPECT_EQ(programs[0].pids.back(), 0x101 + 44);
}

std::unique_ptr<t_stream_timing> Analysed(const std::vector<std::uint8_t>& bytes) {
  auto result = std::make_unique<t_stream_timing>();
  t_stream_timing& timing = *result;
  timing.file_size = bytes.size();
  std::vector<const std::uint8_t*> chunks = {bytes.data()};
  SilentAnalysisHost host;
  EXPECT_EQ(Stream_AnalyseTimings(timing, {chunks, bytes.size()}, host), 1) << host.error_message;
  return result;
}

// Three programs, the second spliced 81.5 s back half-way: each PCR PID has
// its own segments and runs on by its own span over the loop; each PID
// follows its program's clock, from the PMTs (one to a packet, or packed
// back to back on one PID) or, without them, from where its stamps lie.
TEST(Clocks, EachProgramHasItsOwnClockWithOrWithoutPsi) {
  const std::vector<std::uint8_t> with_psi =
      tsgen::Multiplex(tsgen::BroadcastPrograms(3, 1'500'000, 1.0, 1, -81.5));
  std::vector<std::uint8_t> without_psi = with_psi;
  for (std::size_t at = 0; at < without_psi.size(); at += 188) {
    const int pid = Stream_GetPid(&without_psi[at + 1]);
    if (pid == 0 || (pid >= 0x1000 && pid < 0x1010)) {
      without_psi[at + 1] = kNullPid >> 8;
      without_psi[at + 2] = kNullPid & 0xFF;
    }
  }
  const std::vector<std::uint8_t> packed =
      tsgen::Multiplex(tsgen::BroadcastPrograms(3, 1'500'000, 1.0, 1, -81.5), true);
  const std::vector<std::uint8_t>* files[] = {&with_psi, &without_psi, &packed};
  for (const std::vector<std::uint8_t>* bytes : files) {
    SCOPED_TRACE(bytes == &without_psi ? "without PSI" : bytes == &packed ? "packed" : "with PSI");
    const std::unique_ptr<t_stream_timing> analysed = Analysed(*bytes);
    const t_stream_timing& t = *analysed;
    ASSERT_EQ(t.programs.size(), bytes == &without_psi ? 0u : 3u);
    for (const t_program& program : t.programs) {
      EXPECT_EQ(program.pcr_pid, 0x100 * program.number) << program.number;
      EXPECT_EQ(program.pids.size(), 3u) << program.number;
    }
    ASSERT_EQ(t.clocks.size(), 3u);
    EXPECT_EQ(t.pcr_pid, 0x100);
    for (std::size_t k = 0; k < 3; ++k) {
      const int pcr_pid = 0x100 * static_cast<int>(k + 1);
      EXPECT_EQ(t.clocks[k].pcr_pid, pcr_pid);
      EXPECT_EQ(Stream_ClockSegments(t, k).size(), k == 1 ? 2u : 1u);
      // One loop on its own clock: from where it stands at the loop's first
      // byte to where it stands one past its last; a second, and its splice's
      // step back (within the PCR spacing).
      const t_pcr_segment& first = Stream_ClockSegments(t, k).front();
      const std::int64_t begin = first.first_pcr - first.head_ticks;
      EXPECT_EQ(((t.clocks[k].end_ticks - begin) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks,
                t.clocks[k].clock_step_ticks);
      const std::int64_t step =
          (t.clocks[k].clock_step_ticks + kPcrWrapTicks / 2) % kPcrWrapTicks - kPcrWrapTicks / 2;
      const std::int64_t own = k == 1 ? Stream_ClockSegments(t, k)[1].step_ticks : 0;
      EXPECT_NEAR(static_cast<double>(step - own), static_cast<double>(kSecond), 41 * 27'000.0)
          << k;
      for (const int pid : {pcr_pid, pcr_pid + 1, pcr_pid + 2}) {
        EXPECT_EQ(t.pids[pid].clock, k) << pid;
        EXPECT_EQ(t.pids[pid].state, PidState::kRestamped) << pid;
      }
    }
    EXPECT_EQ(t.clocks[0].clock_step_ticks, t.clock_step_ticks);
  }
}

}  // namespace
