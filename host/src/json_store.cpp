#include "src/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <unordered_map>

#include "base/strings.h"
#include "base/system.h"
#include "base/utf8.h"
#include "framework/core/app_handle.h"

namespace vl {
namespace {

Error os_error(int err) { return Error::from_errno(err); }

std::mutex& hook_mutex() {
  static std::mutex mu;
  return mu;
}
WriteFn& hook_slot() {
  static WriteFn hook;
  return hook;
}

std::string lock_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path.lexically_normal().string();
  auto canon = std::filesystem::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal().string();
  return canon.lexically_normal().string();
}

// Writes all of `text`, retrying short writes and interrupts.
int write_all(int fd, std::string_view text, const WriteFn& hook) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = hook ? hook(fd, p, left) : ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::string temp_prefix(std::string_view file_name) {
  return "." + std::string(file_name) + ".tmp-";
}

// A temporary file of `replace` (".<file>.tmp-<pid>-<n>") left by another process; `file_name`,
// when not empty, limits it to that file's temporaries.
bool is_stale_temporary(std::string_view name, std::string_view file_name) {
  constexpr std::string_view kTag = ".tmp-";
  std::size_t tag = name.rfind(kTag);
  if (!name.starts_with('.') || tag == std::string_view::npos || tag < 2) return false;
  if (!file_name.empty() && name.substr(1, tag - 1) != file_name) return false;
  std::string_view rest = name.substr(tag + kTag.size());
  std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view pid = rest.substr(0, dash);
  return all_digits(pid) && all_digits(rest.substr(dash + 1)) && pid != std::to_string(::getpid());
}

}  // namespace

Result<std::filesystem::path> app_data_file(const AppHandle& app, std::string_view name) {
  VL_TRY_ASSIGN(auto dir, app.app_data_dir());
  // Only a path without metadata is created; whatever else stands there is left to fail later.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return Error(ec.message());
  }
  remove_stale_temporaries(dir, name);
  return dir / name;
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

std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& path) {
  static std::mutex registry_mu;
  // Entries live for the whole process: the set of store files is small and fixed, apart from
  // the video cache whose files are one per followed channel or playlist.
  static std::unordered_map<std::string, std::shared_ptr<std::mutex>> registry;
  std::string key = lock_key(path);
  std::lock_guard guard(registry_mu);
  auto& slot = registry[key];
  if (!slot) slot = std::make_shared<std::mutex>();
  return slot;
}

void set_write_hook_for_tests(WriteFn hook) {
  std::lock_guard guard(hook_mutex());
  hook_slot() = std::move(hook);
}

JsonFile::JsonFile(std::filesystem::path path) : path_(std::move(path)), mutex_(file_lock(path_)) {}

Result<std::optional<std::string>> JsonFile::read() const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return std::optional<std::string>();
  VL_TRY_ASSIGN(ScopedFD fd, sys::open(path_.c_str(), O_RDONLY));
  VL_TRY_ASSIGN(std::string text, sys::read_all(fd.get(), S_ISREG(st.st_mode) && st.st_size > 0
                                                              ? static_cast<std::size_t>(st.st_size)
                                                              : 0));
  if (!utf8::is_valid(text)) return Error("stream did not contain valid UTF-8");
  return std::optional<std::string>(std::move(text));
}

Result<void> JsonFile::replace(std::string_view text) const {
  static std::atomic<unsigned long> counter{0};
  std::string cleaned;
  if (!utf8::is_valid(text)) {
    cleaned = utf8::to_valid_lossy(text);
    text = cleaned;
  }
  WriteFn hook;
  {
    std::lock_guard guard(hook_mutex());
    hook = hook_slot();
  }
  std::filesystem::path dir = path_.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmp_name = temp_prefix(path_.filename().string()) + std::to_string(::getpid()) + "-" +
                         std::to_string(counter.fetch_add(1));
  std::filesystem::path tmp = dir / tmp_name;

  VL_TRY_ASSIGN(ScopedFD fd, sys::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644));
  auto fail = [&](int err) -> Result<void> {
    fd.reset();
    ::unlink(tmp.c_str());
    return os_error(err);
  };
  // Keep the permissions of the file being replaced.
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode))
    ::fchmod(fd.get(), st.st_mode & 07777);

  if (int err = write_all(fd.get(), text, hook)) return fail(err);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (auto closed = sys::close(std::move(fd)); !closed) {
    ::unlink(tmp.c_str());
    return closed;
  }
  // The data is on disk before the rename, so after a crash the name holds either the old or the
  // new text, never a torn one. The folder is not synced: the queue is rewritten for every
  // progress line, and losing the very last change to a power cut is the lesser cost.
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return fail(errno);
  return ok();
}

}  // namespace vl
