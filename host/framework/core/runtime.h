// The asynchronous runtime: an io_context for timers and sockets, and an elastic pool for
// blocking work (child processes, file access, HTTP requests, command bodies).
#pragma once

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vl {

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Timers, sockets and other asynchronous work run here.
  boost::asio::io_context& io() { return io_; }

  // Runs `job` on a worker thread. A worker is started whenever none is idle, so a slow job
  // never holds up another one. Idle workers are reused and retire after a while.
  void spawn_blocking(std::function<void()> job);

  // Stops the io_context and joins every thread. Jobs still queued are dropped.
  void shutdown();

 private:
  void worker_loop();

  boost::asio::io_context io_;
  std::unique_ptr<void, void (*)(void*)> work_guard_;
  std::vector<std::thread> io_threads_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable all_done_;
  std::deque<std::function<void()>> jobs_;
  unsigned idle_ = 0;
  unsigned live_ = 0;
  bool stopping_ = false;
};

}  // namespace vl
