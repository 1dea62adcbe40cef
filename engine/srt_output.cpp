#include "engine/srt_output.h"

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

#include "engine/host_lookup.h"
#include "platform/net.h"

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

sockaddr_in Ipv4(std::uint32_t address, std::int32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = address;
  return a;
}

// Every local address, or the host as a dotted address: nothing to look up.
bool LiteralHost(const std::string& host, std::int32_t port, sockaddr_in& address) {
  std::uint32_t ip = htonl(INADDR_ANY);
  if (!host.empty() && !Net_ParseIpv4(host, &ip)) return false;
  address = Ipv4(ip, port);
  return true;
}

struct t_peer_totals {
  std::uint64_t retransmitted = 0;
  std::uint64_t dropped = 0;
};

t_peer_totals Counts(const SRT_TRACEBSTATS& perf) {
  return {static_cast<std::uint64_t>(std::max(perf.pktRetransTotal, 0)),
          static_cast<std::uint64_t>(std::max(perf.pktSndDropTotal, 0))};
}

t_peer_totals Larger(const t_peer_totals& a, const t_peer_totals& b) {
  return {std::max(a.retransmitted, b.retransmitted), std::max(a.dropped, b.dropped)};
}

// A link, with its counts as libsrt last gave them: a broken link's are
// refused, and those are what it adds to the totals when it goes.
struct t_peer {
  SRTSOCKET socket = SRT_INVALID_SOCK;
  t_peer_totals last;
};

}  // namespace

class SrtOutput {
 public:
  explicit SrtOutput(const t_srt_settings& settings) : settings_(settings) {}
  ~SrtOutput();
  SrtOutput(const SrtOutput&) = delete;
  SrtOutput& operator=(const SrtOutput&) = delete;

  std::string Open();
  void SetRate(double payload_bytes_per_second);
  t_srt_sent Send(const std::uint8_t* message, std::size_t bytes);
  t_srt_stats Stats();
  void Stop();
  std::string Reopen();

 private:
  HostLookup::Answer Lookup(const std::string& host, std::int32_t port, sockaddr_in& address);
  std::string Listen(const sockaddr_in& local);
  SRTSOCKET ListenWhenKnown();
  void Call();
  void Serve();
  void Admit(SRTSOCKET s);
  void DropBroken();
  bool Wait(std::chrono::steady_clock::duration d);
  void ApplyRate(SRTSOCKET s);

  const t_srt_settings settings_;
  SRTSOCKET listener_ = SRT_INVALID_SOCK;
  std::thread thread_;
  std::mutex mutex_;  // guards what follows
  std::condition_variable wake_;
  bool stop_ = false;
  SRTSOCKET trying_ = SRT_INVALID_SOCK;  ///< a caller's socket while it connects
  std::shared_ptr<HostLookup> lookup_;   ///< while a host name is looked up
  std::vector<t_peer> peers_;
  std::int64_t maxbw_ = 0;  ///< 0 until the stream's rate is known
  t_peer_totals gone_;      ///< of the peers that have left
  t_peer_totals shown_;     ///< the totals last given: they never go back
  std::string refused_;
  std::atomic<bool> connecting_{false};
  std::atomic<std::uint64_t> full_{0};  ///< messages a full send buffer lost
};

// Ends the waits of the output's thread at once: a connect in progress at
// its close, the listener's wait for callers at the listener's close; a name
// lookup is left to end on its own.
void SrtOutput::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
    if (trying_ != SRT_INVALID_SOCK) srt_close(trying_);
    if (lookup_) lookup_->Abandon();
    if (listener_ != SRT_INVALID_SOCK) srt_close(listener_);
    listener_ = SRT_INVALID_SOCK;
  }
  wake_.notify_all();
}

// After a Stop: its thread ends, and the output listens or calls again with
// the links it kept.
std::string SrtOutput::Reopen() {
  if (thread_.joinable()) thread_.join();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  return Open();
}

SrtOutput::~SrtOutput() {
  Stop();
  if (thread_.joinable()) thread_.join();
  for (const t_peer& p : peers_) srt_close(p.socket);
}

bool SrtOutput::Wait(std::chrono::steady_clock::duration d) {
  std::unique_lock lock(mutex_);
  return !wake_.wait_for(lock, d, [this] { return stop_; });
}

