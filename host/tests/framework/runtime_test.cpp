#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "framework/core/app_handle.h"
#include "framework/core/runtime.h"

namespace vl {
namespace {

using namespace std::chrono_literals;

// A job that throws ends neither the process nor the pool.
TEST(Runtime, ThrowingJobLeavesThePoolWorking) {
  Runtime rt;
  std::promise<void> thrown;
  ASSERT_TRUE(rt.spawn_blocking([&] {
    thrown.set_value();
    throw std::runtime_error("job failed");
  }));
  ASSERT_EQ(thrown.get_future().wait_for(5s), std::future_status::ready);
  std::promise<int> next;
  ASSERT_TRUE(rt.spawn_blocking([&] { next.set_value(7); }));
  auto f = next.get_future();
  ASSERT_EQ(f.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
}

// A handler on the io_context that throws ends neither the process nor its thread.
TEST(Runtime, ThrowingIoHandlerLeavesTheIoThreadsWorking) {
  Runtime rt(1);
  boost::asio::post(rt.io(), [] { throw std::runtime_error("handler failed"); });
  std::promise<void> next;
  boost::asio::post(rt.io(), [&] { next.set_value(); });
  EXPECT_EQ(next.get_future().wait_for(5s), std::future_status::ready);
}

// A sink that fails to deliver an event does not fail the sender.
TEST(AppHandle, FailingEventSinkIsIgnored) {
  struct ThrowingSink : EventSink {
    void emit(const std::string&, const std::string&) override {
      throw std::runtime_error("window gone");
    }
  };
  AppHandle app(nullptr, std::make_shared<ThrowingSink>(), AppHandle::Options{});
  EXPECT_NO_THROW(app.emit("queue-updated", "null"));
}

// After shutdown a job is refused rather than silently lost, so a caller can still answer.
TEST(Runtime, RefusesJobsAfterShutdown) {
  Runtime rt;
  rt.shutdown();
  bool ran = false;
  EXPECT_FALSE(rt.spawn_blocking([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

// A burst of blocking jobs gets a worker each; once idle, the workers end rather than stay.
TEST(Runtime, WorkersOfABurstRetireWhenIdle) {
  Runtime rt(1, 50ms);
  constexpr unsigned kBurst = 24;
  std::mutex mu;
  std::condition_variable cv;
  unsigned entered = 0;
  bool open = false;
  for (unsigned i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(rt.spawn_blocking([&] {
      std::unique_lock lock(mu);
      ++entered;
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return open; });
    }));
  }
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered == kBurst; }));
    EXPECT_EQ(rt.blocking_workers(), kBurst);
    open = true;
  }
  cv.notify_all();
  for (auto until = std::chrono::steady_clock::now() + 10s;
       rt.blocking_workers() > 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(rt.blocking_workers(), 0u);

  // The pool still takes work after every worker has gone.
  std::promise<void> ran;
  ASSERT_TRUE(rt.spawn_blocking([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace vl
