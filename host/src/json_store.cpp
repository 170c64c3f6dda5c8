#include "src/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <unordered_map>

#include "base/system.h"
#include "base/utf8.h"
#include "framework/core/app_handle.h"
#include "platform/atomic_file.h"

namespace vl {
namespace {

std::string lock_key(const std::filesystem::path& path) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(path, ec);
  if (ec) return path.lexically_normal().string();
  auto canon = std::filesystem::weakly_canonical(abs, ec);
  if (ec) return abs.lexically_normal().string();
  return canon.lexically_normal().string();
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
  platform::remove_stale_temporaries(dir, name);
  return dir / name;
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
  if (!utf8::is_valid(text))
    return platform::write_file_atomically(path_, utf8::to_valid_lossy(text));
  return platform::write_file_atomically(path_, text);
}

}  // namespace vl
