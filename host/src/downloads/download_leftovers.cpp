#include "src/downloads/download_leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/utf8.h"
#include "src/downloads/download_names.h"
#include "src/downloads/file_owner.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// A name read back is handed to yt-dlp and joined to the folder: it must stay in it.
bool stays_in_folder(const Leftovers& e) {
  return is_plain_name(e.candidate) &&
         std::all_of(e.files.begin(), e.files.end(), [&](const LeftoverFile& f) {
           return is_plain_name(f.name) && name_under(f.name, e.candidate);
         });
}

Result<std::vector<Leftovers>> read_leftovers(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text || utf8::trim(*text).empty()) return std::vector<Leftovers>();
  VL_TRY_ASSIGN(auto entries, json::parse<std::vector<Leftovers>>(*text));
  std::erase_if(entries, [](const Leftovers& e) { return !stays_in_folder(e); });
  return entries;
}

// An unreadable file is started afresh: what it held only costs a resume, as leftovers of no
// known video are no one's to continue.
std::vector<Leftovers> read_or_none(const JsonFile& file) {
  return read_leftovers(file).value_or(std::vector<Leftovers>());
}

// The entry's own folder as it is now: the folder it was entered with, by its inode number (a
// drive that came back may have another device number), and one that can be listed. Entries of
// earlier versions know only the device of their files.
std::optional<struct stat> own_folder(const Leftovers& e) {
  struct stat st {};
  if (::stat(e.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (e.folder_identity) {
    if (static_cast<std::uint64_t>(st.st_ino) != e.folder_identity->ino) return std::nullopt;
  } else if (!e.files.empty() &&
             static_cast<std::uint64_t>(st.st_dev) != e.files.front().identity.dev) {
    return std::nullopt;
  }
  DIR* dir = ::opendir(e.folder.c_str());
  if (!dir) return std::nullopt;
  ::closedir(dir);
  return st;
}

// Whether the file is still there as it was left, in its own folder `folder`: the device is the
// folder's now.
bool unchanged(const Leftovers& e, const struct stat& folder, const LeftoverFile& f) {
  auto now = identity_of(fs::path(e.folder) / f.name);
  if (!now || now->dev != static_cast<std::uint64_t>(folder.st_dev)) return false;
  return now->same_across_mounts(f.identity);
}

// Whether any of its files is as it was left; none when its own folder is away.
std::optional<bool> any_unchanged(const Leftovers& e) {
  auto folder = own_folder(e);
  if (!folder) return std::nullopt;
  return std::any_of(e.files.begin(), e.files.end(),
                     [&](const LeftoverFile& f) { return unchanged(e, *folder, f); });
}

std::optional<FolderIdentity> folder_identity(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

// Whether the entry is of `candidate` in `folder`, the folder that has that path now (another
// folder under an empty mount point is another place).
bool is_entry_of(const Leftovers& e, std::string_view folder, std::string_view candidate,
                 const std::optional<FolderIdentity>& now) {
  return e.folder == folder && e.candidate == candidate &&
         !(e.folder_identity && now && e.folder_identity->ino != now->ino);
}

// Drops the entry of (folder, candidate), those older than kLeftoversKept, and those whose own
// folder is there and whose files are all gone or changed. A running entry stays: its run, or a
// later settle, ends it. Entries of earlier versions are given the time of this write.
void prune(std::vector<Leftovers>& entries, std::string_view folder, std::string_view candidate,
           const std::optional<FolderIdentity>& folder_now) {
  const std::uint64_t now = now_ns();
  const auto kept = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(kLeftoversKept).count());
  std::erase_if(entries, [&](Leftovers& e) {
    if (is_entry_of(e, folder, candidate, folder_now)) return true;
    // One entered while the clock was ahead counts from now: it too is kept a month at most.
    if (!e.entered_ns || *e.entered_ns > now) e.entered_ns = now;
    if (now - *e.entered_ns > kept) return true;
    return !e.running && any_unchanged(e) == false;
  });
}

// The files of `folder` named under `candidate` that `records` accepts, with their identities.
std::vector<LeftoverFile> files_under(const std::string& folder, const std::string& candidate,
                                      const std::function<bool(const fs::path&)>& records) {
  std::vector<LeftoverFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path p = fs::path(folder) / it->path().filename();
    // A name that is not text has no place in the file: it stays no one's.
    if (!named_under(p, candidate) || !utf8::is_valid(p.filename().string()) || !records(p))
      continue;
    if (auto id = identity_of(p)) files.push_back({p.filename().string(), *id});
  }
  return files;
}

}  // namespace

Result<void> LeftoverOwners::start(const std::string& folder, const std::string& candidate,
                                   const std::string& video_id,
                                   const platform::ProcessIdentity& ytdlp,
                                   const std::optional<FileIdentity>& marker) const {
  const auto& host = platform::this_process();
  if (!host) return Error("the host's own process cannot be read");
  const auto folder_now = folder_identity(folder);
  Leftovers entry{folder, candidate, video_id, {}, RunningDownload{}, folder_now, now_ns()};
  entry.running->host_pid = static_cast<std::uint64_t>(host->pid);
  entry.running->host_start_ticks = host->start_ticks;
  entry.running->ytdlp_pid = static_cast<std::uint64_t>(ytdlp.pid);
  entry.running->ytdlp_start_ticks = ytdlp.start_ticks;
  entry.running->boot_id = ytdlp.boot_id;
  entry.running->marker = marker;
  auto guard = file_.lock();
  auto entries = read_or_none(file_);
  prune(entries, folder, candidate, folder_now);
  entries.push_back(std::move(entry));
  return file_.replace(json::to_string_pretty(entries));
}

