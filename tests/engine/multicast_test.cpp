// Rows with destinations of their own, multicast and broadcast, played in
// network namespaces that the test makes: one whose loopback carries the
// multicast routes, and two joined by a veth pair for what one loopback
// cannot show. Nothing leaves them. Needs root and iproute2; skipped
// elsewhere, and not built where there are no network namespaces.

#ifdef __linux__

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>

#include "engine/status_receiver.h"
#include "engine/stream.h"
#include "engine_fixture.h"
#include "namespace_thread.h"
#include "ts/packet.h"

namespace {

constexpr std::uint16_t kPort = 5000;
constexpr const char* kPlayerAddress = "10.253.1.1";
constexpr const char* kHostAddress = "10.253.1.2";

// One received datagram with the TTL and type of service it came with.
struct Arrival {
  std::vector<std::uint8_t> bytes;
  int ttl = -1;
  int tos = -1;
};

// A socket that joins `group` on the interface of `interface_address` and
// keeps what arrives, with its IP_RECVTTL and IP_RECVTOS. Made in the
// namespace of the thread that makes it; read from any thread.
class GroupReceiver {
 public:
  GroupReceiver(const char* group, const char* interface_address, std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    const int buffer = 32 << 20;
    ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    ::setsockopt(socket_, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    ::setsockopt(socket_, IPPROTO_IP, IP_RECVTOS, &on, sizeof on);
    const sockaddr_in address = Net_Ipv4Address(group, port);
    ok_ = ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (ok_ && interface_address) {
      ip_mreq join{};
      join.imr_multiaddr = address.sin_addr;
      join.imr_interface.s_addr = ::inet_addr(interface_address);
      ok_ = ::setsockopt(socket_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &join, sizeof join) == 0;
    }
  }
  ~GroupReceiver() { ::close(socket_); }
  bool ok() const { return ok_; }

  /// Everything that has arrived, in order.
  std::vector<Arrival> Take() {
    std::vector<Arrival> got;
    std::uint8_t data[2048];
    alignas(cmsghdr) char control[256];
    for (;;) {
      iovec part{data, sizeof data};
      msghdr m{};
      m.msg_iov = &part;
      m.msg_iovlen = 1;
      m.msg_control = control;
      m.msg_controllen = sizeof control;
      const long n = ::recvmsg(socket_, &m, MSG_DONTWAIT);
      if (n < 0) break;
      Arrival a;
      a.bytes.assign(data, data + n);
      for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
        if (c->cmsg_level != IPPROTO_IP) continue;
        if (c->cmsg_type == IP_TTL) std::memcpy(&a.ttl, CMSG_DATA(c), sizeof a.ttl);
        if (c->cmsg_type == IP_TOS) a.tos = *CMSG_DATA(c);
      }
      got.push_back(std::move(a));
    }
    return got;
  }

 private:
  int socket_ = -1;
  bool ok_ = false;
};

std::vector<std::vector<std::uint8_t>> Bytes(const std::vector<Arrival>& arrivals) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const Arrival& a : arrivals) out.push_back(a.bytes);
  return out;
}

// A short stream whose PIDs tell it from the others: PCRs on 0x110 + k,
// audio on 0x120 + k.
tsgen::Options Marked(int k) {
  tsgen::Options o;
  o.byte_rate = 500'000;
  o.duration_s = 0.5;  // short loops: three wraps in two seconds
  o.pcr_pids = {0x110 + k};
  o.pes = {tsgen::AudioPes(0x120 + k, 0xC0, 400)};
  return o;
}

int OpenDescriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

class MulticastTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs iproute2 (ip)";
    player_.emplace();
    if (!player_->ok()) GTEST_SKIP() << "network namespaces not allowed here";
  }
  void TearDown() override {
    if (player_ && player_->ok()) player_->Run([&] { Release(); });
  }

  /// Plays `rows` from the player's namespace for `seconds` with `output`;
  /// false when the start did not stream (the host tells why).
  bool Play(const std::vector<t_main_gui_table_row>& rows, const t_output_settings& output,
            double seconds, RecordingStreamHost& host) {
    bool streamed = false;
    player_->Run([&] {
      status_.emplace([](const std::vector<t_stream_status>&) {});
      engine_.emplace(host, status_->port());
      t_start_request request = Request(rows);
      request.destination_text = "";  // every row names its own address
      request.output = output;
      Stream_Launch(*engine_, request);
      ASSERT_TRUE(host.WaitForStartEnd());
      streamed = host.states.back() == GuiState::kStreaming;
      if (streamed) std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      Release();
    });
    return streamed;
  }
  void Release() {
    if (engine_) Stream_Stop(*engine_);
    engine_.reset();
    status_.reset();
  }

  std::optional<NamespaceThread> player_;
  TempDir dir_;
  std::optional<StatusReceiver> status_;
  std::optional<StreamEngine> engine_;
};