// HOST:PORT for IPv4; a host name is looked up on a thread of its own that
// the output's end does not wait for.
HostLookup::Answer SrtOutput::Lookup(const std::string& host, std::int32_t port,
                                     sockaddr_in& address) {
  if (LiteralHost(host, port, address)) return HostLookup::Answer::kFound;
  auto lookup = HostLookup::Begin(settings_.resolve, host);
  {
    std::lock_guard lock(mutex_);
    if (stop_) return HostLookup::Answer::kAbandoned;
    lookup_ = lookup;
  }
  std::uint32_t ip = 0;
  const HostLookup::Answer answer = lookup->Wait(&ip);
  {
    std::lock_guard lock(mutex_);
    lookup_.reset();
    if (stop_) return HostLookup::Answer::kAbandoned;
  }
  address = Ipv4(ip, port);
  return answer;
}

std::string SrtOutput::Listen(const sockaddr_in& local) {
  const t_srt_cell& c = settings_.cell;
  const SRTSOCKET s = srt_create_socket();
  if (s == SRT_INVALID_SOCK) return LastError("no SRT socket");
  std::string why = Prepare(s, settings_);
  const std::string where = "listening on " + (c.host.empty() ? std::string("port") : c.host + " port") +
                            " " + std::to_string(c.port);
  if (why.empty() &&
      (srt_bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) == SRT_ERROR ||
       srt_listen(s, c.maxconn) == SRT_ERROR))
    why = LastError(where);
  std::lock_guard lock(mutex_);
  if (why.empty() && !stop_) {
    listener_ = s;
    return {};
  }
  srt_close(s);
  return why;
}

// A listener on every local address or a dotted one listens now; one on a
// named address once the name is known, on the output's thread.
std::string SrtOutput::Open() {
  const t_srt_cell& c = settings_.cell;
  sockaddr_in local{};
  if (c.mode == SrtMode::kListener && LiteralHost(c.host, c.port, local)) {
    if (auto why = Listen(local); !why.empty()) return why;
  }
  connecting_ = listener_ == SRT_INVALID_SOCK;
  thread_ = std::thread([this] { settings_.cell.mode == SrtMode::kListener ? Serve() : Call(); });
  return {};
}

void SrtOutput::ApplyRate(SRTSOCKET s) {
  if (maxbw_ > 0) Set(s, SRTO_MAXBW, maxbw_);
}

void SrtOutput::SetRate(double payload_bytes_per_second) {
  const t_srt_cell& c = settings_.cell;
  const double wire = payload_bytes_per_second * (kMessageBytes + kHeaderBytes) / kMessageBytes;
  std::lock_guard lock(mutex_);
  maxbw_ = c.maxbw > 0 ? c.maxbw : static_cast<std::int64_t>(wire * (100 + c.oheadbw) / 100);
  for (const t_peer& p : peers_) ApplyRate(p.socket);
}

void SrtOutput::Admit(SRTSOCKET s) {
  Set(s, SRTO_SNDSYN, false);
  std::lock_guard lock(mutex_);
  ApplyRate(s);
  peers_.push_back({s, {}});
}

// A leaving peer's counts join those of the peers gone in the same step as
// it leaves the list, so that no reading of the totals misses them; libsrt
// refuses a broken link's counts, so its last good ones are what it adds.
void SrtOutput::DropBroken() {
  std::vector<t_peer> broken;
  {
    std::lock_guard lock(mutex_);
    broken = peers_;
  }
  std::erase_if(broken, [](t_peer& p) {
    if (srt_getsockstate(p.socket) < SRTS_BROKEN) return true;
    SRT_TRACEBSTATS perf{};
    if (srt_bstats(p.socket, &perf, 0) != SRT_ERROR) p.last = Larger(p.last, Counts(perf));
    return false;
  });
  if (broken.empty()) return;
  {
    std::lock_guard lock(mutex_);
    for (const t_peer& b : broken) {
      const auto at = std::find_if(peers_.begin(), peers_.end(),
                                   [&](const t_peer& p) { return p.socket == b.socket; });
      if (at == peers_.end()) continue;
      const t_peer_totals last = Larger(b.last, at->last);
      gone_.retransmitted += last.retransmitted;
      gone_.dropped += last.dropped;
      peers_.erase(at);
    }
  }
  for (const t_peer& b : broken) srt_close(b.socket);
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
    const HostLookup::Answer found = Lookup(c.host, c.port, remote);
    if (found == HostLookup::Answer::kAbandoned) return;
    if (found != HostLookup::Answer::kFound) {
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
      const sockaddr_in local = Ipv4(htonl(INADDR_ANY), c.port);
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

// A listener on a named address: once the name is known it listens, and
// until then it tries again every second. Its socket, or none when the output
// ends first.
SRTSOCKET SrtOutput::ListenWhenKnown() {
  const t_srt_cell& c = settings_.cell;
  while (true) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) return SRT_INVALID_SOCK;
      if (listener_ != SRT_INVALID_SOCK) break;
    }
    const auto began = std::chrono::steady_clock::now();
    sockaddr_in local{};
    const HostLookup::Answer found = Lookup(c.host, c.port, local);
    if (found == HostLookup::Answer::kAbandoned) return SRT_INVALID_SOCK;
    std::string why = found == HostLookup::Answer::kFound
                          ? Listen(local)
                          : "the local address '" + c.host + "' is not known";
    {
      std::lock_guard lock(mutex_);
      refused_ = why;
    }
    if (why.empty()) continue;
    if (!Wait(kRetryPeriod - (std::chrono::steady_clock::now() - began))) return SRT_INVALID_SOCK;
  }
  connecting_ = false;
  std::lock_guard lock(mutex_);
  return listener_;
}

