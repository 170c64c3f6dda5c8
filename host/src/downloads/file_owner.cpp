/*
 * Decides what a run may do with a file in two stages: FolderOwners::facts collects yes-or-no
 * answers from the file's name, the download records, the live claims, the leftovers and what the
 * run saw, and file_use_allowed turns them into a decision without touching the disk. The sweep
 * takes a shorter way through sweep_facts. RecordedFiles looks at a recorded file once and keeps
 * that first answer, also across reloads through `earlier`, so the moment of the first look
 * matters: see_under forces it for the names that a run may write. Its mutex guards those late
 * looks, which happen in const methods.
 */
#include "src/downloads/file_owner.h"

#include <sys/stat.h>

#include <algorithm>

#include "src/downloads/download_output.h"
#include "src/downloads/name_claims.h"

namespace vl {

namespace fs = std::filesystem;

bool file_use_allowed(FileUse use, const FileFacts& f) {
  // Sweep is settled first because sweep_facts fills in only these three facts; the tests below
  // would read the rest as plain false.
  if (use == FileUse::Sweep) return (f.partial || f.claim_marker) && !f.name_in_use;
  // These three refuse even a file that the journal identified, so they must stay ahead of that
  // test.
  if (f.recorded_for_other || f.held_by_other_run || f.others_leftover) return false;
  // Its journal knew the file by its identity: whatever became of the name since.
  if (f.identified && use == FileUse::Take) return true;
  if (f.name_lost) return false;
  switch (use) {
    case FileUse::Continue:
      return f.under_candidate && f.own_leftover && !(f.claim_marker && f.marker_in_use);
    case FileUse::Record:
      if (f.whole && f.run_named_files && !f.reported_finished && !f.own_leftover) return false;
      [[fallthrough]];
    case FileUse::RecordKilled:
      return f.under_candidate && (!f.there_before || f.own_leftover);
    case FileUse::Sweep:
      return false;
    case FileUse::Take:
    case FileUse::TakeFailed:
      if (f.partial || f.single_stream || f.claim_marker) return false;
      // With "Clip.mp4" there before the run, only the video's own leftover gets past this line,
      // and then only as a whole file; a file that is new since the start is not held up here.
      if (f.there_before && !(f.own_leftover && f.whole)) return false;
      // Being named is not enough after an error: a merge target is named before it is written and
      // may be incomplete.
      if (use == FileUse::TakeFailed) return f.whole && f.reported_finished;
      return f.whole || f.named;
  }
  return false;
}

FileFacts sweep_facts(const fs::path& folder, std::string_view name) {
  FileFacts f;
  f.partial = is_partial_file(name);
  f.claim_marker = is_claim_marker(name);
  // Other files cannot be swept whatever the answer, so the question is asked only for these two
  // kinds.
  if (f.partial || f.claim_marker) f.name_in_use = name_in_use(folder, name);
  return f;
}

RecordedFiles::RecordedFiles(const DownloadMap& records, const RecordedFiles* earlier) {
  std::unique_lock<std::mutex> lock;
  // The earlier set may be in use by other threads that are filling in `seen`, so its lock is held
  // for the whole copy.
  if (earlier) lock = std::unique_lock(earlier->mu_);
  for (const auto& [id, record] : records) {
    std::string name = fs::path(record.file_path).filename().string();
    Held held{id, record.file_path, std::nullopt};
    if (earlier) {
      auto [begin, end] = earlier->by_name_.equal_range(name);
      // What is copied may also be "looked, and nothing was there". Losing that would make the new
      // set look again and credit the old record with a file that came later under the same name.
      for (auto it = begin; it != end; ++it)
        if (it->second.video_id == id && it->second.path == record.file_path)
          held.seen = it->second.seen;
    }
    by_name_.emplace(std::move(name), std::move(held));
  }
}

std::shared_ptr<const RecordedFiles> RecordedFiles::of(const DownloadsStore* store,
                                                       const RecordedFiles* earlier) {
  if (store)
    if (auto records = store->load_shared(); records && *records)
      return std::make_shared<const RecordedFiles>(**records, earlier);
  return std::make_shared<const RecordedFiles>();
}

const std::optional<FileIdentity>& RecordedFiles::Held::file() const {
  // The outer optional tells whether anyone has looked, the inner one whether a file was there.
  // The caller must hold mu_, since this writes through a const object.
  if (!seen) seen = identity_of(path);
  return *seen;
}

bool RecordedFiles::holds(const fs::path& file, std::string_view video_id) const {
  std::lock_guard lock(mu_);
  // Going by name first spares a stat for a file whose name appears in no record.
  auto [begin, end] = by_name_.equal_range(file.filename().string());
  if (begin == end) return false;
  const auto now = identity_of(file);
  if (!now) return false;
  return std::any_of(begin, end, [&](const auto& entry) {
    const Held& h = entry.second;
    // `now` holds a value here, so a record whose file was missing at its first look never
    // compares equal. A file changed since that look does not match either, as size or time
    // differs.
    return h.video_id != video_id && h.file() == now;
  });
}

void RecordedFiles::see_under(std::string_view candidate) const {
  std::lock_guard lock(mu_);
  // The names under a candidate sort right after it: "<candidate>" and "<candidate>.…".
  for (auto it = by_name_.lower_bound(std::string(candidate));
       it != by_name_.end() && it->first.starts_with(candidate); ++it)
    if (it->first.size() == candidate.size() || name_under(it->first, candidate))
      (void)it->second.file();
}

FolderOwners::FolderOwners(fs::path folder, std::vector<Leftovers> entries,
                           std::shared_ptr<const RecordedFiles> recorded)
    : folder_(std::move(folder)), entries_(std::move(entries)), recorded_(std::move(recorded)) {
  std::error_code ec;
  // Where no absolute path can be formed, the folder's text stays as the caller gave it.
  const fs::path abs = fs::absolute(folder_, ec);
  folder_text_ = (ec ? folder_ : abs).string();
}

FolderOwners FolderOwners::with_records(std::shared_ptr<const RecordedFiles> recorded) const {
  FolderOwners out = *this;
  out.recorded_ = std::move(recorded);
  return out;
}

namespace {

// Whether one of `names` (as yt-dlp printed them: relative to the folder, or absolute) is `file`
// of `folder`.
bool lists(const std::vector<std::string>& names, const fs::path& folder, const fs::path& file) {
  const fs::path name = file.filename();
  for (const auto& n : names) {
    const fs::path p(n);
    if (p.filename() != name) continue;
    if (p.is_relative()) {
      // A relative name counts only when it is bare; "sub/Clip.mp4" is another file than
      // "Clip.mp4" of the folder.
      if (p.parent_path().empty()) return true;
      continue;
    }
    struct stat a {
    }, b{};
    if (::stat(p.parent_path().c_str(), &a) == 0 && ::stat(folder.c_str(), &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return true;
  }
  return false;
}

}  // namespace

FileFacts FolderOwners::facts(const fs::path& file, const RunName& run,
                              const RunSight* seen) const {
  const std::string_view candidate = run.candidate;
  FileFacts f;
  f.under_candidate = path_library_stem(file) == candidate || named_under(file, candidate);
  f.whole = is_candidate_media(file, candidate);
  f.single_stream = is_single_stream(file, candidate);
  f.partial = is_partial_file(file);
  f.claim_marker = is_claim_marker(file);
  f.recorded_for_other = recorded_ && recorded_->holds(file, run.video_id);
  f.held_by_other_run = held_by_other_run(folder_, candidate, file);
  f.others_leftover = is_others_leftover(entries_, folder_text_, candidate, run.video_id, file);
  // A run without a known marker keeps name_lost false, so it is not refused for a marker it never
  // made.
  if (run.marker) f.name_lost = !own_marker_left(run);
  f.marker_in_use = f.claim_marker && claim_marker_in_use(file);
  if (!seen || !seen->before) {
    f.own_leftover = is_own_leftover(entries_, folder_text_, candidate, run.video_id, file);
  } else {
    // The run's own leftovers change as yt-dlp continues them: they are its own as they were
    // before it started, the same file.
    const std::string name = file.filename().string();
    if (auto it = seen->before->find(name); it != seen->before->end()) {
      struct stat st {};
      // The inode tells the old file from a new one under its name: with 10 noted before the start
      // and 12 now, the file was replaced and counts as new.
      f.there_before = ::stat(file.c_str(), &st) == 0 && st.st_ino == it->second;
    }
    f.own_leftover = f.there_before && seen->own_before.count(name) > 0;
  }
  // Without a sight, the facts about what the run saw stay false, and with them Take can rest only
  // on a whole file of the run's name.
  if (!seen) return f;
  if (seen->report) {
    f.named = lists(seen->report->named(), folder_, file);
    f.reported_finished = lists(seen->report->finished(), folder_, file);
    f.run_named_files = !seen->report->named().empty();
  }
  f.identified = seen->identified && identity_of(file) == seen->identified;
  return f;
}

MayContinue FolderOwners::continues(const std::string& video_id,
                                    const std::string& candidate) const {
  // The strings are copied but `this` is not, so the returned function must not outlive this
  // FolderOwners. The RunName it builds has no marker, which leaves name_lost out of the answer.
  return [this, video_id, candidate](std::string_view stem, const fs::path& file) {
    return (!candidate.empty() && stem == candidate) ||
           allows(FileUse::Continue, file, RunName{std::string(stem), video_id, {}});
  };
}

bool FolderOwners::own_marker_left(const RunName& run) const {
  const fs::path marker = folder_ / claim_marker_name(run.candidate);
  if (run.marker) {
    const auto now = identity_of(marker);
    // The device number is left out, so a drive mounted again under another number does not cost
    // the run its name; a missing marker gives false.
    return now && now->same_across_mounts(*run.marker);
  }
  return claim_marker_orphaned(marker);
}

}  // namespace vl
