#include "src/downloads/download_leftovers.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "base/utf8.h"
#include "src/downloads/download_names.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

Result<std::vector<Leftovers>> read_leftovers(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text || utf8::trim(*text).empty()) return std::vector<Leftovers>();
  return json::parse<std::vector<Leftovers>>(*text);
}

// An unreadable file is started afresh: what it held only costs a resume, as leftovers of no
// known video are no one's to continue.
std::vector<Leftovers> read_or_none(const JsonFile& file) {
  return read_leftovers(file).value_or(std::vector<Leftovers>());
}

// Whether the file is still there as it was left.
bool unchanged(const std::string& folder, const LeftoverFile& f) {
  auto now = identity_of(fs::path(folder) / f.name);
  return now && *now == f.identity;
}

// Whether what lies in the entry's folder tells about its files: the folder can be listed, and
// is on the device they were on (a drive or share that is away leaves its folder missing, or an
// empty mount point on another device).
bool folder_present(const Leftovers& e) {
  struct stat st {};
  if (::stat(e.folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (!e.files.empty() && static_cast<std::uint64_t>(st.st_dev) != e.files.front().identity.dev)
    return false;
  DIR* dir = ::opendir(e.folder.c_str());
  if (!dir) return false;
  ::closedir(dir);
  return true;
}

// Drops the entry of (folder, candidate) and those whose files are known to be gone or changed.
// A running entry stays: its run, or the next start of the host, ends it.
void prune(std::vector<Leftovers>& entries, std::string_view folder, std::string_view candidate) {
  std::erase_if(entries, [&](const Leftovers& e) {
    if (e.folder == folder && e.candidate == candidate) return true;
    if (e.running || !folder_present(e)) return false;
    return std::none_of(e.files.begin(), e.files.end(),
                        [&](const LeftoverFile& f) { return unchanged(e.folder, f); });
  });
}

// The files of `folder` named under `candidate` that `skip` leaves, with their identities; none
// when the folder cannot be listed.
std::optional<std::vector<LeftoverFile>> files_under(
    const std::string& folder, const std::string& candidate,
    const std::function<bool(const fs::path&)>& skip) {
  std::vector<LeftoverFile> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path p = fs::path(folder) / it->path().filename();
    // A name that is not text has no place in the file: it stays no one's.
    if (!named_under(p, candidate) || !utf8::is_valid(p.filename().string()) || (skip && skip(p)))
      continue;
    if (auto id = identity_of(p)) files.push_back({p.filename().string(), *id});
  }
  return files;
}

}  // namespace

const std::optional<platform::ProcessIdentity>& this_host() {
  static const auto* host =
      new std::optional<platform::ProcessIdentity>(platform::identify_process(::getpid()));
  return *host;
}

Result<void> LeftoverOwners::start(const std::string& folder, const std::string& candidate,
                                   const std::string& video_id,
                                   const platform::ProcessIdentity& ytdlp) const {
  const auto& host = this_host();
  if (!host) return Error("the host's own process cannot be read");
  Leftovers entry{folder, candidate, video_id, {}, RunningDownload{}};
  entry.running->host_pid = static_cast<std::uint64_t>(host->pid);
  entry.running->host_start_ticks = host->start_ticks;
  entry.running->ytdlp_pid = static_cast<std::uint64_t>(ytdlp.pid);
  entry.running->ytdlp_start_ticks = ytdlp.start_ticks;
  entry.running->boot_id = ytdlp.boot_id;
  auto guard = file_.lock();
  auto entries = read_or_none(file_);
  prune(entries, folder, candidate);
  entries.push_back(std::move(entry));
  return file_.replace(json::to_string_pretty(entries));
}

Result<void> LeftoverOwners::keep(const std::string& folder, const std::string& candidate,
                                  const std::string& video_id,
                                  const std::function<bool(const fs::path&)>& skip) const {
  Leftovers entry{folder, candidate, video_id,
                  files_under(folder, candidate, skip).value_or(std::vector<LeftoverFile>()),
                  std::nullopt};
  auto guard = file_.lock();
  auto entries = read_or_none(file_);
  prune(entries, folder, candidate);
  if (!entry.files.empty()) entries.push_back(std::move(entry));
  return file_.replace(json::to_string_pretty(entries));
}

Result<void> LeftoverOwners::forget(const std::string& folder, const std::string& candidate) const {
  auto guard = file_.lock();
  auto read = read_leftovers(file_);
  auto entries = read.value_or(std::vector<Leftovers>());
  if (read && std::none_of(entries.begin(), entries.end(), [&](const Leftovers& e) {
        return e.folder == folder && e.candidate == candidate;
      }))
    return ok();
  prune(entries, folder, candidate);
  return file_.replace(json::to_string_pretty(entries));
}

std::vector<Leftovers> LeftoverOwners::load() const { return read_or_none(file_); }

void LeftoverOwners::settle_interrupted_runs(std::chrono::milliseconds stop_limit) const {
  auto guard = file_.lock();
  auto entries = read_or_none(file_);
  auto host_gone = [](const RunningDownload& r) {
    return !platform::process_alive(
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
    // A longer candidate of another run in the folder ("Clip.v2" beside "Clip") names its own.
    auto files = files_under(e.folder, e.candidate, [&](const fs::path& p) {
      return std::any_of(entries.begin(), entries.end(), [&](const Leftovers& other) {
        return &other != &e && other.folder == e.folder &&
               other.candidate.size() > e.candidate.size() && named_under(p, other.candidate);
      });
    });
    if (!files) continue;
    e.files = std::move(*files);
    e.running.reset();
    changed = true;
  }
  if (!changed) return;
  std::erase_if(entries, [](const Leftovers& e) { return !e.running && e.files.empty(); });
  (void)file_.replace(json::to_string_pretty(entries));
}

bool is_own_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                     std::string_view candidate, std::string_view video_id, const fs::path& file) {
  const std::string name = file.filename().string();
  for (const auto& e : entries) {
    if (e.running || e.folder != folder || e.candidate != candidate || e.video_id != video_id)
      continue;
    for (const auto& f : e.files)
      if (f.name == name) return unchanged(e.folder, f);
  }
  return false;
}

std::vector<std::string> own_candidates(const std::vector<Leftovers>& entries,
                                        std::string_view folder, std::string_view video_id) {
  std::vector<std::string> out;
  for (auto e = entries.rbegin(); e != entries.rend(); ++e) {
    if (e->running || e->folder != folder || e->video_id != video_id) continue;
    if (std::any_of(e->files.begin(), e->files.end(),
                    [&](const LeftoverFile& f) { return unchanged(e->folder, f); }))
      out.push_back(e->candidate);
  }
  return out;
}

}  // namespace vl
