#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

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

// After shutdown a job is refused rather than silently lost, so a caller can still answer.
TEST(Runtime, RefusesJobsAfterShutdown) {
  Runtime rt;
  rt.shutdown();
  bool ran = false;
  EXPECT_FALSE(rt.spawn_blocking([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vl
