// The engine-wide state, the stop and the release of the jobs.

#include "engine/stream.h"

#include "platform/system.h"

namespace {

// Analysis callbacks routed to the engine's host and running counter.
class EngineAnalysisHost final : public AnalysisHost {
 public:
  explicit EngineAnalysisHost(StreamEngine& engine) : engine_(engine) {}
  double NowSeconds() override { return MonotonicSeconds(); }
  void SetStatusText(int row, const std::string& text) override {
    engine_.host.SetStatusCell(row, text);
  }
  bool StopRequested() override {
    std::lock_guard lock(engine_.stream_lock);
    return engine_.running < 0;
  }
  void ShowTableError(const std::string& title, const std::string& message, TableCell first,
                      TableCell second) override {
    engine_.host.ShowTableError(title, message, first, second);
  }
  void FreeRessources() override { Stream_FreeRessources(engine_); }

 private:
  StreamEngine& engine_;
};

}  // namespace

StreamEngine::StreamEngine(StreamHost& host_, std::uint16_t status_port_, int thread_budget_)
    : host(host_),
      thread_budget(thread_budget_ > 0 ? thread_budget_ : 2 * GetProcessorCount()),
      status_port(status_port_) {
  Net_Startup();
  status_socket = Net_OpenUdp();
  socket_closer = std::jthread([this](std::stop_token stop) {
    SocketCloserThread(stop, socket_queue);
  });
}

StreamEngine::~StreamEngine() {
  Stream_Stop(*this);
  if (start_thread.joinable()) start_thread.join();
  Stream_FreeRessources(*this);
  socket_closer.request_stop();
  socket_closer.join();
  if (status_socket != kInvalidSocket) Net_Close(status_socket);
}

void Stream_Stop(StreamEngine& engine) {
  {
    std::unique_lock lock(engine.stream_lock);
    if (engine.running == 0 && !engine.start_active) return;
    if (engine.running > 0) {
      engine.running = -engine.running;
    } else if (engine.running == 0) {
      engine.stop_pending = true;  // seen by the start before it counts itself
    }
    engine.counter_changed.wait(lock,
                                [&] { return engine.running == 0 && !engine.start_active; });
    engine.stop_pending = false;
  }
  if (engine.start_thread.joinable()) engine.start_thread.join();
  {
    std::lock_guard threads_guard(engine.threads_lock);
    for (std::thread& t : engine.senders) t.join();
    engine.senders.clear();
  }
  Stream_FreeRessources(engine);
  engine.host.ReleaseStatusStore();
}

int Stream_Allocate(StreamEngine& engine, int rows) {
  engine.jobs.reset(new (std::nothrow) t_stream_job[static_cast<std::size_t>(rows)]);
  engine.job_count = engine.jobs ? rows : 0;
  return engine.jobs ? 1 : 0;
}

void Stream_FreeRessources(StreamEngine& engine) {
  if (!engine.jobs) return;
  for (int i = engine.job_count - 1; i >= 0; --i) {
    t_stream_job& job = engine.jobs[i];
    MemHandler_Free(&job.cache);
    Stream_FreePidInfos(job);
  }
  engine.jobs.reset();
  engine.job_count = 0;
}

int Stream_AnalyseTimings(StreamEngine& engine, t_stream_job& job) {
  EngineAnalysisHost host(engine);
  return Stream_AnalyseTimings(job, job.cache->View(), host);
}
