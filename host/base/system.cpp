/*
 * Turns the -1 and errno convention of POSIX calls into Result values. Opening, reading and
 * writing loop until the call is no longer interrupted; the remaining wrappers make one attempt.
 * Whole-file reading is built on the single read, and whole-buffer writing on a replaceable write
 * call. An opened descriptor leaves as a ScopedFD and can be handed back to close when the caller
 * needs to see the closing error.
 */
#include "base/system.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace vl::sys {

Result<ScopedFD> open(const char* path, int flags, mode_t mode) {
  for (;;) {
    // Setting O_CLOEXEC in the open itself leaves no gap in which another thread could start a
    // program that inherits the descriptor.
    int fd = ::open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) return ScopedFD(fd);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Result<std::size_t> read(int fd, void* buf, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

// A short read does not mean the end, so only a read of 0 bytes stops the loop. The hint just
// reserves memory, and bytes gathered before a failure are dropped with it.
Result<std::string> read_all(int fd, std::size_t size_hint) {
  std::string out;
  out.reserve(size_hint);
  char buf[65536];
  for (;;) {
    VL_TRY_ASSIGN(std::size_t n, read(fd, buf, sizeof buf));
    if (n == 0) return out;
    out.append(buf, n);
  }
}

Result<void> write_all(int fd, std::string_view bytes) { return write_all(fd, bytes, ::write); }

Result<void> write_all(int fd, std::string_view bytes, const WriteCall& write) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    // A count of 0 would leave `bytes` as it was and repeat the same call forever.
    if (n == 0) return Error::from_errno(EIO);
    // If 4 of 10 bytes are taken, the next call gets the remaining 6. On an error, the part
    // already written stays written and its length is not reported.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok();
}

namespace {
std::uint64_t limit_value(rlim_t v) { return v == RLIM_INFINITY ? UINT64_MAX : v; }
}  // namespace

Result<std::uint64_t> open_file_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return Error::from_errno(errno);
  return limit_value(r.rlim_cur);
}

Result<std::uint64_t> raise_open_file_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) != 0) return Error::from_errno(errno);
  // When the soft limit already equals the hard one there is nothing to set, and the current value
  // is returned.
  if (r.rlim_cur != r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &r) != 0) return Error::from_errno(errno);
  }
  return limit_value(r.rlim_cur);
}

Result<void> fsync(int fd) {
  if (::fsync(fd) != 0) return Error::from_errno(errno);
  return ok();
}

Result<void> fchmod(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0) return Error::from_errno(errno);
  return ok();
}

Result<void> rename(const char* from, const char* to) {
  if (::rename(from, to) != 0) return Error::from_errno(errno);
  return ok();
}

Result<void> unlink(const char* path) {
  if (::unlink(path) != 0) return Error::from_errno(errno);
  return ok();
}

Result<struct stat> stat(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return Error::from_errno(errno);
  return st;
}

Result<struct stat> lstat(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0) return Error::from_errno(errno);
  return st;
}

Result<struct stat> fstat(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Error::from_errno(errno);
  return st;
}

// Takes ownership by value. Releasing before the close keeps the destructor of `fd` from closing
// the same number again, when it may already belong to another file.
Result<void> close(ScopedFD fd) {
  // POSIX leaves the descriptor's state unspecified after EINTR; Linux has closed it. Never retry.
  if (::close(fd.release()) != 0 && errno != EINTR) return Error::from_errno(errno);
  return ok();
}

}  // namespace vl::sys
