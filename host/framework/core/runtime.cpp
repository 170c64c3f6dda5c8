#include "framework/core/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace vl {

namespace {
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
constexpr auto kIdleRetire = std::chrono::seconds(30);
constexpr auto kShutdownWait = std::chrono::seconds(5);
}  // namespace

struct Runtime::Pool {
  std::mutex mu;
  std::condition_variable cv;
  std::condition_variable all_done;
  std::deque<std::function<void()>> jobs;
  unsigned idle = 0;  // workers waiting for a job and not yet woken for one
  unsigned live = 0;
  bool stopping = false;
};

namespace {

// The pool the current thread works for, so that shutdown from inside a job does not wait for
// that job itself.
thread_local const void* current_pool = nullptr;

}  // namespace

Runtime::Runtime(unsigned io_threads)
    : work_guard_(new WorkGuard(io_.get_executor()),
                  [](void* p) { delete static_cast<WorkGuard*>(p); }),
      pool_(std::make_shared<Pool>()) {
  if (io_threads == 0) io_threads = 1;
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

bool Runtime::spawn_blocking(std::function<void()> job) {
  std::unique_lock lock(pool_->mu);
  if (pool_->stopping) return false;
  pool_->jobs.push_back(std::move(job));
  // Every queued job needs a worker of its own: an idle worker already woken for an earlier
  // job must not be counted twice, or this job would wait behind that one.
  if (pool_->jobs.size() <= pool_->idle) {
    pool_->cv.notify_one();
    return true;
  }
  ++pool_->live;
  lock.unlock();
  std::thread(&Runtime::worker_loop, pool_).detach();
  return true;
}

unsigned Runtime::blocking_workers() const {
  std::lock_guard lock(pool_->mu);
  return pool_->live;
}

void Runtime::worker_loop(std::shared_ptr<Pool> pool) {
  current_pool = pool.get();
  std::unique_lock lock(pool->mu);
  for (;;) {
    if (pool->jobs.empty() && !pool->stopping) {
      ++pool->idle;
      bool woke = pool->cv.wait_for(lock, kIdleRetire,
                                    [&] { return !pool->jobs.empty() || pool->stopping; });
      --pool->idle;
      if (!woke) break;
    }
    if (pool->stopping || pool->jobs.empty()) break;
    auto job = std::move(pool->jobs.front());
    pool->jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (...) {
      // A job reports its own failures; an escaped exception must not end the process.
    }
    job = nullptr;
    lock.lock();
  }
  --pool->live;
  pool->all_done.notify_all();
}

void Runtime::shutdown() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(pool_->mu);
    if (pool_->stopping && io_threads_.empty()) return;
    pool_->stopping = true;
    dropped.swap(pool_->jobs);
    pool_->cv.notify_all();
  }
  dropped.clear();
  work_guard_.reset();
  io_.stop();
  for (auto& t : io_threads_) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id())
      t.detach();
    else
      t.join();
  }
  io_threads_.clear();
  std::unique_lock lock(pool_->mu);
  unsigned self = current_pool == pool_.get() ? 1 : 0;
  pool_->all_done.wait_for(lock, kShutdownWait, [&] { return pool_->live <= self; });
}

}  // namespace vl
