#pragma once
// What the control API allows a client, whoever reaches its port: the sizes
// of a request, the time to send it, the connections at once, and how often
// a refusal is logged. Kept apart from the HTTP library, which enforces what
// it can; the times the library cannot measure are enforced here on the
// connections' sockets.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>

inline constexpr std::size_t kMaxRequestLineBytes = 8 * 1024;
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;  ///< one header line
inline constexpr std::size_t kMaxHeaders = 100;
inline constexpr std::size_t kMaxHeadersBytes = 32 * 1024;  ///< every header line together
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
/// What the library holds for one connection, idle or not, as it clears its
/// pool after each request: room for the largest request line and headers
/// allowed, and the answer's head.
inline constexpr std::size_t kConnectionMemoryBytes = 64 * 1024;
/// A request's time, from its first byte; a connection's first request's,
/// from its opening.
inline constexpr std::chrono::seconds kReceiveTime{10};
inline constexpr std::chrono::seconds kIdleTime{30};  ///< between requests
inline constexpr int kMaxConnections = 256;
inline constexpr int kMaxConnectionsPerAddress = 32;

/// Logs refusals, at most one line per client address a minute.
class RefusalLog {
 public:
  explicit RefusalLog(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  /// "Control API: refused ADDRESS: WHY", unless ADDRESS had a line this minute.
  void Refused(const std::string& address, const std::string& why);

 private:
  std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> last_;
};

/// Closes connections that take longer than kReceiveTime to send a request,
/// counted from its first byte (the first request's from the opening); the
/// time it then takes to answer does not count. A thread of its own looks
/// every fifth of a second. Sockets are known by their descriptors, which
/// stay open between Opened and Closed.
class ConnectionDeadlines {
 public:
  explicit ConnectionDeadlines(RefusalLog& refusals);
  ~ConnectionDeadlines();
  ConnectionDeadlines(const ConnectionDeadlines&) = delete;
  ConnectionDeadlines& operator=(const ConnectionDeadlines&) = delete;

  /// Whether a connection from `address` may open: empty if so, else why
  /// not. At kMaxConnections the connection idle the longest is closed to
  /// make room; only when none is idle is the new one refused.
  std::string Admit(const std::string& address);
  /// A connection from `address`, idle until its first byte.
  void Opened(int fd, std::string address);
  /// Its request is in: being answered, whatever that takes.
  void Answering(int fd);
  /// Answered: idle until the next request's first byte.
  void Answered(int fd);
  void Closed(int fd);

 private:
  struct Tracked {
    std::string address;
    std::uint64_t bytes_seen = 0;  ///< received when it last went idle
    bool answering = false;
    bool receiving = false;  ///< a request's first byte came at `since`
    bool closing = false;    ///< shut down here; the library has yet to see it
    std::chrono::steady_clock::time_point since;
    std::chrono::steady_clock::time_point idle_since;  ///< opened or last answered
  };
  void Close(int fd, Tracked& c, const std::string& why);
  void Watch(std::stop_token stop);
  void Look(std::chrono::steady_clock::time_point now);

  RefusalLog& refusals_;
  std::mutex mutex_;
  std::map<int, Tracked> open_;
  std::jthread thread_;
};
