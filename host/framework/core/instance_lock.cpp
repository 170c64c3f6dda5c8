#include "framework/core/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/system.h"

namespace vl {

Result<std::optional<InstanceLock>> InstanceLock::try_acquire(const std::filesystem::path& file) {
  // Opened close-on-exec: a child (the web processes, yt-dlp) must not keep the lock after we end.
  auto fd = sys::open(file.c_str(), O_RDWR | O_CREAT | O_NOCTTY, 0644);
  if (!fd) return std::move(fd).error().context("cannot open " + file.string());
  // flock belongs to this open file: a second open, even in this process, is refused too.
  while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return std::optional<InstanceLock>();
    return Error::from_errno(errno).context("cannot lock " + file.string());
  }
  return std::optional<InstanceLock>(InstanceLock(std::move(*fd)));
}

}  // namespace vl
