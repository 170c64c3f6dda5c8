// File steps shared by the tool installs: verified bytes, executables put in place whole, and
// private temporary folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace vl::platform {

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

// The hash listed for `name` in a checksum file of lines "<hex>  <name>" (or "<hex> *<name>"),
// lower-cased; nullopt when the name is not listed.
std::optional<std::string> find_checksum(std::string_view checksum_file, std::string_view name);

// Puts `bytes` at `dest` with `mode` through write_file_atomically, so that `dest` is never
// part-written and a running program at `dest` is not disturbed.
Result<void> install_file(const std::filesystem::path& dest, std::string_view bytes,
                          unsigned mode = 0755);
// The same with the contents of the regular file `source`.
Result<void> install_copy(const std::filesystem::path& dest, const std::filesystem::path& source,
                          unsigned mode = 0755);

// Moves `from` to `to` within one file system, never over anything at `to`: 0, or the errno
// value (EEXIST when `to` is taken). Where the file system refuses RENAME_NOREPLACE (network
// shares, many FUSE file systems), a hard link and an unlink of `from` do the move; where links
// are refused too, an exclusive create of `to` claims the name before a rename over it.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Tests play a file system that refuses the flag or links: a non-zero value is reported by that
// step instead of the call. Process-wide; zeros restore the real calls.
struct NoReplaceRefusals {
  int rename_flag = 0;  // renameat2 with RENAME_NOREPLACE
  int link = 0;
};
void set_no_replace_refusals_for_tests(NoReplaceRefusals refusals);

// A folder made with mkdtemp (mode 0700) under `parent`; removed with its contents when the
// object goes.
class TempDir {
 public:
  static Result<TempDir> create(const std::filesystem::path& parent, std::string_view prefix);
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&&) = delete;
  TempDir(const TempDir&) = delete;
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}
  std::filesystem::path path_;
};

}  // namespace vl::platform