// Three rows on one port, each to a group of its own; each group's receiver
// gets its row's stream, with the TTL and DSCP of the settings, and the RTP
// rows a header that runs on through three loop wraps.
TEST_F(MulticastTest, ThreeGroupsOnOnePortGetTheirOwnStreams) {
  ASSERT_TRUE(player_->Shell("ip link set lo up && ip route add 224.0.0.0/4 dev lo"));
  const char* groups[] = {"239.1.1.1", "239.1.1.2", "239.1.1.3"};
  const bool rtp[] = {true, false, true};
  std::vector<t_main_gui_table_row> rows;
  std::vector<std::unique_ptr<GroupReceiver>> receivers;
  for (int k = 0; k < 3; ++k) {
    const std::string file = dir_.File("s" + std::to_string(k) + ".trp");
    ASSERT_TRUE(tsgen::WriteFile(file, Marked(k)));
    rows.push_back(Row(std::string(1, static_cast<char>('A' + k)), file,
                       std::string(rtp[k] ? "rtp://" : "udp://") + groups[k] + ":5000"));
    player_->Run([&] {
      receivers.push_back(std::make_unique<GroupReceiver>(groups[k], "127.0.0.1", kPort));
    });
    ASSERT_TRUE(receivers.back()->ok());
  }
  t_output_settings output;
  output.ttl = 8;
  output.dscp = 34;
  output.multicast_interface = "lo";  // by name
  RecordingStreamHost host;
  ASSERT_TRUE(Play(rows, output, 2.4, host));
  ASSERT_EQ(host.tooltips.size(), 3u);
  EXPECT_NE(host.tooltips[0].find("\nSent to rtp://239.1.1.1:5000, TTL 8, via lo, DSCP 34\n"),
            std::string::npos)
      << host.tooltips[0];

  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(groups[k]);
    const std::vector<Arrival> arrivals = receivers[k]->Take();
    ASSERT_GT(arrivals.size(), 100u);
    for (const Arrival& a : arrivals) {
      ASSERT_EQ(a.ttl, 8);
      ASSERT_EQ(a.tos, 34 << 2);
    }
    std::vector<std::vector<std::uint8_t>> payloads = Bytes(arrivals);
    if (rtp[k]) {
      const RtpCheck check = CheckRtp(payloads, DueTicks(tsgen::Generate(Marked(k))));
      EXPECT_LE(check.worst_timestamp_ticks, 2);
      payloads = check.payloads;
    }
    std::set<int> pids;
    for (const auto& d : payloads) {
      ASSERT_EQ(d.size(), 1316u);
      for (int p = 0; p < 7; ++p) pids.insert(Stream_GetPid(&d[p * 188 + 1]));
    }
    for (int other = 0; other < 3; ++other) {
      EXPECT_EQ(pids.count(0x110 + other), other == k ? 1u : 0u) << other;
      EXPECT_EQ(pids.count(0x120 + other), other == k ? 1u : 0u) << other;
    }
    // The loop of 0.5 s came round at least three times.
    const std::size_t loop_datagrams = 500'000 / 2 / 1316;
    EXPECT_GT(payloads.size(), 3 * loop_datagrams);
  }
}

