#include "engine/srt_output.h"

#include <netdb.h>
#include <netinet/in.h>
#include <srt/srt.h>
#include <sys/socket.h>
#include <sys/syslog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr auto kRetryPeriod = std::chrono::seconds(1);
constexpr auto kWatchPeriod = std::chrono::milliseconds(100);
constexpr int kConnectTimeoutMs = 1000;
// What SRT and UDP/IPv4 add to each 1316-byte message on the wire.
constexpr double kHeaderBytes = 16 + 28;
constexpr double kMessageBytes = 1316;

// SRT's threads start once per process and end at its exit.
class SrtLibrary {
 public:
  SrtLibrary() {
    srt_startup();
    srt_setloglevel(LOG_CRIT);  // its own texts would go to stderr; the row shows ours
  }
  ~SrtLibrary() { srt_cleanup(); }
};

void StartLibrary() { static SrtLibrary library; }

std::string LastError(const std::string& what) {
  return what + " (" + srt_getlasterror_str() + ")";
}

template <class T>
bool Set(SRTSOCKET s, SRT_SOCKOPT option, T value) {
  return srt_setsockflag(s, option, &value, sizeof value) != SRT_ERROR;
}

bool SetText(SRTSOCKET s, SRT_SOCKOPT option, const std::string& text) {
  return text.empty() ||
         srt_setsockflag(s, option, text.data(), static_cast<int>(text.size())) != SRT_ERROR;
}

// Everything that must be set before a socket binds or connects.
std::string Prepare(SRTSOCKET s, const t_srt_settings& settings) {
  const t_srt_cell& c = settings.cell;
  const bool ok =
      Set(s, SRTO_TRANSTYPE, SRTT_LIVE) && Set(s, SRTO_SNDSYN, false) &&
      Set(s, SRTO_LATENCY, c.latency_ms) && Set(s, SRTO_CONNTIMEO, kConnectTimeoutMs) &&
      Set(s, SRTO_RENDEZVOUS, c.mode == SrtMode::kRendezvous) &&
      (c.passphrase.empty() || (SetText(s, SRTO_PASSPHRASE, c.passphrase) &&
                                (c.pbkeylen == 0 || Set(s, SRTO_PBKEYLEN, c.pbkeylen)))) &&
      SetText(s, SRTO_STREAMID, c.streamid) && Set(s, SRTO_OHEADBW, c.oheadbw);
  if (!ok) return LastError("an SRT option was refused");
  if (settings.ttl != 1 && !Set(s, SRTO_IPTTL, settings.ttl))
    return LastError("the TTL " + std::to_string(settings.ttl));
  if (settings.dscp != 0 && !Set(s, SRTO_IPTOS, settings.dscp << 2))
    return LastError("DSCP " + std::to_string(settings.dscp));
  return {};
}

// HOST:PORT for IPv4, the host name resolved now; false when it is not known.
bool Resolve(const std::string& host, std::int32_t port, sockaddr_in& address) {
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (host.empty()) return true;  // every local address
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
  address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

struct t_peer_totals {
  std::uint64_t retransmitted = 0;
  std::uint64_t dropped = 0;
};

}  // namespace

class SrtOutput {
 public:
  explicit SrtOutput(const t_srt_settings& settings) : settings_(settings) {}
  ~SrtOutput();
  SrtOutput(const SrtOutput&) = delete;
  SrtOutput& operator=(const SrtOutput&) = delete;

  std::string Listen();
  void Begin();
  void SetRate(double payload_bytes_per_second);
  t_srt_sent Send(const std::uint8_t* message, std::size_t bytes);
  t_srt_stats Stats();

 private:
  void Call();
  void Serve();
  void Admit(SRTSOCKET s);
  void DropBroken();
  void KeepCounts(SRTSOCKET s);
  bool Wait(std::chrono::steady_clock::duration d);
  void ApplyRate(SRTSOCKET s);

  const t_srt_settings settings_;
  SRTSOCKET listener_ = SRT_INVALID_SOCK;
  std::thread thread_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  bool stop_ = false;
  SRTSOCKET trying_ = SRT_INVALID_SOCK;  ///< a caller's socket while it connects
  std::vector<SRTSOCKET> peers_;
  std::int64_t maxbw_ = 0;  ///< 0 until the stream's rate is known
  t_peer_totals gone_;      ///< of the peers that have left
  std::string refused_;
  std::atomic<bool> connecting_{false};
  std::atomic<std::uint64_t> full_{0};  ///< messages a full send buffer lost
};

