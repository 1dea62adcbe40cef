/*
 * Runs a blocking resolver on a detached thread and hands its answer to the waiters. The answer
 * leaves kWaiting once, through Answered or Abandon, whichever comes first, and then stays.
 */
#include "engine/host_lookup.h"

#include <system_error>
#include <thread>

std::shared_ptr<HostLookup> HostLookup::Begin(const t_host_resolver& resolve,
                                              const std::string& host) {
  auto lookup = std::make_shared<HostLookup>();
  // The thread keeps the lookup alive, not its asker: it may outlive both.
  const auto run = [lookup, resolve, host] {
    std::uint32_t address = 0;
    const bool found = resolve(host, &address);
    lookup->Answered(found, address);
  };
  try {
    std::thread(run).detach();
  } catch (const std::system_error&) {
    // Without a thread, Begin itself blocks until the resolver returns, and Wait then finds the
    // answer ready.
    run();
  }
  return lookup;
}

void HostLookup::Answered(bool found, std::uint32_t address) {
  std::lock_guard lock(mutex_);
  if (answer_ != Answer::kWaiting) return;
  answer_ = found ? Answer::kFound : Answer::kNotKnown;
  address_ = address;
  done_.notify_all();
}

// The address is meaningful only with kFound; after Abandon it is still 0.
HostLookup::Answer HostLookup::Wait(std::uint32_t* address) {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return answer_ != Answer::kWaiting; });
  *address = address_;
  return answer_;
}

void HostLookup::Abandon() {
  std::lock_guard lock(mutex_);
  if (answer_ == Answer::kWaiting) answer_ = Answer::kAbandoned;
  done_.notify_all();
}
