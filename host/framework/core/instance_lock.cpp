#include "framework/core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace vl {

namespace {

Error errno_error(const std::string& what, int err) {
  return Error(what + ": " + std::strerror(err));
}

}  // namespace

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const std::filesystem::path& file) {
  // Close-on-exec: a child (the web processes, yt-dlp) must not keep the lock after we end.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return errno_error("cannot open " + file.string(), errno);
  // flock belongs to this open file: a second open, even in this process, is refused too.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EINTR) continue;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::optional<InstanceLock>();
    return errno_error("cannot lock " + file.string(), err);
  }
  return std::optional<InstanceLock>(InstanceLock(fd));
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace vl
