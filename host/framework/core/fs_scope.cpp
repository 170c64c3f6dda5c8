#include "framework/core/fs_scope.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/scoped_fd.h"
#include "base/system.h"

namespace vl {

namespace fs = std::filesystem;

std::optional<fs::path> resolve_path(const fs::path& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return std::nullopt;
  // One pass resolves links only up to the first missing part and then drops ".." by text, so a
  // missing part followed by ".." can bring a link back into the path ("dl/none/../link/f" gives
  // "dl/link/f"). Resolve again until nothing changes; each pass resolves at least one more link.
  fs::path current = std::move(abs);
  for (int pass = 0; pass < 40; ++pass) {
    fs::path next = fs::weakly_canonical(current, ec);
    if (ec) return std::nullopt;  // a link loop, a name too long: nothing to vouch for
    if (next == current) return next;
    current = std::move(next);
  }
  return std::nullopt;
}

namespace {

// True when `inner` is `outer` or lies below it, comparing whole components (a trailing
// separator of `outer` adds an empty last component, which is skipped).
bool is_within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o) {
    if (o->empty()) continue;
    if (i == inner.end() || *i != *o) return false;
    ++i;
  }
  return true;
}

Error forbidden(std::string_view path) { return Error("forbidden path: " + std::string(path)); }

}  // namespace

void FsScope::set_dir_provider(DirProvider provider) {
  std::lock_guard lock(mu_);
  provider_ = std::move(provider);
}

void FsScope::admit(const fs::path& path) {
  auto resolved = resolve_path(path);
  if (!resolved) return;
  std::lock_guard lock(mu_);
  admitted_.insert(std::move(*resolved));
}

Result<fs::path> FsScope::check(std::string_view path) const {
  if (path.empty() || path.find('\0') != std::string_view::npos) return forbidden(path);
  auto found = resolve_path(fs::path(std::string(path)));
  if (!found) return forbidden(path);
  fs::path resolved = std::move(*found);
  DirProvider provider;
  {
    std::lock_guard lock(mu_);
    if (admitted_.count(resolved)) return resolved;
    provider = provider_;
  }
  // The settings are read outside the lock: a slow disk must not hold up other checks.
  if (provider) {
    if (auto dir = provider(); dir && !dir->empty()) {
      auto root = resolve_path(*dir);
      if (root && is_within(resolved, *root)) return resolved;
    }
  }
  return forbidden(path);
}

std::shared_ptr<FsScope> fs_scope(const AppHandle& app) {
  if (auto s = app.state<FsScope>()) return s;
  app.manage(std::make_shared<FsScope>());
  return app.state<FsScope>();
}

void admit_to_fs_scope(const AppHandle& app, const fs::path& path) { fs_scope(app)->admit(path); }

namespace scoped_fs {

Result<OpenFile> open_file(const FsScope& scope, std::string_view path) {
  VL_TRY_ASSIGN(fs::path resolved, scope.check(path));
  // The checked, resolved path is opened with no link followed at its last step, and without
  // waiting: a named pipe would otherwise hold the open until some writer came.
  ScopedFD fd(::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd)
    return Error("failed to open file at path: " + std::string(path) + ": " +
                 Error::from_errno(errno).message());
  struct stat st {};
  std::string refusal;
  if (::fstat(fd.get(), &st) != 0) {
    refusal = Error::from_errno(errno).message();
  } else if (S_ISDIR(st.st_mode)) {
    refusal = Error::from_errno(EISDIR).message();
  } else if (!S_ISREG(st.st_mode)) {
    refusal = "not a regular file";  // a pipe, socket or device: nothing to read whole
  }
  if (!refusal.empty()) {
    return Error("failed to read file at path: " + std::string(path) + ": " + refusal);
  }
  return OpenFile(std::move(fd), st, std::string(path));
}

Error OpenFile::read_error(std::string_view why) const {
  return Error("failed to read file at path: " + path_ + ": " + std::string(why));
}

bool OpenFile::unchanged() const {
  struct stat now {};
  if (::fstat(fd_.get(), &now) != 0) return false;
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  // A rename over the file or its removal drops its last link and sets its change time.
  return now.st_size == at_open_.st_size && now.st_nlink == at_open_.st_nlink &&
         same(now.st_mtim, at_open_.st_mtim) && same(now.st_ctim, at_open_.st_ctim);
}

namespace {

// Reads into out[got, out.size()) at file offset `from` + got until full or at the end;
// answers the count read or the system's error.
Result<std::size_t> pread_into(int fd, std::string& out, std::size_t got, std::uint64_t from) {
  while (got < out.size()) {
    ssize_t n = ::pread(fd, out.data() + got, out.size() - got, static_cast<off_t>(from + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

Result<std::string> OpenFile::read_all() const {
  // Read from where the open left the descriptor (ranges use pread and move nothing), to the end:
  // the file may have grown since.
  auto all = sys::read_all(fd_.get(), static_cast<std::size_t>(size()));
  if (!all) return read_error(all.error().message());
  return std::move(*all);
}

Result<std::string> OpenFile::read_range(std::uint64_t offset, std::size_t length) const {
  constexpr std::string_view kChanged = "the file changed while it was read";
  if (!unchanged()) return read_error(kChanged);
  std::string out(length, '\0');
  auto got = pread_into(fd_.get(), out, 0, offset);
  if (!got) return read_error(got.error().message());
  // Checked again after the read: a write during it must not pass either.
  if (*got < length || !unchanged()) return read_error(kChanged);
  return out;
}

Result<std::string> read_file(const FsScope& scope, std::string_view path) {
  VL_TRY_ASSIGN(OpenFile file, open_file(scope, path));
  return file.read_all();
}

Result<bool> exists(const FsScope& scope, std::string_view path) {
  VL_TRY_ASSIGN(fs::path resolved, scope.check(path));
  std::error_code ec;
  return fs::exists(resolved, ec);
}

Result<std::vector<DirEntry>> read_dir(const FsScope& scope, std::string_view path) {
  VL_TRY_ASSIGN(fs::path resolved, scope.check(path));
  std::error_code ec;
  fs::directory_iterator it(resolved, ec);
  if (ec)
    return Error("failed to read directory at path: " + std::string(path) + ": " + ec.message());
  std::vector<DirEntry> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    DirEntry e;
    e.name = it->path().filename().string();
    std::error_code e1;
    e.is_symlink = it->is_symlink(e1);
    e.is_directory = it->is_directory(e1);
    e.is_file = it->is_regular_file(e1);
    out.push_back(std::move(e));
  }
  if (ec)
    return Error("failed to read directory at path: " + std::string(path) + ": " + ec.message());
  return out;
}

Result<void> mkdir(const FsScope& scope, std::string_view path, bool recursive) {
  VL_TRY_ASSIGN(fs::path resolved, scope.check(path));
  std::error_code ec;
  if (recursive) {
    fs::create_directories(resolved, ec);
  } else if (!fs::create_directory(resolved, ec) && !ec) {
    ec = std::make_error_code(std::errc::file_exists);
  }
  if (ec)
    return Error("failed to create directory at path: " + std::string(path) + ": " + ec.message());
  return ok();
}

}  // namespace scoped_fs

}  // namespace vl
