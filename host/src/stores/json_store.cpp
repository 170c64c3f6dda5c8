#include "src/stores/json_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cstdint>
#include <system_error>
#include <unordered_map>

#include "base/system.h"
#include "base/text_hash.h"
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

struct JsonFile::State {
  std::mutex write_mu;  // the file's lock

  // The last parse and the file it came from. Guarded by cache_mu.
  struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    std::int64_t mtime_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  std::mutex cache_mu;
  bool cached = false;
  Stamp stamp;
  std::type_index type = typeid(void);
  Parsed value;
  // The file was changed within the clock's resolution of its stamp, so a second change could
  // carry the same stamp: its content is compared (by hash) before the parse is reused.
  bool racy = false;
  std::uint64_t text_hash = 0;

  static Stamp stamp_of(const struct stat& st) {
    return Stamp{st.st_dev, st.st_ino, st.st_size,
                 std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }

  static std::int64_t now_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
  }

  // Whether a file stamped `s`, as seen at `seen_ns` (taken before its status was), may have
  // changed again since without its stamp changing. Modification times come from a coarse clock
  // (a few milliseconds); a margin well above it, and any time ahead of ours, count as recent.
  static bool recent(const Stamp& s, std::int64_t seen_ns) {
    constexpr std::int64_t kMargin = 100'000'000;
    return seen_ns - s.mtime_ns < kMargin;
  }

  void remember(const Stamp& s, std::int64_t seen_ns, std::type_index t, Parsed v,
                std::uint64_t hash) {
    cached = true;
    stamp = s;
    type = t;
    value = std::move(v);
    text_hash = hash;
    racy = recent(s, seen_ns);
  }
  void forget() {
    cached = false;
    value.reset();
  }
};

namespace {

std::shared_ptr<JsonFile::State> file_state(const std::filesystem::path& path) {
  static std::mutex registry_mu;
  // Entries live for the whole process: the set of store files is small and fixed, apart from
  // the video cache whose files are one per followed channel or playlist (those hold no parse).
  static auto* registry = new std::unordered_map<std::string, std::shared_ptr<JsonFile::State>>();
  std::string key = lock_key(path);
  std::lock_guard guard(registry_mu);
  auto& slot = (*registry)[key];
  if (!slot) slot = std::make_shared<JsonFile::State>();
  return slot;
}

}  // namespace

std::shared_ptr<std::mutex> file_lock(const std::filesystem::path& path) {
  auto state = file_state(path);
  return std::shared_ptr<std::mutex>(state, &state->write_mu);
}

JsonFile::JsonFile(std::filesystem::path path)
    : path_(std::move(path)), state_(file_state(path_)) {}

std::unique_lock<std::mutex> JsonFile::lock() const {
  return std::unique_lock<std::mutex>(state_->write_mu);
}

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

Result<JsonFile::Parsed> JsonFile::load_parsed(std::type_index type, const ParseFn& parse) const {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return Parsed();
  const State::Stamp seen = State::stamp_of(st);
  std::optional<std::uint64_t> racy_hash;
  {
    std::lock_guard guard(state_->cache_mu);
    if (state_->cached && state_->type == type && state_->stamp == seen) {
      if (!state_->racy) return state_->value;
      racy_hash = state_->text_hash;
    }
  }
  // The stamp is taken from the open file before its bytes are read: a change during the read
  // gives the file a later stamp than the one recorded here.
  VL_TRY_ASSIGN(ScopedFD fd, sys::open(path_.c_str(), O_RDONLY));
  const std::int64_t seen_ns = State::now_ns();
  VL_TRY_ASSIGN(struct stat opened, sys::fstat(fd.get()));
  VL_TRY_ASSIGN(std::string text,
                sys::read_all(fd.get(), S_ISREG(opened.st_mode) && opened.st_size > 0
                                            ? static_cast<std::size_t>(opened.st_size)
                                            : 0));
  fd.reset();
  const State::Stamp stamp = State::stamp_of(opened);
  const std::uint64_t hash = text_hash(text);
  if (racy_hash && stamp == seen && hash == *racy_hash) {
    std::lock_guard guard(state_->cache_mu);
    if (state_->cached && state_->type == type && state_->stamp == stamp &&
        state_->text_hash == hash) {
      state_->racy = State::recent(stamp, seen_ns);
      return state_->value;
    }
  }
  if (!utf8::is_valid(text)) return Error("stream did not contain valid UTF-8");
  VL_TRY_ASSIGN(Parsed value, parse(text));
  std::lock_guard guard(state_->cache_mu);
  state_->remember(stamp, seen_ns, type, value, hash);
  return value;
}

Result<void> JsonFile::replace(std::string_view text) const {
  {
    std::lock_guard guard(state_->cache_mu);
    state_->forget();
  }
  if (!utf8::is_valid(text))
    return platform::write_file_atomically(path_, utf8::to_valid_lossy(text));
  return platform::write_file_atomically(path_, text);
}

Result<void> JsonFile::replace_parsed(std::string_view text, std::type_index type,
                                      Parsed value) const {
  // Text that is not valid UTF-8 is written repaired, so its parse would differ from `value`.
  if (!utf8::is_valid(text)) return replace(text);
  struct stat written {};
  const std::int64_t seen_ns = State::now_ns();
  {
    std::lock_guard guard(state_->cache_mu);
    state_->forget();
  }
  VL_TRY(platform::write_file_atomically(path_, text, {.written_status = &written}));
  std::lock_guard guard(state_->cache_mu);
  state_->remember(State::stamp_of(written), seen_ns, type, std::move(value), text_hash(text));
  return ok();
}

}  // namespace vl
