// Each system call wrapped once: retried on EINTR, failures as Error::from_errno.
//
// Calls that stay raw elsewhere, and why:
// - stat/lstat as a test of presence or kind: a failure only means "not there", and no error
//   text is reported;
// - clean-up whose failure is ignored (unlink of a temporary file, close after a failed step);
// - calls whose particular errno picks the next step: renameat2, link and the exclusive open of
//   the no-replace rename (platform/files), unlink where ENOENT counts as done, opendir/readdir
//   (errno 0 ends the listing), flock (EWOULDBLOCK is "another instance");
// - child processes (platform/process: pipe2, poll, pipe reads, waitid/waitpid, kill), which
//   handle EAGAIN and EINTR in their own loops;
// - non-blocking opens and reads that handle EAGAIN and short reads in place (the fs plugin's
//   reads, the video server's files and its sendfile on the event loop);
// - realpath and mkdtemp, which fill the caller's buffer.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/scoped_fd.h"

namespace vl::sys {

// open(2); O_CLOEXEC is always added.
Result<ScopedFD> open(const char* path, int flags, mode_t mode = 0);
// read(2) once: the bytes read, 0 at end of file.
Result<std::size_t> read(int fd, void* buf, std::size_t size);
// Every byte of the file from the current position to its end.
Result<std::string> read_all(int fd, std::size_t size_hint = 0);
// Every byte of `bytes`, across short writes (a write of 0 bytes is EIO).
Result<void> write_all(int fd, std::string_view bytes);
// The same through `write`, a call shaped like write(2) (tests put a failing one in its place).
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;
Result<void> write_all(int fd, std::string_view bytes, const WriteCall& write);
Result<void> fsync(int fd);
Result<void> fchmod(int fd, mode_t mode);
Result<void> rename(const char* from, const char* to);
Result<void> unlink(const char* path);
Result<struct stat> stat(const char* path);
Result<struct stat> lstat(const char* path);
Result<struct stat> fstat(int fd);
// The soft limit on open descriptors (RLIMIT_NOFILE); UINT64_MAX when there is none.
Result<std::uint64_t> open_file_limit();
// Raises the soft limit on open descriptors to the hard limit, which a desktop session often
// sets far above it; the soft limit now in force.
Result<std::uint64_t> raise_open_file_limit();
// Closes and reports the error that close(2) gives (a deferred write failure, for example).
Result<void> close(ScopedFD fd);

}  // namespace vl::sys
