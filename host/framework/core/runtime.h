// The asynchronous runtime: an io_context for timers and sockets, and an elastic pool for
// blocking work (child processes, file access, HTTP requests, command bodies).
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace vl {

class Runtime {
 public:
  // `idle_retire`: how long a blocking worker waits for a new job before its thread ends, so
  // that a burst of calls leaves no lasting crowd of threads behind.
  explicit Runtime(unsigned io_threads = 2,
                   std::chrono::milliseconds idle_retire = std::chrono::seconds(30));
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Timers, sockets and other asynchronous work run here. An exception that escapes a handler
  // is dropped.
  boost::asio::io_context& io() { return io_; }

  // Runs `job` on a worker thread. A job never waits for another one to finish: it goes to an
  // idle worker that nobody else has claimed, or a new worker is started for it. Idle workers
  // are reused and retire after a while. An exception that escapes `job` is dropped. Returns
  // false, dropping the job, once shutdown has begun, or when no thread can be started for it
  // and no worker is alive to take it later.
  bool spawn_blocking(std::function<void()> job);

  // Stops the io_context and joins its threads; jobs not yet started are dropped, and jobs that
  // are running are waited for a bounded time. Safe to call from a job or an io thread.
  void shutdown();

  // Workers alive now (running or idle); for tests and diagnostics.
  unsigned blocking_workers() const;

 private:
  struct Pool;
  static void worker_loop(std::shared_ptr<Pool> pool);

  boost::asio::io_context io_;
  std::unique_ptr<void, void (*)(void*)> work_guard_;
  std::vector<std::thread> io_threads_;
  // Shared with the detached workers, so that a worker still finishing its job after shutdown
  // never touches a destroyed runtime.
  std::shared_ptr<Pool> pool_;
};

}  // namespace vl