Result<void> LeftoverOwners::keep(const std::string& folder, const std::string& candidate,
                                  const std::string& video_id,
                                  const std::function<bool(const fs::path&)>& records) const {
  auto guard = file_.lock();
  auto entries = read_or_none(file_);
  const auto folder_now = folder_identity(folder);
  auto same = std::find_if(entries.begin(), entries.end(), [&](const Leftovers& e) {
    return is_entry_of(e, folder, candidate, folder_now);
  });
  Leftovers entry{folder, candidate, video_id, {}, std::nullopt, folder_now, now_ns()};
  if (same != entries.end() && same->folder_identity) entry.folder_identity = same->folder_identity;
  if (own_folder(entry)) {
    entry.files = files_under(folder, candidate, records);
  } else {
    // Away: what lies under the name when the folder is back is this run's.
    entry.running = same != entries.end() && same->running ? same->running : RunningDownload{};
    entry.running->ended = true;
  }
  prune(entries, folder, candidate, folder_now);
  if (entry.running || !entry.files.empty()) entries.push_back(std::move(entry));
  return file_.replace(json::to_string_pretty(entries));
}

Result<void> LeftoverOwners::forget(const std::string& folder, const std::string& candidate) const {
  auto guard = file_.lock();
  auto read = read_leftovers(file_);
  auto entries = read.value_or(std::vector<Leftovers>());
  const auto folder_now = folder_identity(folder);
  if (read && std::none_of(entries.begin(), entries.end(), [&](const Leftovers& e) {
        return is_entry_of(e, folder, candidate, folder_now);
      }))
    return ok();
  prune(entries, folder, candidate, folder_now);
  return file_.replace(json::to_string_pretty(entries));
}

std::vector<Leftovers> LeftoverOwners::load() const { return read_or_none(file_); }

std::vector<Leftovers> LeftoverOwners::settle(
    std::chrono::milliseconds stop_limit,
    const std::shared_ptr<const RecordedFiles>& recorded) const {
  auto guard = file_.lock();
  auto entries = read_or_none(file_);
  auto host_gone = [](const RunningDownload& r) {
    return r.ended || !platform::process_alive(
                          {static_cast<std::int64_t>(r.host_pid), r.host_start_ticks, r.boot_id});
  };
  bool changed = false;
  for (auto& e : entries) {
    if (!e.running || !host_gone(*e.running)) continue;
    // Its yt-dlp outlives the host until a write to the closed pipes fails: what it writes
    // meanwhile would change the files under the very name the video's next run continues.
    const platform::ProcessIdentity ytdlp{static_cast<std::int64_t>(e.running->ytdlp_pid),
                                          e.running->ytdlp_start_ticks, e.running->boot_id};
    if (!platform::stop_group_led_by(ytdlp, stop_limit)) continue;
    if (!own_folder(e)) continue;
    const FolderOwners owners(e.folder, entries, recorded);
    const RunName run{e.candidate, e.video_id, e.running->marker};
    e.files = files_under(e.folder, e.candidate, [&](const fs::path& p) {
      return owners.allows(FileUse::RecordKilled, p, run);
    });
    e.running.reset();
    changed = true;
  }
  if (!changed) return entries;
  std::erase_if(entries, [](const Leftovers& e) { return !e.running && e.files.empty(); });
  (void)file_.replace(json::to_string_pretty(entries));
  return entries;
}

namespace {

// The file among the entries' files of `folder` that `which` picks, as it was left.
bool left_unchanged(const std::vector<Leftovers>& entries, std::string_view folder,
                    const fs::path& file, const std::function<bool(const Leftovers&)>& which) {
  const std::string name = file.filename().string();
  for (const auto& e : entries) {
    if (e.running || e.folder != folder || !which(e)) continue;
    for (const auto& f : e.files) {
      if (f.name != name) continue;
      auto own = own_folder(e);
      if (own && unchanged(e, *own, f)) return true;
    }
  }
  return false;
}

}  // namespace

bool is_own_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                     std::string_view candidate, std::string_view video_id, const fs::path& file) {
  return left_unchanged(entries, folder, file, [&](const Leftovers& e) {
    return e.candidate == candidate && e.video_id == video_id;
  });
}

bool is_others_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                        std::string_view candidate, std::string_view video_id,
                        const fs::path& file) {
  // A run not yet settled holds what lies under its name; where the file lies under two, the
  // longer name decides ("Clip.v2" beside "Clip").
  const std::string name = file.filename().string();
  for (const auto& e : entries)
    if (e.running && e.folder == folder && lies_under_other(name, e.candidate, candidate))
      return true;
  return left_unchanged(entries, folder, file, [&](const Leftovers& e) {
    return e.candidate != candidate || e.video_id != video_id;
  });
}

std::vector<std::string> own_candidates(const std::vector<Leftovers>& entries,
                                        std::string_view folder, std::string_view video_id) {
  std::vector<std::string> out;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->running || e->folder != folder || e->video_id != video_id) continue;
    if (any_unchanged(*e).value_or(false)) out.push_back(e->candidate);
  }
  return out;
}

}  // namespace vl
