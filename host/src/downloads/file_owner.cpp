#include "src/downloads/file_owner.h"

#include <sys/stat.h>

#include "src/downloads/download_names.h"
#include "src/downloads/name_claims.h"

namespace vl {

namespace fs = std::filesystem;

bool may(FileUse use, const FileFacts& f) {
  if (f.recorded_download || f.others) return false;
  switch (use) {
    case FileUse::Continue:
      return f.under_candidate && f.own_leftover;
    case FileUse::Record:
      return f.under_candidate && (!f.there_before || f.own_leftover);
    case FileUse::Take:
    case FileUse::TakeFailed:
      if (f.partial || f.single_stream || f.claim_marker) return false;
      if (f.there_before && !(f.own_leftover && f.whole)) return false;
      if (use == FileUse::TakeFailed) return f.whole && f.named;
      return f.whole || f.named;
  }
  return false;
}

RecordedFiles::RecordedFiles(const DownloadMap& records) {
  for (const auto& [id, record] : records) {
    fs::path p(record.file_path);
    by_name_.emplace(p.filename().string(), std::move(p));
  }
}

std::shared_ptr<const RecordedFiles> RecordedFiles::of(const DownloadsStore* store) {
  if (store)
    if (auto records = store->load_shared(); records && *records)
      return std::make_shared<const RecordedFiles>(**records);
  return std::make_shared<const RecordedFiles>();
}

bool RecordedFiles::holds(const fs::path& file) const {
  auto [begin, end] = by_name_.equal_range(file.filename().string());
  if (begin == end) return false;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  for (auto it = begin; it != end; ++it) {
    struct stat r {};
    if (::stat(it->second.c_str(), &r) == 0 && r.st_dev == st.st_dev && r.st_ino == st.st_ino)
      return true;
  }
  return false;
}

FolderOwners::FolderOwners(fs::path folder, std::vector<Leftovers> entries,
                           std::shared_ptr<const RecordedFiles> recorded)
    : folder_(std::move(folder)), entries_(std::move(entries)), recorded_(std::move(recorded)) {
  std::error_code ec;
  const fs::path abs = fs::absolute(folder_, ec);
  folder_text_ = (ec ? folder_ : abs).string();
}

FileFacts FolderOwners::facts(const fs::path& file, std::string_view candidate,
                              std::string_view video_id) const {
  FileFacts f;
  f.under_candidate = path_library_stem(file) == candidate || named_under(file, candidate);
  f.whole = is_candidate_media(file, candidate);
  f.single_stream = is_single_stream(file, candidate);
  f.partial = is_partial_file(file);
  f.claim_marker = is_claim_marker(file);
  f.recorded_download = recorded_ && recorded_->holds(file);
  f.own_leftover = is_own_leftover(entries_, folder_text_, candidate, video_id, file);
  f.others = held_by_other_run(folder_, candidate, file) ||
             is_others_leftover(entries_, folder_text_, candidate, video_id, file);
  return f;
}

}  // namespace vl