// A setting the system refuses ends the start before anything is sent, with
// the reason on the row's port cell; the sockets already opened are closed.
TEST_F(MulticastTest, ARefusedInterfaceEndsTheStartOnThePortCell) {
  ASSERT_TRUE(player_->Shell("ip link set lo up && ip route add 224.0.0.0/4 dev lo"));
  const std::string file = dir_.File("s.trp");
  ASSERT_TRUE(tsgen::WriteFile(file, Marked(0)));
  struct Case {
    const char* name;
    std::string refused;
  };
  const Case cases[] = {
      {"tvnone0", "the multicast interface 'tvnone0' (there is no such interface)"},
      {"192.0.2.77", "the multicast interface '192.0.2.77' (" + Net_ErrorText(EADDRNOTAVAIL) + ")"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<GroupReceiver> unicast;
    std::unique_ptr<GroupReceiver> group;
    player_->Run([&] {
      unicast = std::make_unique<GroupReceiver>("127.0.0.1", nullptr, kPort);
      group = std::make_unique<GroupReceiver>("239.1.1.1", "127.0.0.1", kPort);
    });
    const int descriptors = OpenDescriptors();
    t_output_settings output;
    output.multicast_interface = c.name;
    RecordingStreamHost host;
    EXPECT_FALSE(Play({Row("A", file, "127.0.0.1:5000"), Row("B", file, "239.1.1.1:5000")}, output,
                      0, host));
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].title, "UDP output error");
    EXPECT_EQ(host.errors[0].message,
              "'B' (row 2) cannot be sent: the system refused " + c.refused + ".");
    EXPECT_EQ(host.errors[0].first, (TableCell{4, 2}));
    EXPECT_EQ(host.states.back(), GuiState::kIdle);
    EXPECT_TRUE(host.tooltips.empty());
    EXPECT_TRUE(unicast->Take().empty());
    EXPECT_TRUE(group->Take().empty());
    // Row 1's socket went to the closer with the released jobs.
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// A veth pair from the player's namespace to a host's. The player has no
// multicast route: the interface setting alone sends the groups out.
class VethTest : public MulticastTest {
 protected:
  void SetUp() override {
    MulticastTest::SetUp();
    if (IsSkipped()) return;
    host_.emplace();
    ASSERT_TRUE(host_->ok());
    const std::string peer =
        "ip link add tva type veth peer name tvb netns " + std::to_string(host_->tid());
    if (!player_->Shell("ip link set lo up && " + peer)) GTEST_SKIP() << "no veth pair here";
    ASSERT_TRUE(player_->Shell(std::string("ip addr add ") + kPlayerAddress +
                               "/30 brd + dev tva && ip link set tva up"));
    ASSERT_TRUE(host_->Shell(std::string("ip link set lo up && ip addr add ") + kHostAddress +
                             "/30 brd + dev tvb && ip link set tvb up"));
    ASSERT_TRUE(tsgen::WriteFile(file_, Marked(0)));
  }

  std::optional<NamespaceThread> host_;
  const std::string file_ = dir_.File("s.trp");
};

// Loop-back decides whether a receiver beside the sender hears the group;
// the peer hears every datagram either way. (One loopback interface cannot
// show it: it delivers whatever the option says.)
TEST_F(VethTest, WithoutLoopBackOnlyThePeerHearsTheGroup) {
  std::vector<std::uint8_t> first_payload;
  for (bool loop : {true, false}) {
    SCOPED_TRACE(loop ? "loop-back" : "no loop-back");
    std::unique_ptr<GroupReceiver> beside;
    std::unique_ptr<GroupReceiver> peer;
    player_->Run(
        [&] { beside = std::make_unique<GroupReceiver>("239.1.1.9", kPlayerAddress, kPort); });
    host_->Run([&] { peer = std::make_unique<GroupReceiver>("239.1.1.9", kHostAddress, kPort); });
    ASSERT_TRUE(beside->ok() && peer->ok());
    t_output_settings output;
    output.loop = loop;
    output.multicast_interface = loop ? "tva" : kPlayerAddress;  // by name, by address
    RecordingStreamHost host;
    ASSERT_TRUE(Play({Row("A", file_, "rtp://239.1.1.9:5000")}, output, 1.2, host));
    const std::vector<Arrival> at_peer = peer->Take();
    const std::vector<Arrival> at_sender = beside->Take();
    ASSERT_GT(at_peer.size(), 100u);
    // Every datagram from the start's first on, without a gap.
    const RtpCheck check = CheckRtp(Bytes(at_peer), DueTicks(tsgen::Generate(Marked(0))));
    ASSERT_EQ(check.payloads.size(), at_peer.size());
    if (first_payload.empty()) first_payload = check.payloads[0];
    EXPECT_EQ(check.payloads[0], first_payload);
    if (loop) {
      EXPECT_EQ(Bytes(at_sender), Bytes(at_peer));
    } else {
      EXPECT_TRUE(at_sender.empty()) << at_sender.size() << " datagrams looped back";
    }
  }
}

// A broadcast destination is sent with SO_BROADCAST; without it the system
// refuses every datagram and the group halts.
TEST_F(VethTest, ABroadcastDestinationReachesThePeer) {
  std::unique_ptr<GroupReceiver> peer;
  host_->Run([&] { peer = std::make_unique<GroupReceiver>("0.0.0.0", nullptr, kPort); });
  ASSERT_TRUE(peer->ok());
  RecordingStreamHost host;
  ASSERT_TRUE(Play({Row("A", file_, "10.253.1.3:5000")}, {}, 1.0, host));
  EXPECT_GT(peer->Take().size(), 100u);
  ASSERT_EQ(host.tooltips.size(), 1u);
  EXPECT_NE(host.tooltips[0].find("\nSent to udp://10.253.1.3:5000, broadcast\n"),
            std::string::npos)
      << host.tooltips[0];
}

}  // namespace

#endif  // __linux__
