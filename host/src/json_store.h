// The file layer under every JSON store and the video cache: one lock per file shared by the whole
// process, and whole-file replacement that never leaves a torn, empty or missing file behind.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/atomic_file.h"

namespace vl {

class AppHandle;

// One store file. Cheap to copy and move; every copy, and every other JsonFile made for the same
// file in this process (however the path is spelled), shares the one lock.
class JsonFile {
 public:
  explicit JsonFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Held around every write, from the read on in a read-modify-write cycle. A plain read needs
  // no lock: replace() renames a whole file into place, so a reader sees the old or the new one.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock<std::mutex>(*mutex_); }

  // The whole file. None when its metadata cannot be read (as a rule: it does not exist). An
  // open or read failure gives the system's text; content that is not valid UTF-8 gives
  // "stream did not contain valid UTF-8".
  Result<std::optional<std::string>> read() const;

  // Replaces the file with `text` through platform::write_file_atomically (a link stays a link
  // and its target is replaced). On any failure the old file stays as it was and the error
  // carries the system's text. Invalid UTF-8 in `text` is written as U+FFFD, so one bad
  // byte in a title or path can never make a store unreadable.
  Result<void> replace(std::string_view text) const;

 private:
  std::filesystem::path path_;
  std::shared_ptr<std::mutex> mutex_;
};

// The whole file strictly read as one T (only whitespace may follow the value); a default T when
// the file does not exist.
template <class T>
Result<T> read_json(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text) return T{};
  return json::parse<T>(*text);
}

// A file holding a pretty JSON array of records keyed by their text `id`, in the order added.
// Each change is one locked read-modify-write cycle; an unreadable file is never overwritten.
template <class R>
class RecordListFile {
 public:
  explicit RecordListFile(std::filesystem::path path) : file_(std::move(path)) {}

  const std::filesystem::path& path() const { return file_.path(); }

  Result<std::vector<R>> load() const { return read_json<std::vector<R>>(file_); }
  // Appends the record unless one with the same id is stored (then nothing is written).
  Result<void> add(R record) const {
    auto guard = file_.lock();
    VL_TRY_ASSIGN(auto list, read_json<std::vector<R>>(file_));
    for (const auto& r : list)
      if (r.id == record.id) return ok();
    list.push_back(std::move(record));
    return file_.replace(json::to_string_pretty(list));
  }
  // Takes out the first record with the id; nothing is written when there is none.
  Result<void> remove_first(std::string_view id) const {
    auto guard = file_.lock();
    VL_TRY_ASSIGN(auto list, read_json<std::vector<R>>(file_));
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (it->id == id) {
        list.erase(it);
        return file_.replace(json::to_string_pretty(list));
      }
    }
    return ok();
  }

 private:
  JsonFile file_;
};

// <application-data folder>/<name>, the folder created with its parents when nothing stands at
// its path (a file there is left alone, and the store's changes then fail). Temporary files that an
// earlier process left beside that file when it died mid-write are removed.
Result<std::filesystem::path> app_data_file(const AppHandle& app, std::string_view name);

// Removes the temporary files that other processes left in a folder when they died mid-write.
using platform::remove_stale_temporaries;

// The process-wide lock of a file, keyed by its absolute, normalised path (links in the existing
// part resolved).
std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& path);

// Test seam: replaces the system write() under JsonFile::replace (to inject a full disk).
using platform::set_write_hook_for_tests;
using platform::WriteFn;

}  // namespace vl
