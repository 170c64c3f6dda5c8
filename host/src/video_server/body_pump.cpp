#include "src/video_server/body_pump.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <csignal>
#include <ctime>

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cerrno>

namespace vl {

namespace {

// At most this many bytes go out in one turn on the strand before other connections get theirs.
constexpr uint64_t kBytesPerTurn = 8 << 20;
// The most one sendfile call is asked for (the kernel's own limit is just under 2 GiB).
constexpr uint64_t kMaxSendfile = 1u << 30;

// sendfile has no MSG_NOSIGNAL: a peer that is gone would raise SIGPIPE and end the process.
// The signal is held back on the event loop's threads instead, and taken off again after EPIPE,
// so that only the error remains.
void hold_back_sigpipe() {
  static thread_local const bool held = [] {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    return pthread_sigmask(SIG_BLOCK, &pipe, nullptr) == 0;
  }();
  (void)held;
}

void drop_pending_sigpipe() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  const timespec now{0, 0};
  while (::sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
  }
}

}  // namespace

void BodyPump::start(std::shared_ptr<void> owner, std::string head, ScopedFD file, uint64_t offset,
                     uint64_t length, Done done) {
  owner_ = std::move(owner);
  head_ = std::move(head);
  head_sent_ = 0;
  file_ = std::move(file);
  offset_ = offset;
  left_ = length;
  done_ = std::move(done);
  active_ = true;
  last_progress_ = Clock::now();
  step();
}

void BodyPump::step() {
  const int sock = socket_.native_handle();
  hold_back_sigpipe();
  while (head_sent_ < head_.size()) {
    // MSG_MORE: the head waits for the first body bytes and leaves in the same segment.
    const ssize_t n = ::send(sock, head_.data() + head_sent_, head_.size() - head_sent_,
                             MSG_NOSIGNAL | (left_ > 0 ? MSG_MORE : 0));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_writable();
      return finish(false);
    }
    head_sent_ += static_cast<size_t>(n);
    last_progress_ = Clock::now();
  }
  uint64_t turn = 0;
  while (left_ > 0) {
    if (turn >= kBytesPerTurn) {
      // Let the other connections on this event loop have a turn.
      boost::asio::post(socket_.get_executor(), [this, keep = owner_.lock()] {
        if (active_) step();
      });
      return;
    }
    auto off = static_cast<off_t>(offset_);
    const ssize_t n = ::sendfile(sock, file_.get(), &off, std::min(left_, kMaxSendfile));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return wait_writable();
      if (errno == EPIPE) drop_pending_sigpipe();
      return finish(false);
    }
    // The file is shorter than announced: end the response early.
    if (n == 0) return finish(false);
    offset_ += static_cast<uint64_t>(n);
    left_ -= static_cast<uint64_t>(n);
    turn += static_cast<uint64_t>(n);
    last_progress_ = Clock::now();
  }
  finish(true);
}

void BodyPump::wait_writable() {
  socket_.async_wait(boost::asio::ip::tcp::socket::wait_write,
                     [this, keep = owner_.lock()](const boost::system::error_code& ec) {
                       if (!active_) return;
                       if (ec) return finish(false);
                       step();
                     });
}

void BodyPump::finish(bool ok) {
  active_ = false;
  file_.reset();
  head_.clear();
  head_.shrink_to_fit();
  Done done = std::move(done_);
  done_ = nullptr;
  // The handler that called this holds the owner (and this pump) alive through `done`.
  owner_.reset();
  if (done) done(ok);
}

}  // namespace vl
