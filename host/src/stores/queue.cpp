#include "src/stores/queue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/quoting.h"
#include "base/utf8.h"
#include "platform/files.h"

namespace vl {

std::string_view download_status_name(DownloadStatus status) {
  return json::Variants<DownloadStatus>::names[static_cast<std::size_t>(status)];
}

std::string queue_items_compact(const std::vector<QueueItem>& items) {
  return json::to_string(items);
}

std::string queue_items_pretty(const std::vector<QueueItem>& items) {
  return json::to_string_pretty(items);
}

Result<std::vector<QueueItem>> parse_queue_items(std::string_view text) {
  return json::parse<std::vector<QueueItem>>(text);
}

namespace {

namespace fs = std::filesystem;

// Which file stands at the path now; a change by anyone else changes one of these.
struct FileSig {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0, ctime_ns = 0;
  bool operator==(const FileSig&) const = default;
};

FileSig file_sig(const fs::path& p) {
  struct stat st {};
  FileSig sig;
  if (::stat(p.c_str(), &st) != 0) return sig;
  sig.exists = true;
  sig.dev = st.st_dev;
  sig.ino = st.st_ino;
  sig.size = st.st_size;
  sig.mtime_ns = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec;
  sig.ctime_ns = st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec;
  return sig;
}

struct ReadItems {
  std::vector<QueueItem> items;
  bool unparsable = false;  // content that is not a queue (it still reads as an empty one)
};

// Blank or unparsable content reads as an empty queue; only I/O and UTF-8 faults are errors.
Result<ReadItems> read_items(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text) return ReadItems{};
  std::string_view trimmed = utf8::trim(*text);
  if (trimmed.empty()) return ReadItems{};
  auto items = parse_queue_items(trimmed);
  if (!items) return ReadItems{{}, true};
  return ReadItems{std::move(items).value()};
}

// Moves an unparsable queue file to "<name>.unreadable-<UTC time>" beside itself, so that
// what it holds (a later version's items, a hand edit) survives the write that follows.
Result<void> move_aside(const fs::path& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  struct tm utc {};
  ::gmtime_r(&now, &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path.string() + ".unreadable-" + stamp;
  for (int n = 1;; ++n) {
    fs::path aside = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    // Network shares refuse the kernel's no-replace flag; the shared move has fallbacks.
    int e = platform::rename_no_replace(path, aside);
    if (e == 0) {
      log::error_line("Unreadable queue file " + quote_path(path) + " moved aside to " +
                      quote_path(aside));
      return ok();
    }
    if (e != EEXIST) return Error::from_errno(e);
  }
}

QueueItem* find_first(std::vector<QueueItem>& items, std::string_view video_id) {
  for (auto& item : items)
    if (item.video_id == video_id) return &item;
  return nullptr;
}

std::string progress_from_line(std::string_view line) {
  constexpr std::string_view kTag = "[download]";
  if (line.find(kTag) == std::string_view::npos) return std::string(line);
  std::string out;
  out.reserve(line.size());
  for (std::size_t pos = 0;;) {
    std::size_t hit = line.find(kTag, pos);
    if (hit == std::string_view::npos) {
      out.append(line.substr(pos));
      break;
    }
    out.append(line.substr(pos, hit - pos));
    pos = hit + kTag.size();
  }
  // Trimming needs valid text; a line with bad bytes is repaired first, as the file would be.
  if (!utf8::is_valid(out)) out = utf8::to_valid_lossy(out);
  return std::string(utf8::trim(out));
}

}  // namespace

// The live queue of one file. Every operation holds the file's process-wide lock.
struct QueueStore::State {
  explicit State(fs::path path) : file(std::move(path)) {}
  ~State() {
    {
      auto guard = file.lock();
      stopping = true;
    }
    wake.notify_all();
    if (flusher.joinable()) flusher.join();
    auto guard = file.lock();
    if (dirty) (void)write_locked(items);
  }

  // The items, read again when the file was changed by someone else (and no progress of ours
  // is waiting to be written, which is newer).
  Result<void> refresh_locked() {
    if (loaded && (dirty || file_sig(file.path()) == sig)) return ok();
    loaded = false;
    FileSig before = file_sig(file.path());
    VL_TRY_ASSIGN(auto read, read_items(file));
    items = std::move(read.items);
    unparsable = read.unparsable;
    sig = before;
    loaded = true;
    return ok();
  }

  // Writes `next` whole; on success it becomes the live list.
  Result<void> write_locked(std::vector<QueueItem> next) {
    // The file read as empty because it could not be parsed: keep it before writing over it.
    if (unparsable) {
      if (file_sig(file.path()) == sig) VL_TRY(move_aside(file.path()));
      unparsable = false;
    }
    VL_TRY(file.replace(queue_items_pretty(next)));
    items = std::move(next);
    sig = file_sig(file.path());
    loaded = true;
    dirty = false;
    return ok();
  }

