#include "base/log.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

namespace vl::log {
namespace {

// What a stream's queue holds at most while its writer waits on the stream. One line always
// fits into an empty queue, however long it is.
constexpr size_t kQueueLimit = 1 << 20;

// Writes every byte, waiting on the stream as long as it takes: this runs on the stream's own
// thread. A stream that is gone (a closed pipe, a full disk) loses the bytes.
void write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The stream came to us non-blocking.
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, -1);
    } else {
      return;
    }
  }
}

// The queue of one stream and the thread that empties it.
class StreamWriter {
 public:
  explicit StreamWriter(int fd) : fd_(fd) {}

  void put(std::string_view line) {
    std::unique_lock lock(mu_);
    if (!started_) start();
    if (!thread_) {
      // No thread could be had: write here, as a plain stream would.
      lock.unlock();
      write_fully(fd_, std::string(line) + '\n');
      return;
    }
    // Once one line is dropped, so is every line up to the next batch: the note of the count
    // then stands exactly where lines are missing.
    if (dropped_ > 0 || (!queued_.empty() && queued_.size() + line.size() + 1 > kQueueLimit)) {
      ++dropped_;
      return;
    }
    queued_.append(line);
    queued_ += '\n';
    wake_.notify_one();
  }

  bool flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return idle_.wait_for(lock, limit, [this] { return queued_.empty() && !writing_; });
  }

 private:
  void start() {
    started_ = true;
    try {
      std::thread([this] { run(); }).detach();
      thread_ = true;
    } catch (const std::system_error&) {
    }
  }

  void run() {
    // A reader that has gone away costs the lines, not the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    std::string batch;
    for (;;) {
      {
        std::unique_lock lock(mu_);
        writing_ = false;
        idle_.notify_all();
        wake_.wait(lock, [this] { return !queued_.empty(); });
        batch.clear();
        batch.swap(queued_);
        // Lines are dropped only while the queue is full, so every one dropped since the last
        // batch came after all of this one.
        if (dropped_ > 0) {
          batch += "(" + std::to_string(dropped_) +
                   " log lines dropped: the output was not taking them)\n";
          dropped_ = 0;
        }
        writing_ = true;
      }
      write_fully(fd_, batch);
    }
  }

  const int fd_;
  std::mutex mu_;
  std::condition_variable wake_, idle_;
  std::string queued_;
  uint64_t dropped_ = 0;
  bool writing_ = false;
  bool started_ = false;
  bool thread_ = false;
};

// The writers live as long as the process: their threads may still be writing while it exits.
StreamWriter& err_writer() {
  static auto* w = new StreamWriter(STDERR_FILENO);
  return *w;
}
StreamWriter& out_writer() {
  static auto* w = new StreamWriter(STDOUT_FILENO);
  return *w;
}

void flush_at_exit() { flush(); }

struct Sinks {
  std::mutex mu;
  Sink err, out;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

void write(Sink Sinks::*which, StreamWriter& (*writer)(), std::string_view line) {
  {
    auto& s = sinks();
    std::lock_guard lock(s.mu);
    if (s.*which) {
      (s.*which)(line);
      return;
    }
  }
  // What is queued when the process exits still goes out, for a moment.
  static const bool at_exit = std::atexit(flush_at_exit) == 0;
  (void)at_exit;
  writer().put(line);
}

}  // namespace

void error_line(std::string_view line) { write(&Sinks::err, err_writer, line); }
void out_line(std::string_view line) { write(&Sinks::out, out_writer, line); }

bool flush(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  const bool out = out_writer().flush(limit);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  return err_writer().flush(std::max(left, std::chrono::milliseconds(0))) && out;
}

Sink set_error_sink(Sink sink) {
  std::lock_guard lock(sinks().mu);
  std::swap(sinks().err, sink);
  return sink;
}

Sink set_out_sink(Sink sink) {
  std::lock_guard lock(sinks().mu);
  std::swap(sinks().out, sink);
  return sink;
}

Capture::Capture() : state_(std::make_shared<State>()) {
  auto st = state_;
  prev_err_ = set_error_sink([st](std::string_view l) {
    std::lock_guard lock(st->mu);
    st->err.emplace_back(l);
  });
  prev_out_ = set_out_sink([st](std::string_view l) {
    std::lock_guard lock(st->mu);
    st->out.emplace_back(l);
  });
}

Capture::~Capture() {
  set_error_sink(std::move(prev_err_));
  set_out_sink(std::move(prev_out_));
}

std::vector<std::string> Capture::error_lines() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::vector<std::string> Capture::out_lines() const {
  std::lock_guard lock(state_->mu);
  return state_->out;
}

}  // namespace vl::log
