// Network faults while streaming, between two private network namespaces
// that the test makes for itself: the player's (with its own loopback for the
// status channel) and a receiving host's, joined by a veth pair. Nothing
// leaves them; the kernel removes them with their last thread, whatever
// happens to the test. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN) and
// iproute2; skipped elsewhere, and not built where there are no network
// namespaces.

#ifdef __linux__

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/status_receiver.h"
#include "engine/status_text.h"
#include "engine/stream.h"
#include "engine_fixture.h"
#include "namespace_thread.h"

namespace {

constexpr const char* kPlayerAddress = "10.253.0.1";
constexpr const char* kHostAddress = "10.253.0.2";

double ProcessCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

class NetworkFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs iproute2 (ip)";
    player_.emplace();
    host_.emplace();
    if (!player_->ok() || !host_->ok()) GTEST_SKIP() << "network namespaces not allowed here";
    const std::string peer = "ip link add tva type veth peer name tvb netns " +
                             std::to_string(host_->tid());
    if (!player_->Shell("ip link set lo up && " + peer)) GTEST_SKIP() << "no veth pair here";
    ASSERT_TRUE(player_->Shell(std::string("ip addr add ") + kPlayerAddress +
                               "/30 dev tva && ip link set tva up"));
    ASSERT_TRUE(host_->Shell(std::string("ip link set lo up && ip addr add ") + kHostAddress +
                             "/30 dev tvb && ip link set tvb up"));

    tsgen::Options o;
    o.byte_rate = 250'000;
    o.duration_s = 0.5;
    ASSERT_TRUE(tsgen::WriteFile(file_, o));
    // The engine, its status channel and every thread it starts live in the
    // player's namespace.
    player_->Run([&] {
      status_.emplace([&](const std::vector<t_stream_status>& records) {
        std::lock_guard lock(mutex_);
        for (const t_stream_status& s : records) reports_.push_back(s);
      });
      engine_.emplace(stream_host_, status_->port());
    });
  }

  void TearDown() override {
    if (host_socket_ != kInvalidSocket) Net_Close(host_socket_);
    if (engine_) player_->Run([&] { Stream_Stop(*engine_); });
    if (player_ && player_->ok()) {
      player_->Run([&] {
        engine_.reset();
        status_.reset();
      });
    }
  }

  /// Streams one row to the receiving host's `port` and waits for the streaming state.
  void Start(std::uint16_t port) {
    t_start_request request = Request({Row("A", file_, std::to_string(port))});
    request.destination_text = kHostAddress;
    player_->Run([&] { Stream_Launch(*engine_, request); });
    ASSERT_TRUE(stream_host_.WaitForState(GuiState::kStreaming));
  }

  /// The status records that arrive in the next `seconds`.
  std::vector<t_stream_status> ReportsDuring(double seconds) {
    {
      std::lock_guard lock(mutex_);
      reports_.clear();
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    std::lock_guard lock(mutex_);
    return reports_;
  }

  /// Datagrams that reached the host's socket since the last call.
  int HostDatagrams() {
    int n = 0;
    char buffer[2048];
    while (::recv(host_socket_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++n;
    return n;
  }

  std::optional<NamespaceThread> player_;
  std::optional<NamespaceThread> host_;
  TempDir dir_;
  const std::string file_ = dir_.File("a.trp");
  RecordingStreamHost stream_host_;
  std::optional<StatusReceiver> status_;
  std::optional<StreamEngine> engine_;
  std::mutex mutex_;
  std::vector<t_stream_status> reports_;
  t_socket host_socket_ = kInvalidSocket;
};

// Nobody listens on the port: the host answers with "port unreachable", which
// a socket that is not connected never hears of. The stream goes on.
TEST_F(NetworkFaultTest, AClosedPortKeepsTheStreamGoing) {
  Start(5004);
  const auto reports = ReportsDuring(1.6);
  ASSERT_GE(reports.size(), 2u);
  for (const t_stream_status& s : reports) {
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.packet_loss, 0);
  }
  EXPECT_GT(reports.back().rate_mbps, 1.0);
  EXPECT_EQ(Stream_StatusLook(reports.back()).text.rfind("Pos ", 0), 0u);
}

// The player's interface goes down while streaming: sending fails with "network
// unreachable", which halts the group for good, also once the interface is up
// again; the halted thread sleeps between its reports instead of spinning.
TEST_F(NetworkFaultTest, AnInterfaceThatGoesDownHaltsTheGroupWithoutSpinning) {
  std::uint16_t port = 0;
  host_->Run([&] {
    host_socket_ = Net_OpenUdp();
    sockaddr_in address = Net_Ipv4Address(kHostAddress, 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(host_socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(host_socket_, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
  });
  Start(port);
  const auto before = ReportsDuring(1.1);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.back().error, 0);
  EXPECT_GT(HostDatagrams(), 0);

  ASSERT_TRUE(player_->Shell("ip link set tva down"));
  const auto down = ReportsDuring(1.6);
  ASSERT_FALSE(down.empty());
  EXPECT_EQ(down.back().error, ENETUNREACH);
  EXPECT_EQ(Stream_StatusLook(down.back()).text,
            "Overload => Halted (" + std::to_string(ENETUNREACH) + ").");

  ASSERT_TRUE(player_->Shell("ip link set tva up"));
  HostDatagrams();
  const double cpu_before = ProcessCpuSeconds();
  const auto up = ReportsDuring(2.1);
  const double cpu = ProcessCpuSeconds() - cpu_before;
  ASSERT_FALSE(up.empty());
  EXPECT_EQ(up.back().error, ENETUNREACH);  // halted for good
  EXPECT_EQ(HostDatagrams(), 0);
  // A spinning sender would take the whole of a core.
  EXPECT_LT(cpu, 1.0) << "CPU seconds in 2.1 s while halted";
}

}  // namespace

#endif  // __linux__
