// A reader-writer lock that grants holds in arrival order: readers share, a writer is alone, and
// once a writer waits, readers that arrive after it wait behind it. Blocking: on the io threads,
// hold it only around work that cannot wait on anything else (a map lookup, not a file).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vl {

class FairRwLock {
 public:
  void lock_shared() {
    std::unique_lock lock(mu_);
    const uint64_t ticket = next_ticket_++;
    // A reader may join the readers in front of it, but never pass a writer.
    cv_.wait(lock, [&] { return ticket == serving_ && !writer_; });
    ++readers_;
    ++serving_;
    cv_.notify_all();
  }
  void unlock_shared() {
    std::lock_guard lock(mu_);
    if (--readers_ == 0) cv_.notify_all();
  }
  void lock() {
    std::unique_lock lock(mu_);
    const uint64_t ticket = next_ticket_++;
    cv_.wait(lock, [&] { return ticket == serving_ && !writer_ && readers_ == 0; });
    writer_ = true;
    ++serving_;
  }
  void unlock() {
    std::lock_guard lock(mu_);
    writer_ = false;
    cv_.notify_all();
  }

  // Callers waiting for a hold now; for tests.
  unsigned waiting() {
    std::lock_guard lock(mu_);
    return static_cast<unsigned>(next_ticket_ - serving_);
  }

  class ReadGuard {
   public:
    explicit ReadGuard(FairRwLock& l) : l_(l) { l_.lock_shared(); }
    ~ReadGuard() { l_.unlock_shared(); }
    ReadGuard(const ReadGuard&) = delete;
    ReadGuard& operator=(const ReadGuard&) = delete;

   private:
    FairRwLock& l_;
  };
  class WriteGuard {
   public:
    explicit WriteGuard(FairRwLock& l) : l_(l) { l_.lock(); }
    ~WriteGuard() { l_.unlock(); }
    WriteGuard(const WriteGuard&) = delete;
    WriteGuard& operator=(const WriteGuard&) = delete;

   private:
    FairRwLock& l_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;  // handed to each arrival
  uint64_t serving_ = 0;      // the ticket that may take its hold next
  unsigned readers_ = 0;
  bool writer_ = false;
};

}  // namespace vl
