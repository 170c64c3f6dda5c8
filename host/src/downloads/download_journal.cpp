/*
 * Keeps download entries in one JSON object keyed by video id, and finds the file that an
 * interrupted download left. Changes read the whole object, edit it and write it back under the
 * file's lock; a missing, blank or unparsable journal counts as empty. The search needs just one
 * entry and its folder on disk.
 */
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

Result<JournalEntries> read_entries(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text || utf8::trim(*text).empty()) return JournalEntries();
  VL_TRY_ASSIGN(auto entries, json::parse<JournalEntries>(*text));
  // A name read back is joined to the folder: one that would lead out of it is no entry.
  std::erase_if(entries, [](const auto& e) {
    return !is_plain_name(e.second.candidate) || !is_plain_name(e.second.base);
  });
  return entries;
}

}  // namespace

Result<void> DownloadJournal::put(const std::string& video_id, const JournalEntry& entry) const {
  // Held from the read to the write, so that two changes cannot start from the same entries and
  // lose one.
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

std::optional<fs::path> interrupted_output(const JournalEntry& entry,
                                           const std::function<bool(const fs::path&)>& takes) {
  const fs::path folder(entry.folder);
  std::optional<fs::path> best;
  std::uint64_t best_ns = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path p = folder / it->path().filename();
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // A recorded identity decides alone: other files are passed over, however new, and the time
    // rule below is never reached.
    if (entry.file) {
      if (identity_of(st) == *entry.file && takes(p)) return p;
      continue;
    }
    if (st.st_size == 0 || !takes(p)) continue;
    const std::uint64_t mtime = ns_of(st.st_mtim);
    // Without an identity the newest non-empty file since the start wins: started at 100, files of
    // 90, 120 and 150 give the last; on equal times the later listed wins.
    if (mtime < entry.started_ns) continue;
    if (!best || mtime >= best_ns) {
      best = p;
      best_ns = mtime;
    }
  }
  return best;
}

}  // namespace vl
