/*
 * Replaces a file by following its links to the real target, filling a temporary in the target's
 * own folder and renaming that over the target, since a rename cannot cross file systems. The
 * bytes are flushed before the rename and the folder after it, so that the name moves to data
 * already on disk. Temporary names carry the process id, which lets the cleanup tell another
 * process's leftovers from a write still running here. A mutex guards the process-wide write hook.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "base/scoped_fd.h"
#include "base/strings.h"
#include "base/system.h"

namespace vl::platform {
namespace {

constexpr std::string_view kTag = ".tmp-";
constexpr int kMaxLinks = 40;

std::mutex& hook_mutex() {
  static std::mutex mu;
  return mu;
}
WriteFn& hook_slot() {
  static WriteFn hook;
  return hook;
}
// Returns a copy, so the lock is not held during the write and a hook changed meanwhile does not
// affect a write in progress.
WriteFn current_hook() {
  std::lock_guard guard(hook_mutex());
  return hook_slot();
}

Result<void> write_all(int fd, std::string_view bytes, const WriteFn& hook) {
  return hook ? sys::write_all(fd, bytes, hook) : sys::write_all(fd, bytes);
}

void sync_folder(const std::filesystem::path& dir) {
  // The rename is done and the new bytes are in place; a folder that cannot be flushed (some
  // file systems refuse) leaves only the last change at risk from a power cut.
  if (auto fd = sys::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY))
    (void)sys::fsync(fd->get());
}

}  // namespace

Result<ScopedFD> create_temporary(const std::filesystem::path& target, std::filesystem::path& tmp) {
  // Shared by the process's threads, so two writers of one target get different numbers.
  static std::atomic<unsigned long> counter{0};
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  std::string prefix = ".";  // built step by step: GCC 12 misreads "." + string at -O3
  prefix += target.filename().string();
  prefix += kTag;
  prefix += std::to_string(::getpid());
  prefix += '-';
  for (;;) {
    tmp = dir / (prefix + std::to_string(counter.fetch_add(1)));
    ScopedFD fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (fd) return fd;
    // A name left by an earlier process with this pid: take the next one.
    if (errno != EEXIST && errno != EINTR) return Error::from_errno(errno);
  }
}

Result<std::filesystem::path> write_target(const std::filesystem::path& path) {
  std::filesystem::path p = path;
  // Follows up to 40 links: after the 40th, the pass with hops at 40 still accepts a plain file,
  // while a 41st link ends in ELOOP.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::error_code ec;
    std::filesystem::path next = std::filesystem::read_symlink(p, ec);
    if (ec) return Error::from_errno(ec.value());
    // A relative link counts from the link's own folder: /a/b/l pointing to ../c becomes
    // /a/b/../c.
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return Error::from_errno(ELOOP);
}

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   const AtomicWriteOptions& options) {
  VL_TRY_ASSIGN(std::filesystem::path target, write_target(path));
  std::filesystem::path tmp;
  VL_TRY_ASSIGN(ScopedFD fd, create_temporary(target, tmp));
  auto written = [&]() -> Result<void> {
    if (options.mode) {
      VL_TRY(sys::fchmod(fd.get(), static_cast<mode_t>(*options.mode)));
    } else if (auto old = sys::stat(target.c_str()); old && S_ISREG(old->st_mode)) {
      // Keeps the permission, setuid, setgid and sticky bits and drops the file type; fchmod is
      // not reduced by the umask.
      VL_TRY(sys::fchmod(fd.get(), old->st_mode & 07777));
    }
    VL_TRY(write_all(fd.get(), bytes, current_hook()));
    VL_TRY(sys::fsync(fd.get()));
    if (options.written_status) {
      VL_TRY_ASSIGN(*options.written_status, sys::fstat(fd.get()));
    }
    // Closed before the rename, so that a late write error reported by close still leaves the old
    // file in place.
    VL_TRY(sys::close(std::move(fd)));
    return sys::rename(tmp.c_str(), target.c_str());
  }();
  if (!written) {
    ::unlink(tmp.c_str());
    return written;
  }
  sync_folder(target.parent_path());
  return ok();
}

bool is_stale_temporary(std::string_view name, std::string_view file_name) {
  std::size_t tag = name.rfind(kTag);
  // In ".a.tmp-12-0" the tag is at 2, the file name is "a" and the pid "12"; a tag below 2 would
  // leave no file name.
  if (!name.starts_with('.') || tag == std::string_view::npos || tag < 2) return false;
  if (!file_name.empty() && name.substr(1, tag - 1) != file_name) return false;
  std::string_view rest = name.substr(tag + kTag.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view pid = rest.substr(0, dash);
  return all_digits(pid) && all_digits(rest.substr(dash + 1)) && pid != std::to_string(::getpid());
}

void remove_stale_temporaries(const std::filesystem::path& dir, std::string_view file_name) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (is_stale_temporary(it->path().filename().string(), file_name)) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void set_write_hook_for_tests(WriteFn hook) {
  std::lock_guard guard(hook_mutex());
  hook_slot() = std::move(hook);
}

}  // namespace vl::platform
