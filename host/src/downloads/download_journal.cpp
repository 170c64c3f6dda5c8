#include "src/downloads/download_journal.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/utf8.h"
#include "src/downloads/download_names.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

std::uint64_t ns_of(const timespec& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(t.tv_nsec);
}

FileIdentity identity(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size), ns_of(st.st_mtim)};
}

bool same(const FileIdentity& a, const FileIdentity& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

Result<JournalEntries> read_entries(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text || utf8::trim(*text).empty()) return JournalEntries();
  return json::parse<JournalEntries>(*text);
}

Result<std::vector<Leftovers>> read_leftovers(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text || utf8::trim(*text).empty()) return std::vector<Leftovers>();
  return json::parse<std::vector<Leftovers>>(*text);
}

// Whether the file is still there as it was left.
bool unchanged(const std::string& folder, const LeftoverFile& f) {
  auto now = identity_of(fs::path(folder) / f.name);
  return now && same(*now, f.identity);
}

// Drops the entries of (folder, candidate) and those none of whose files is left as it was.
void prune(std::vector<Leftovers>& entries, std::string_view folder, std::string_view candidate) {
  std::erase_if(entries, [&](const Leftovers& e) {
    if (e.folder == folder && e.candidate == candidate) return true;
    return std::none_of(e.files.begin(), e.files.end(),
                        [&](const LeftoverFile& f) { return unchanged(e.folder, f); });
  });
}

}  // namespace

Result<void> LeftoverOwners::keep(const std::string& folder, const std::string& candidate,
                                  const std::string& video_id,
                                  const std::function<bool(const fs::path&)>& skip) const {
  Leftovers entry{folder, candidate, video_id, {}};
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = fs::path(folder) / it->path().filename();
    // A name that is not text has no place in the file: it stays no one's.
    if (!named_under(p, candidate) || !utf8::is_valid(p.filename().string()) || (skip && skip(p)))
      continue;
    if (auto id = identity_of(p)) entry.files.push_back({p.filename().string(), *id});
  }
  auto guard = file_.lock();
  // An unreadable file is started afresh: what it held only costs a resume, as leftovers of no
  // known video are no one's to continue.
  auto entries = read_leftovers(file_).value_or(std::vector<Leftovers>());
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

std::vector<Leftovers> LeftoverOwners::load() const {
  return read_leftovers(file_).value_or(std::vector<Leftovers>());
}

bool is_own_leftover(const std::vector<Leftovers>& entries, std::string_view folder,
                     std::string_view candidate, std::string_view video_id, const fs::path& file) {
  const std::string name = file.filename().string();
  for (const auto& e : entries) {
    if (e.folder != folder || e.candidate != candidate || e.video_id != video_id) continue;
    for (const auto& f : e.files)
      if (f.name == name) return unchanged(e.folder, f);
  }
  return false;
}

bool others_leftovers_under(const std::vector<Leftovers>& entries, std::string_view folder,
                            std::string_view candidate, std::string_view video_id) {
  return std::any_of(entries.begin(), entries.end(), [&](const Leftovers& e) {
    return e.folder == folder && e.candidate == candidate && e.video_id != video_id &&
           std::any_of(e.files.begin(), e.files.end(),
                       [&](const LeftoverFile& f) { return unchanged(e.folder, f); });
  });
}

Result<void> DownloadJournal::put(const std::string& video_id, const JournalEntry& entry) const {
  auto guard = file_.lock();
  JournalEntries entries = read_entries(file_).value_or(JournalEntries());
  entries[video_id] = entry;
  return file_.replace(json::to_string_pretty(entries));
}

Result<void> DownloadJournal::drop(std::string_view video_id) const {
  auto guard = file_.lock();
  JournalEntries entries = read_entries(file_).value_or(JournalEntries());
  if (!entries.erase(std::string(video_id))) return ok();
  return file_.replace(json::to_string_pretty(entries));
}

JournalEntries DownloadJournal::load() const {
  return read_entries(file_).value_or(JournalEntries());
}

Result<void> DownloadJournal::clear() const {
  auto guard = file_.lock();
  std::error_code ec;
  if (!fs::exists(file_.path(), ec)) return ok();
  return file_.replace("{}");
}

std::optional<FileIdentity> identity_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}

std::optional<fs::path> interrupted_output(const JournalEntry& entry) {
  const fs::path folder(entry.folder);
  std::optional<fs::path> best;
  std::uint64_t best_ns = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path p = folder / it->path().filename();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (entry.file) {
      if (same(identity(st), *entry.file)) return p;
      continue;
    }
    auto ext = file_extension(p);
    if (ext && (*ext == "part" || *ext == "ytdl")) continue;
    if (st.st_size == 0 || path_library_stem(p) != entry.candidate) continue;
    const std::uint64_t mtime = ns_of(st.st_mtim);
    if (mtime < entry.started_ns) continue;
    if (!best || mtime >= best_ns) {
      best = p;
      best_ns = mtime;
    }
  }
  return best;
}

}  // namespace vl
