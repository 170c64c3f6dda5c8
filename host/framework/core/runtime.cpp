#include "framework/core/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>

namespace vl {

namespace {
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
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
  std::chrono::milliseconds idle_retire{0};
};

namespace {

// The pool the current thread works for, so that shutdown from inside a job does not wait for
// that job itself.
thread_local const void* current_pool = nullptr;

}  // namespace

Runtime::Runtime(unsigned io_threads, std::chrono::milliseconds idle_retire)
    : work_guard_(new WorkGuard(io_.get_executor()),
                  [](void* p) { delete static_cast<WorkGuard*>(p); }),
      pool_(std::make_shared<Pool>()) {
  pool_->idle_retire = idle_retire;
  if (io_threads == 0) io_threads = 1;
  for (unsigned i = 0; i < io_threads; ++i) {
    io_threads_.emplace_back([this] {
      // An exception out of one handler leaves run(); the thread goes back to serve the rest
      // rather than end the process.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
        }
      }
    });
  }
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
  try {
    std::thread(&Runtime::worker_loop, pool_).detach();
  } catch (const std::system_error&) {
    // The system refuses another thread. The job stays queued for the next worker that is
    // free; only when none is alive would it wait forever, and then it is refused.
    lock.lock();
    --pool_->live;
    pool_->all_done.notify_all();
    if (pool_->live > 0) return true;
    // A worker leaves only with an empty queue, so what is queued now belongs to callers that
    // are failing like this one; each takes one job back. (Shutdown may have taken them all.)
    if (pool_->jobs.empty()) return false;
    std::function<void()> refused = std::move(pool_->jobs.back());
    pool_->jobs.pop_back();
    lock.unlock();
    return false;
  }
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
      bool woke = pool->cv.wait_for(lock, pool->idle_retire,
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
