// The page's file-system read scope and the file operations that are limited to it.
//
// A path is inside the scope when, made absolute and resolved (links followed, no "." or ".."),
// it is the download directory stored in the settings at the time of the test or lies below it,
// or it is a path that the host has handed out to the page during this run (admit()).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/scoped_fd.h"
#include "framework/core/app_handle.h"

namespace vl {

class FsScope {
 public:
  // Answers the download directory stored now, or nothing (none set, or settings unreadable).
  using DirProvider = std::function<std::optional<std::filesystem::path>()>;

  FsScope() = default;
  explicit FsScope(DirProvider provider) : provider_(std::move(provider)) {}

  void set_dir_provider(DirProvider provider);

  // Adds one exact file path that was handed out to the page. Safe from any thread.
  void admit(const std::filesystem::path& path);

  // The resolved path to use when `path` is inside the scope; otherwise the error
  // "forbidden path: <path as given>".
  Result<std::filesystem::path> check(std::string_view path) const;

 private:
  mutable std::mutex mu_;
  DirProvider provider_;
  std::set<std::filesystem::path> admitted_;  // resolved forms
};

// The scope of this application, created on first use and kept as application state.
std::shared_ptr<FsScope> fs_scope(const AppHandle& app);
// Admits a path handed out to the page (get_download_path, get_mp3_path) to the read scope.
void admit_to_fs_scope(const AppHandle& app, const std::filesystem::path& path);

// Made absolute (against the working folder) and resolved: every link followed, "." and ".."
// dropped, so that the result names what the system would open. Nothing when it cannot be
// resolved (a link loop, a name too long).
std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path);

// The file-system plugin's operations, each checked against the scope first.
namespace scoped_fs {

struct DirEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

// A regular file opened inside the scope. A large one reaches the page a range at a time, so a
// range must come from the file as it was at the open: once it was written, truncated, replaced
// or removed since, a range is refused instead of pieced together from two versions.
class OpenFile {
 public:
  std::uint64_t size() const { return static_cast<std::uint64_t>(at_open_.st_size); }
  // Everything there is now, to the end (the file may have grown since the open).
  Result<std::string> read_all() const;
  // `length` bytes at `offset`, both within the size at the open.
  Result<std::string> read_range(std::uint64_t offset, std::size_t length) const;

 private:
  friend Result<OpenFile> open_file(const FsScope& scope, std::string_view path);
  OpenFile(ScopedFD fd, const struct stat& st, std::string path)
      : fd_(std::move(fd)), at_open_(st), path_(std::move(path)) {}
  bool unchanged() const;
  Error read_error(std::string_view why) const;

  ScopedFD fd_;
  struct stat at_open_;
  std::string path_;  // as the page gave it
};

Result<OpenFile> open_file(const FsScope& scope, std::string_view path);
Result<std::string> read_file(const FsScope& scope, std::string_view path);
Result<bool> exists(const FsScope& scope, std::string_view path);
Result<std::vector<DirEntry>> read_dir(const FsScope& scope, std::string_view path);
Result<void> mkdir(const FsScope& scope, std::string_view path, bool recursive);

}  // namespace scoped_fs

}  // namespace vl
