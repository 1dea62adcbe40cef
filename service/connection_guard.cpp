#include "service/connection_guard.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <condition_variable>

#include "platform/system.h"

namespace {

using Clock = std::chrono::steady_clock;

// The bytes the kernel received on `fd` so far: the library reads them at
// once, so this is how a request's first byte shows from outside it.
std::uint64_t BytesReceived(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_bytes_received;
}

}  // namespace

void RefusalLog::Refused(const std::string& address, const std::string& why) {
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(mutex_);
    // Addresses quiet for a minute are forgotten, so the map stays as small
    // as the number of addresses refused within one.
    std::erase_if(last_, [now](const auto& entry) {
      return now - entry.second >= std::chrono::minutes(1);
    });
    if (!last_.emplace(address, now).second) return;
  }
  if (log_) log_("Control API: refused " + address + ": " + why);
}

ConnectionDeadlines::ConnectionDeadlines(RefusalLog& refusals)
    : refusals_(refusals), thread_([this](std::stop_token stop) { Watch(stop); }) {}

ConnectionDeadlines::~ConnectionDeadlines() {
  thread_.request_stop();
}

std::string ConnectionDeadlines::Admit(const std::string& address) {
  std::lock_guard lock(mutex_);
  int open = 0, from_address = 0;
  Tracked* oldest = nullptr;
  int oldest_fd = -1;
  for (auto& [fd, c] : open_) {
    if (c.closing) continue;
    ++open;
    from_address += c.address == address;
    // Idle: answered, or new, and nothing of a next request here yet.
    const bool idle = !c.answering && BytesReceived(fd) == c.bytes_seen;
    if (idle && (!oldest || c.idle_since < oldest->idle_since)) {
      oldest = &c;
      oldest_fd = fd;
    }
  }
  if (from_address >= kMaxConnectionsPerAddress)
    return "more than " + std::to_string(kMaxConnectionsPerAddress) + " connections from it";
  if (open < kMaxConnections) return {};
  if (!oldest) return "more than " + std::to_string(kMaxConnections) + " connections at once";
  // The one refused is an idle connection, which may come back.
  Close(oldest_fd, *oldest, "its idle connection was closed for a new one");
  return {};
}

void ConnectionDeadlines::Opened(int fd, std::string address) {
  std::lock_guard lock(mutex_);
  Tracked tracked;
  tracked.address = std::move(address);
  tracked.receiving = true;
  tracked.since = tracked.idle_since = Clock::now();
  open_[fd] = std::move(tracked);
}

void ConnectionDeadlines::Answering(int fd) {
  std::lock_guard lock(mutex_);
  if (const auto it = open_.find(fd); it != open_.end()) it->second.answering = true;
}

void ConnectionDeadlines::Answered(int fd) {
  const std::uint64_t bytes = BytesReceived(fd);
  std::lock_guard lock(mutex_);
  if (const auto it = open_.find(fd); it != open_.end()) {
    it->second.bytes_seen = bytes;
    it->second.answering = false;
    it->second.receiving = false;
    it->second.idle_since = Clock::now();
  }
}

void ConnectionDeadlines::Closed(int fd) {
  std::lock_guard lock(mutex_);
  open_.erase(fd);
}

// Under the lock, so that a socket is shut down only while the library still
// holds it open: its descriptor cannot have been reused by another. The
// library sees the end of the connection and lets it go.
void ConnectionDeadlines::Close(int fd, Tracked& c, const std::string& why) {
  ::shutdown(fd, SHUT_RDWR);
  c.closing = true;
  refusals_.Refused(c.address, why);
}

void ConnectionDeadlines::Watch(std::stop_token stop) {
  Thread_SetBackground();
  std::mutex sleep;
  std::condition_variable_any woken;
  std::unique_lock lock(sleep);
  for (;;) {
    woken.wait_for(lock, stop, std::chrono::milliseconds(200), [] { return false; });
    if (stop.stop_requested()) return;
    Look(Clock::now());
  }
}

void ConnectionDeadlines::Look(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  for (auto& [fd, c] : open_) {
    if (c.answering || c.closing) continue;
    if (!c.receiving) {
      if (BytesReceived(fd) == c.bytes_seen) continue;
      c.receiving = true;
      c.since = now;
    } else if (now - c.since > kReceiveTime) {
      Close(fd, c, "a request took longer than " + std::to_string(kReceiveTime.count()) +
                       " s to arrive");
    }
  }
}