SrtOutput::~SrtOutput() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    // A connect in progress ends at the close, not at its time-out.
    if (trying_ != SRT_INVALID_SOCK) srt_close(trying_);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  for (SRTSOCKET s : peers_) srt_close(s);
  if (listener_ != SRT_INVALID_SOCK) srt_close(listener_);
}

bool SrtOutput::Wait(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stop_; });
}

std::string SrtOutput::Listen() {
  const t_srt_cell& c = settings_.cell;
  sockaddr_in address{};
  if (!Resolve(c.host, c.port, address)) return "the local address '" + c.host + "' is not known";
  listener_ = srt_create_socket();
  if (listener_ == SRT_INVALID_SOCK) return LastError("no SRT socket");
  if (auto why = Prepare(listener_, settings_); !why.empty()) return why;
  const std::string where = "listening on " + (c.host.empty() ? std::string("port") : c.host + " port") +
                            " " + std::to_string(c.port);
  if (srt_bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == SRT_ERROR)
    return LastError(where);
  if (srt_listen(listener_, c.maxconn) == SRT_ERROR) return LastError(where);
  return {};
}

void SrtOutput::Begin() {
  connecting_ = settings_.cell.mode != SrtMode::kListener;
  thread_ = std::thread([this] { settings_.cell.mode == SrtMode::kListener ? Serve() : Call(); });
}

void SrtOutput::ApplyRate(SRTSOCKET s) {
  if (maxbw_ > 0) Set(s, SRTO_MAXBW, maxbw_);
}

void SrtOutput::SetRate(double payload_bytes_per_second) {
  const t_srt_cell& c = settings_.cell;
  const double wire = payload_bytes_per_second * (kMessageBytes + kHeaderBytes) / kMessageBytes;
  std::lock_guard lock(mutex_);
  maxbw_ = c.maxbw > 0 ? c.maxbw : static_cast<std::int64_t>(wire * (100 + c.oheadbw) / 100);
  for (SRTSOCKET s : peers_) ApplyRate(s);
}

void SrtOutput::Admit(SRTSOCKET s) {
  Set(s, SRTO_SNDSYN, false);
  std::lock_guard lock(mutex_);
  ApplyRate(s);
  peers_.push_back(s);
}

// Adds a leaving peer's counts to those of the peers gone, with the lock held:
// in the same step as it leaves the list, so no reading of the totals misses it.
void SrtOutput::KeepCounts(SRTSOCKET s) {
  SRT_TRACEBSTATS perf{};
  if (srt_bstats(s, &perf, 0) == SRT_ERROR) return;
  gone_.retransmitted += static_cast<std::uint64_t>(std::max(perf.pktRetransTotal, 0));
  gone_.dropped += static_cast<std::uint64_t>(std::max(perf.pktSndDropTotal, 0));
}

void SrtOutput::DropBroken() {
  std::vector<SRTSOCKET> broken;
  {
    std::lock_guard lock(mutex_);
    for (SRTSOCKET s : peers_) {
      if (srt_getsockstate(s) < SRTS_BROKEN) continue;
      KeepCounts(s);
      broken.push_back(s);
    }
    std::erase_if(peers_, [&](SRTSOCKET s) {
      return std::find(broken.begin(), broken.end(), s) != broken.end();
    });
  }
  for (SRTSOCKET s : broken) srt_close(s);
}