  void schedule_flush_locked() {
    if (dirty) return;
    dirty = true;
    flush_due = std::chrono::steady_clock::now() + kProgressFlushDelay;
    if (!flusher.joinable()) flusher = std::thread([this] { flush_loop(); });
    wake.notify_all();
  }

  void flush_loop() {
    auto guard = file.lock();
    while (!stopping) {
      if (!dirty) {
        wake.wait(guard);
        continue;
      }
      if (wake.wait_until(guard, flush_due) == std::cv_status::no_timeout) continue;
      if (dirty && std::chrono::steady_clock::now() >= flush_due) {
        // A failed write stays pending until the next change or flush.
        if (!write_locked(items)) dirty = false;
      }
    }
  }

  JsonFile file;
  std::vector<QueueItem> items;
  bool loaded = false;
  bool unparsable = false;  // the file at `sig` could not be parsed
  FileSig sig;
  bool dirty = false;
  std::chrono::steady_clock::time_point flush_due;
  bool stopping = false;
  std::condition_variable wake;
  std::thread flusher;
};

namespace {

// One live state per file while any store of it exists.
std::shared_ptr<QueueStore::State> state_for(const fs::path& path) {
  static std::mutex mu;
  static auto* registry = new std::map<std::string, std::weak_ptr<QueueStore::State>>();
  std::string key = path.lexically_normal().string();
  std::error_code ec;
  if (auto canon = fs::weakly_canonical(fs::absolute(path, ec), ec); !ec) key = canon.string();
  std::lock_guard lock(mu);
  auto& slot = (*registry)[key];
  if (auto live = slot.lock()) return live;
  auto made = std::make_shared<QueueStore::State>(path);
  slot = made;
  return made;
}

}  // namespace

Result<QueueStore> QueueStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "queue.json"));
  return QueueStore(std::move(file));
}

QueueStore::QueueStore(fs::path file) : state_(state_for(file)) {}

const fs::path& QueueStore::file() const { return state_->file.path(); }

Result<std::vector<QueueItem>> QueueStore::load() const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  return state_->items;
}

Result<void> QueueStore::save(const std::vector<QueueItem>& items) const {
  auto guard = state_->file.lock();
  return state_->write_locked(items);
}

Result<void> QueueStore::add_item(QueueItem item) const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  for (const auto& i : state_->items)
    if (i.video_id == item.video_id) return ok();
  auto next = state_->items;
  next.push_back(std::move(item));
  return state_->write_locked(std::move(next));
}

Result<std::optional<QueueItem>> QueueStore::next_queued() const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  const auto& items = state_->items;
  for (auto it = items.rbegin(); it != items.rend(); ++it)
    if (it->status == DownloadStatus::Queued) return std::optional<QueueItem>(*it);
  return std::optional<QueueItem>();
}

Result<void> QueueStore::mark_started(std::string_view video_id) const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  auto next = state_->items;
  QueueItem* item = find_first(next, video_id);
  if (!item) return ok();
  item->status = DownloadStatus::Downloading;
  item->progress = "Starting download...";
  return state_->write_locked(std::move(next));
}

Result<void> QueueStore::remove_item(std::string_view video_id) const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  auto next = state_->items;
  std::erase_if(next, [&](const QueueItem& i) { return i.video_id == video_id; });
  return state_->write_locked(std::move(next));
}

Result<std::vector<QueueItem>> QueueStore::list_newest_first() const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  return std::vector<QueueItem>(state_->items.rbegin(), state_->items.rend());
}

Result<void> QueueStore::finish_item(std::string_view video_id,
                                     std::optional<std::string> error) const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  auto next = state_->items;
  QueueItem* item = find_first(next, video_id);
  // Only the run's own item: one removed and added again meanwhile waits for its own run.
  if (!item || item->status != DownloadStatus::Downloading) return ok();
  if (error) {
    item->status = DownloadStatus::Failed;
    item->progress = "Failed";
    item->error = std::move(error);
  } else {
    item->status = DownloadStatus::Completed;
    item->progress = "Completed";
  }
  return state_->write_locked(std::move(next));
}

Result<void> QueueStore::set_item_progress(std::string_view video_id, std::string_view line) const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  QueueItem* item = find_first(state_->items, video_id);
  if (!item || item->status != DownloadStatus::Downloading) return ok();
  item->progress = progress_from_line(line);
  state_->schedule_flush_locked();
  return ok();
}

Result<std::size_t> QueueStore::requeue_downloading() const {
  auto guard = state_->file.lock();
  VL_TRY(state_->refresh_locked());
  auto next = state_->items;
  std::size_t changed = 0;
  for (auto& item : next) {
    if (item.status != DownloadStatus::Downloading) continue;
    item.status = DownloadStatus::Queued;
    item.progress = "Queued";
    item.error = std::nullopt;
    ++changed;
  }
  if (changed) VL_TRY(state_->write_locked(std::move(next)));
  return changed;
}

Result<void> QueueStore::flush() const {
  auto guard = state_->file.lock();
  if (!state_->dirty) return ok();
  return state_->write_locked(state_->items);
}

}  // namespace vl
