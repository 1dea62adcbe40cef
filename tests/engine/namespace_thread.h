#pragma once
// A thread in a network namespace of its own, for tests that need hosts and
// interfaces of their own: nothing they send leaves the namespace, and the
// kernel removes it with its last thread, whatever happens to the test.
// Linux only; making one needs CAP_SYS_ADMIN.

#ifdef __linux__

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

// A thread in a network namespace of its own; whatever it is given runs
// there, and so do the threads and programs it starts.
class NamespaceThread {
 public:
  NamespaceThread() {
    std::promise<bool> made;
    std::future<bool> ready = made.get_future();
    thread_ = std::thread([this, &made] {
      const bool ok = ::unshare(CLONE_NEWNET) == 0;
      tid_ = static_cast<int>(::syscall(SYS_gettid));
      made.set_value(ok);
      if (!ok) return;
      std::unique_lock lock(mutex_);
      for (;;) {
        wake_.wait(lock, [&] { return !work_.empty(); });
        std::function<bool()> job = std::move(work_.front());
        work_.pop_front();
        if (!job) return;
        lock.unlock();
        job();
        lock.lock();
      }
    });
    ok_ = ready.get();
  }
  ~NamespaceThread() {
    if (ok_) Post(nullptr);
    thread_.join();
  }
  bool ok() const { return ok_; }
  int tid() const { return tid_; }

  /// Runs `fn` in the namespace and waits for it.
  void Run(const std::function<void()>& fn) {
    std::promise<void> done;
    Post([&] {
      fn();
      done.set_value();
      return true;
    });
    done.get_future().wait();
  }
  /// A shell command in the namespace; true when it succeeded.
  bool Shell(const std::string& command) {
    bool ok = false;
    Run([&] { ok = std::system((command + " >/dev/null 2>&1").c_str()) == 0; });
    return ok;
  }

 private:
  void Post(std::function<bool()> job) {
    std::lock_guard lock(mutex_);
    work_.push_back(std::move(job));
    wake_.notify_all();
  }

  std::thread thread_;
  bool ok_ = false;
  int tid_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<bool()>> work_;
};

#endif  // __linux__