// A caller (or rendezvous) connects, keeps its link while it holds, and
// tries again a second after each try that failed or link that broke.
void SrtOutput::Call() {
  const t_srt_cell& c = settings_.cell;
  while (true) {
    const auto began = std::chrono::steady_clock::now();
    connecting_ = true;
    std::string why;
    sockaddr_in remote{};
    SRTSOCKET s = SRT_INVALID_SOCK;
    if (!Resolve(c.host, c.port, remote)) {
      why = "the host name '" + c.host + "' is not known";
    } else {
      s = srt_create_socket();
      why = Prepare(s, settings_);
    }
    {
      std::lock_guard lock(mutex_);
      if (stop_) {
        if (s != SRT_INVALID_SOCK) srt_close(s);
        return;
      }
      trying_ = s;
    }
    int result = SRT_ERROR;
    if (why.empty()) {
      sockaddr_in local{};
      Resolve("", c.port, local);
      result = c.mode == SrtMode::kRendezvous
                   ? srt_rendezvous(s, reinterpret_cast<const sockaddr*>(&local), sizeof local,
                                    reinterpret_cast<const sockaddr*>(&remote), sizeof remote)
                   : srt_connect(s, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
      const int reason = result == SRT_ERROR ? srt_getrejectreason(s) : SRT_REJ_UNKNOWN;
      // No answer at all is the listener not being there yet: no refusal.
      if (result == SRT_ERROR && reason != SRT_REJ_TIMEOUT && reason != SRT_REJ_UNKNOWN &&
          reason != SRT_REJ_CLOSE)
        why = std::string("the peer refused the link: ") + srt_rejectreason_str(reason);
    }
    {
      std::lock_guard lock(mutex_);
      trying_ = SRT_INVALID_SOCK;
      refused_ = why;
    }
    if (result != SRT_ERROR) {
      Admit(s);
      connecting_ = false;
      while (Wait(kWatchPeriod)) {
        DropBroken();
        std::lock_guard lock(mutex_);
        if (peers_.empty()) break;
      }
      std::lock_guard lock(mutex_);
      if (stop_) return;
      continue;  // the link broke: at once again, as the first try
    }
    if (s != SRT_INVALID_SOCK) srt_close(s);
    if (!Wait(kRetryPeriod - (std::chrono::steady_clock::now() - began))) return;
  }
}

// A listener takes every caller up to maxconn; the ones that leave are closed.
void SrtOutput::Serve() {
  const int epoll = srt_epoll_create();
  int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
  srt_epoll_add_usock(epoll, listener_, &events);
  const auto period = std::chrono::duration_cast<std::chrono::milliseconds>(kWatchPeriod).count();
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    SRT_EPOLL_EVENT ready[1];
    if (srt_epoll_uwait(epoll, ready, 1, period) > 0) {
      sockaddr_storage from{};
      int from_bytes = sizeof from;
      const SRTSOCKET s = srt_accept(listener_, reinterpret_cast<sockaddr*>(&from), &from_bytes);
      if (s != SRT_INVALID_SOCK) {
        bool full = false;
        {
          std::lock_guard lock(mutex_);
          full = static_cast<int>(peers_.size()) >= settings_.cell.maxconn;
        }
        if (full) srt_close(s);
        else Admit(s);
      }
    }
    DropBroken();
  }
  srt_epoll_release(epoll);
}

t_srt_sent SrtOutput::Send(const std::uint8_t* message, std::size_t bytes) {
  t_srt_sent sent;
  std::lock_guard lock(mutex_);
  for (SRTSOCKET s : peers_) {
    if (srt_sendmsg2(s, reinterpret_cast<const char*>(message), static_cast<int>(bytes), nullptr) !=
        SRT_ERROR) {
      ++sent.taken;
    } else if (srt_getlasterror(nullptr) == SRT_EASYNCSND) {
      ++sent.full;
    }  // else a broken link, which its watcher closes
  }
  if (sent.full > 0) full_.fetch_add(static_cast<std::uint64_t>(sent.full), std::memory_order_relaxed);
  return sent;
}

t_srt_stats SrtOutput::Stats() {
  t_srt_stats stats;
  std::lock_guard lock(mutex_);
  stats.connecting = connecting_.load();
  stats.refused = stats.connecting ? refused_ : std::string();
  stats.callers = static_cast<std::int32_t>(peers_.size());
  stats.retransmitted = gone_.retransmitted;
  stats.dropped = gone_.dropped + full_.load(std::memory_order_relaxed);
  for (SRTSOCKET s : peers_) {
    SRT_TRACEBSTATS perf{};
    if (srt_bstats(s, &perf, 0) == SRT_ERROR) continue;
    stats.rtt_ms = std::max(stats.rtt_ms, perf.msRTT);
    stats.retransmitted += static_cast<std::uint64_t>(std::max(perf.pktRetransTotal, 0));
    stats.dropped += static_cast<std::uint64_t>(std::max(perf.pktSndDropTotal, 0));
    stats.send_buffer_ms = std::max(stats.send_buffer_ms, static_cast<double>(perf.msSndBuf));
  }
  return stats;
}

bool Srt_Available() { return true; }

std::shared_ptr<SrtOutput> SrtOutput_Open(const t_srt_settings& settings, std::string& refused) {
  StartLibrary();
  auto output = std::make_shared<SrtOutput>(settings);
  if (settings.cell.mode == SrtMode::kListener) {
    refused = output->Listen();
    if (!refused.empty()) return nullptr;
  }
  output->Begin();
  return output;
}

void SrtOutput_SetRate(SrtOutput& output, double payload_bytes_per_second) {
  output.SetRate(payload_bytes_per_second);
}

t_srt_sent SrtOutput_Send(SrtOutput& output, const std::uint8_t* message, std::size_t bytes) {
  return output.Send(message, bytes);
}

t_srt_stats SrtOutput_Stats(SrtOutput& output) { return output.Stats(); }
