// The registry lock: a waiting writer is not starved by later readers.
#include "tests/video_server/server_env.h"

namespace vl::server_test {
namespace {

TEST(FairRwLock, WaitingWriterHoldsBackLaterReaders) {
  FairRwLock lock;
  std::vector<std::string> order;
  std::mutex order_mu;
  auto note = [&](std::string s) {
    std::lock_guard g(order_mu);
    order.push_back(std::move(s));
  };
  // Held on the test thread until both other threads are queued, so neither can finish early and
  // the order of release is what gets tested.
  lock.lock_shared();  // an early reader holds it
  std::thread writer([&] {
    FairRwLock::WriteGuard g(lock);
    note("writer");
  });
  // The reader may start only once the writer is queued, or it could join the early reader and
  // finish first. Polling gives up after about 5 s (1000 x 5 ms).
  for (int i = 0; i < 1000 && lock.waiting() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::thread reader([&] {
    FairRwLock::ReadGuard g(lock);
    note("late reader");
  });
  for (int i = 0; i < 1000 && lock.waiting() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  {
    std::lock_guard g(order_mu);
    EXPECT_TRUE(order.empty()) << "nobody may pass the reader that holds the lock";
  }
  lock.unlock_shared();
  writer.join();
  reader.join();
  EXPECT_EQ(order, (std::vector<std::string>{"writer", "late reader"}));
}

}  // namespace
}  // namespace vl::server_test
