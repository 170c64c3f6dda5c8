#include "framework/core/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <chrono>

namespace vl {

namespace {
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
constexpr auto kIdleRetire = std::chrono::seconds(30);
}  // namespace

Runtime::Runtime(unsigned io_threads)
    : work_guard_(new WorkGuard(io_.get_executor()),
                  [](void* p) { delete static_cast<WorkGuard*>(p); }) {
  if (io_threads == 0) io_threads = 1;
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn_blocking(std::function<void()> job) {
  std::unique_lock lock(mu_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  if (idle_ > 0) {
    cv_.notify_one();
    return;
  }
  ++live_;
  std::thread([this] { worker_loop(); }).detach();
}

void Runtime::worker_loop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty() && !stopping_) {
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleRetire, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      if (!woke) break;
    }
    if (stopping_ || jobs_.empty()) break;
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
  if (--live_ == 0) all_done_.notify_all();
}

void Runtime::shutdown() {
  {
    std::unique_lock lock(mu_);
    if (stopping_ && io_threads_.empty()) return;
    stopping_ = true;
    jobs_.clear();
    cv_.notify_all();
  }
  work_guard_.reset();
  io_.stop();
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
  io_threads_.clear();
  std::unique_lock lock(mu_);
  // Jobs that are running finish on their own; wait a bounded time for them.
  all_done_.wait_for(lock, std::chrono::seconds(5), [this] { return live_ == 0; });
}

}  // namespace vl