// A listener takes every caller up to maxconn; the ones that leave are closed.
void SrtOutput::Serve() {
  const SRTSOCKET listener = ListenWhenKnown();
  if (listener == SRT_INVALID_SOCK) return;
  const int epoll = srt_epoll_create();
  int events = SRT_EPOLL_IN | SRT_EPOLL_ERR;
  srt_epoll_add_usock(epoll, listener, &events);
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
      const SRTSOCKET s = srt_accept(listener, reinterpret_cast<sockaddr*>(&from), &from_bytes);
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
  for (const t_peer& p : peers_) {
    if (srt_sendmsg2(p.socket, reinterpret_cast<const char*>(message), static_cast<int>(bytes),
                     nullptr) != SRT_ERROR) {
      ++sent.taken;
    } else if (srt_getlasterror(nullptr) == SRT_EASYNCSND) {
      ++sent.full;
    }  // else a broken link, which its watcher closes
  }
  if (sent.full > 0) full_.fetch_add(static_cast<std::uint64_t>(sent.full), std::memory_order_relaxed);
  return sent;
}

// What is needed is copied under the lock and libsrt is asked outside it:
// the sender takes the lock for every message.
t_srt_stats SrtOutput::Stats() {
  t_srt_stats stats;
  std::vector<t_peer> peers;
  t_peer_totals totals;
  {
    std::lock_guard lock(mutex_);
    stats.connecting = connecting_.load();
    stats.refused = stats.connecting ? refused_ : std::string();
    stats.callers = static_cast<std::int32_t>(peers_.size());
    totals = gone_;
    peers = peers_;
  }
  for (t_peer& p : peers) {
    SRT_TRACEBSTATS perf{};
    if (srt_bstats(p.socket, &perf, 0) != SRT_ERROR) {
      p.last = Larger(p.last, Counts(perf));
      stats.rtt_ms = std::max(stats.rtt_ms, perf.msRTT);
      stats.send_buffer_ms = std::max(stats.send_buffer_ms, static_cast<double>(perf.msSndBuf));
    }
    totals.retransmitted += p.last.retransmitted;
    totals.dropped += p.last.dropped;
  }
  std::lock_guard lock(mutex_);
  for (t_peer& kept : peers_) {
    for (const t_peer& p : peers)
      if (p.socket == kept.socket) kept.last = Larger(kept.last, p.last);
  }
  // A link that leaves between the copy and its question may have given a
  // count its leaving did not see: the totals shown never go back.
  shown_ = Larger(shown_, totals);
  stats.retransmitted = shown_.retransmitted;
  stats.dropped = shown_.dropped + full_.load(std::memory_order_relaxed);
  return stats;
}

bool Srt_Available() { return true; }

std::shared_ptr<SrtOutput> SrtOutput_Open(const t_srt_settings& settings, std::string& refused) {
  StartLibrary();
  auto output = std::make_shared<SrtOutput>(settings);
  refused = output->Open();
  if (!refused.empty()) return nullptr;
  return output;
}

void SrtOutput_SetRate(SrtOutput& output, double payload_bytes_per_second) {
  output.SetRate(payload_bytes_per_second);
}

t_srt_sent SrtOutput_Send(SrtOutput& output, const std::uint8_t* message, std::size_t bytes) {
  return output.Send(message, bytes);
}

t_srt_stats SrtOutput_Stats(SrtOutput& output) { return output.Stats(); }

void SrtOutput_Stop(SrtOutput& output) { output.Stop(); }

std::string SrtOutput_Reopen(SrtOutput& output) { return output.Reopen(); }
