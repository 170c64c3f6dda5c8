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
#include <typeindex>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"
#include "platform/atomic_file.h"

namespace vl {

class AppHandle;

// One store file. Cheap to copy and move; every copy, and every other JsonFile made for the same
// file in this process (however the path is spelled), shares the one lock and the one cache of
// the file's last parse.
class JsonFile {
 public:
  explicit JsonFile(std::filesystem::path path);

  const std::filesystem::path& path() const { return path_; }

  // Held around every write, from the read on in a read-modify-write cycle. A plain read needs
  // no lock: replace() renames a whole file into place, so a reader sees the old or the new one.
  std::unique_lock<std::mutex> lock() const;

  // The whole file. None when its metadata cannot be read (as a rule: it does not exist). An
  // open or read failure gives the system's text; content that is not valid UTF-8 gives
  // "stream did not contain valid UTF-8".
  Result<std::optional<std::string>> read() const;

  // Replaces the file with `text` through platform::write_file_atomically (a link stays a link
  // and its target is replaced). On any failure the old file stays as it was and the error
  // carries the system's text. Invalid UTF-8 in `text` is written as U+FFFD, so one bad
  // byte in a title or path can never make a store unreadable. Drops the cached parse.
  Result<void> replace(std::string_view text) const;

  // The parsed content, reused while the file is unchanged (same inode, size and modification
  // time to the nanosecond); otherwise the file is read and `parse` runs on its text. Null when
  // the file does not exist. A file changed within the clock's resolution of its last parse is
  // compared by content before its parse is reused.
  using Parsed = std::shared_ptr<const void>;
  using ParseFn = std::function<Result<Parsed>(std::string_view text)>;
  Result<Parsed> load_parsed(std::type_index type, const ParseFn& parse) const;

  // replace(), then `value` (the parse of `text`) becomes the cached parse of the new file.
  Result<void> replace_parsed(std::string_view text, std::type_index type, Parsed value) const;

  struct State;

 private:
  std::filesystem::path path_;
  std::shared_ptr<State> state_;
};

// The whole file strictly read as one T (only whitespace may follow the value), shared with the
// file's cache; a default T when the file does not exist.
template <class T>
Result<std::shared_ptr<const T>> read_json_shared(const JsonFile& file) {
  VL_TRY_ASSIGN(auto parsed,
                file.load_parsed(typeid(T), [](std::string_view text) -> Result<JsonFile::Parsed> {
                  VL_TRY_ASSIGN(T value, json::parse<T>(text));
                  return JsonFile::Parsed(std::make_shared<const T>(std::move(value)));
                }));
  if (!parsed) return std::make_shared<const T>();
  return std::static_pointer_cast<const T>(std::move(parsed));
}

// The same as a copy of its own.
template <class T>
Result<T> read_json(const JsonFile& file) {
  VL_TRY_ASSIGN(auto shared, read_json_shared<T>(file));
  return T(*shared);
}

// Writes `value` as the file's whole text (`text`, its serialised form) and keeps it as the
// cached parse. Hold the file's lock.
template <class T>
Result<void> write_json(const JsonFile& file, T value, std::string_view text) {
  return file.replace_parsed(text, typeid(T), std::make_shared<const T>(std::move(value)));
}

// <application-data folder>/<name>, the folder created with its parents when nothing stands at
// its path (a file there is left alone, and the store's changes then fail). Temporary files that an
// earlier process left beside that file when it died mid-write are removed.
Result<std::filesystem::path> app_data_file(const AppHandle& app, std::string_view name);

// The file name in the application-data folder of the list of R (specialised per record type).
template <class R>
inline constexpr std::string_view kRecordListFile{};
// The key that names the list's registered state in errors (specialised per record type).
template <class R>
inline constexpr std::string_view kRecordListStateKey{};

// A store of records keyed by their text `id`, kept as a pretty JSON array in file order in the
// application-data folder. Holds only the file's path (and its process-wide lock and cache).
// Each change is one locked read-modify-write cycle; an unreadable file is never overwritten.
// Movable and cheap to copy; start-up registers it as std::shared_ptr.
template <class R>
class RecordListStore {
 public:
  static constexpr std::string_view kStateKey = kRecordListStateKey<R>;

  // Creates the application-data folder when missing; neither reads nor creates the file.
  static Result<RecordListStore> create(const AppHandle& app) {
    static_assert(!kRecordListFile<R>.empty(), "name the file of this record list");
    VL_TRY_ASSIGN(auto file, app_data_file(app, kRecordListFile<R>));
    return RecordListStore(std::move(file));
  }
  // A store on an explicit file (tests).
  explicit RecordListStore(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& file() const { return file_.path(); }

  // The records in file order; a missing file is an empty list. An unreadable or invalid file
  // is an error (the JSON reader's message with its position).
  Result<std::vector<R>> load() const { return read_json<std::vector<R>>(file_); }
  // The same list without a copy: the file's cached parse, shared and immutable.
  Result<std::shared_ptr<const std::vector<R>>> load_shared() const {
    return read_json_shared<std::vector<R>>(file_);
  }
  // Appends the record unless one with the same id is stored (then nothing is written).
  Result<void> add(R record) const {
    auto guard = file_.lock();
    VL_TRY_ASSIGN(auto stored, read_json_shared<std::vector<R>>(file_));
    for (const auto& r : *stored)
      if (r.id == record.id) return ok();
    std::vector<R> list;
    list.reserve(stored->size() + 1);
    list = *stored;
    list.push_back(std::move(record));
    std::string text = json::to_string_pretty(list);
    return write_json(file_, std::move(list), text);
  }
  // Takes out the first record with the id; nothing is written when there is none.
  Result<void> remove(std::string_view id) const {
    auto guard = file_.lock();
    VL_TRY_ASSIGN(auto stored, read_json_shared<std::vector<R>>(file_));
    for (auto it = stored->begin(); it != stored->end(); ++it) {
      if (it->id == id) {
        std::vector<R> list(stored->begin(), it);
        list.insert(list.end(), std::next(it), stored->end());
        std::string text = json::to_string_pretty(list);
        return write_json(file_, std::move(list), text);
      }
    }
    return ok();
  }

 private:
  JsonFile file_;
};

// Removes the temporary files that other processes left in a folder when they died mid-write.
using platform::remove_stale_temporaries;

// The process-wide lock of a file, keyed by its absolute, normalised path (links in the existing
// part resolved).
std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& path);

// Test seam: replaces the system write() under JsonFile::replace (to inject a full disk).
using platform::set_write_hook_for_tests;
using platform::WriteFn;

}  // namespace vl
