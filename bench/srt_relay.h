#pragma once
// The far end of SRT rows in the pacing benchmark: a process of its own (this
// program again, with --srt-relay) that listens for each row's caller and
// hands every message on to a UDP port of the measuring receiver. Its
// receiving work is not counted as the senders' CPU, and its datagrams leave
// when SRT delivers them, as a decoder behind SRT gets them.

#include <signal.h>
#include <spawn.h>
#include <srt/srt.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/net.h"

extern char** environ;

namespace srt_relay {

/// The relay process: `argv` holds the latency in ms, then SRTPORT:UDPPORT
/// pairs. Writes "ready" on stdout once every listener listens; runs until killed.
inline int Main(int argc, char** argv) {
  srt_startup();
  srt_setloglevel(2);
  const int latency = std::atoi(argv[0]);
  const int epoll = srt_epoll_create();
  std::map<SRTSOCKET, std::uint16_t> udp_port_of;  // listener or link -> where it goes
  std::map<SRTSOCKET, bool> listeners;
  for (int i = 1; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto srt_port = static_cast<std::uint16_t>(std::atoi(pair.c_str()));
    const auto udp_port = static_cast<std::uint16_t>(std::atoi(pair.c_str() + pair.find(':') + 1));
    const SRTSOCKET s = srt_create_socket();
    const int live = SRTT_LIVE;
    srt_setsockflag(s, SRTO_TRANSTYPE, &live, sizeof live);
    srt_setsockflag(s, SRTO_LATENCY, &latency, sizeof latency);
    const sockaddr_in address = Net_Ipv4Address("127.0.0.1", srt_port);
    if (srt_bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SRT_ERROR ||
        srt_listen(s, 1) == SRT_ERROR) {
      std::fprintf(stderr, "srt relay: cannot listen on %u: %s\n", srt_port, srt_getlasterror_str());
      return 1;
    }
    int events = SRT_EPOLL_IN;
    srt_epoll_add_usock(epoll, s, &events);
    udp_port_of[s] = udp_port;
    listeners[s] = true;
  }
  std::puts("ready");
  std::fflush(stdout);
  Net_Startup();
  const t_socket out = Net_OpenUdp();
  std::vector<char> buffer(1500);
  std::vector<SRT_EPOLL_EVENT> ready(256);
  while (getppid() != 1) {  // ends with the benchmark, even one that died
    const int n = srt_epoll_uwait(epoll, ready.data(), static_cast<int>(ready.size()), 100);
    for (int k = 0; k < n; ++k) {
      const SRTSOCKET s = ready[static_cast<std::size_t>(k)].fd;
      if (listeners.count(s)) {
        const SRTSOCKET link = srt_accept(s, nullptr, nullptr);
        if (link == SRT_INVALID_SOCK) continue;
        const bool no = false;
        srt_setsockflag(link, SRTO_RCVSYN, &no, sizeof no);
        int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
        srt_epoll_add_usock(epoll, link, &events);
        udp_port_of[link] = udp_port_of[s];
        continue;
      }
      const sockaddr_in to = Net_Ipv4Address("127.0.0.1", udp_port_of[s]);
      int got = 0;
      while ((got = srt_recvmsg(s, buffer.data(), static_cast<int>(buffer.size()))) > 0)
        Net_SendTo(out, buffer.data(), static_cast<std::size_t>(got), to);
      if (got == SRT_ERROR && srt_getlasterror(nullptr) != SRT_EASYNCRCV) {
        srt_epoll_remove_usock(epoll, s);
        srt_close(s);
      }
    }
  }
  return 0;
}

/// The relay, started and stopped by the benchmark.
class Child {
 public:
  /// Listens on a free port for each of `udp_ports`.
  Child(const std::vector<std::uint16_t>& udp_ports, int latency_ms) {
    std::vector<std::string> args = {"/proc/self/exe", "--srt-relay", std::to_string(latency_ms)};
    for (std::uint16_t udp : udp_ports) {
      std::uint16_t port = 0;
      Net_Close(Net_BindLoopback(&port, 0));  // free now; the relay takes it at once
      srt_ports_.push_back(port);
      args.push_back(std::to_string(port) + ":" + std::to_string(udp));
    }
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_fds[1]);
    char said[8] = {};
    ready_ = pid_ > 0 && read(pipe_fds[0], said, 5) == 5;  // "ready", or its end
    close(pipe_fds[0]);
  }
  ~Child() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool ready() const { return ready_; }
  const std::vector<std::uint16_t>& srt_ports() const { return srt_ports_; }

 private:
  pid_t pid_ = 0;
  bool ready_ = false;
  std::vector<std::uint16_t> srt_ports_;
};

}  // namespace srt_relay
