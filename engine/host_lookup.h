#pragma once
// A host name looked up on a thread of its own. The system's lookup cannot be
// interrupted and may wait for a name server that never answers; whoever
// asked may give up at any time and go on, and the lookup then ends on its
// own, its answer dropped. No change and no stop waits for a name server.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

/// Turns a host name (or dotted text) into an IPv4 address, network byte
/// order; false when it is not known. May block (tests make it hang).
using t_host_resolver = std::function<bool(const std::string& host, std::uint32_t* address)>;

class HostLookup {
 public:
  enum class Answer { kWaiting, kFound, kNotKnown, kAbandoned };

  /// Looks `host` up with `resolve` on a thread of its own (here, when no
  /// thread can be had).
  static std::shared_ptr<HostLookup> Begin(const t_host_resolver& resolve, const std::string& host);

  /// Waits until the answer comes or the lookup is abandoned.
  Answer Wait(std::uint32_t* address);
  /// Ends every Wait now, with kAbandoned; the answer, when it comes, is dropped.
  void Abandon();

 private:
  void Answered(bool found, std::uint32_t address);

  std::mutex mutex_;
  std::condition_variable done_;
  Answer answer_ = Answer::kWaiting;
  std::uint32_t address_ = 0;
};
