// Where a video's downloaded file and its MP3 companion lie, and whether they are on disk.

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "framework/core/fs_scope.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/commands/media_files.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"

namespace vl::commands {

using namespace media;

namespace {

struct Stores {
  std::shared_ptr<FileMapping> mapping;
  std::shared_ptr<DownloadsStore> downloads;
};

Result<Stores> lookup_stores(const Call& call) {
  VL_TRY_ASSIGN(auto mapping, need<FileMapping>(call));
  VL_TRY_ASSIGN(auto downloads, need<DownloadsStore>(call));
  return Stores{std::move(mapping), std::move(downloads)};
}

// The video file the MP3 lookups start from: the mapped path when it is on disk; nothing when a
// row names a missing file (the record is not consulted then); else the recorded path.
Result<std::optional<std::string>> mp3_source(const Stores& s, const std::string& video_id) {
  if (auto mapped = mapped_path(*s.mapping, video_id)) {
    if (!path_exists(*mapped)) return std::optional<std::string>();
    return mapped;
  }
  return s.downloads->get_file_path(video_id);
}

// The MP3 companion of `source` when both are on disk.
std::optional<std::string> existing_mp3(const std::optional<std::string>& source) {
  if (!source || !path_exists(*source)) return std::nullopt;
  auto mp3 = mp3_path_for(*source);
  if (!mp3 || !path_exists(*mp3)) return std::nullopt;
  return mp3;
}

// Hands a path to the page: it becomes readable through the page's file-system scope.
std::string hand_out(const AppHandle& app, const std::string& path) {
  std::string text = path_text(path);
  admit_to_fs_scope(app, text);
  return path_json(text);
}

}  // namespace

Answer get_download_path(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto s, lookup_stores(call));
  if (auto mapped = mapped_path(*s.mapping, video_id); mapped && path_exists(*mapped)) {
    return hand_out(call.app, *mapped);
  }
  // The record is handed out as stored, on disk or not.
  VL_TRY_ASSIGN(auto recorded, s.downloads->get_file_path(video_id));
  if (!recorded) return std::string("null");
  return hand_out(call.app, *recorded);
}

Answer is_video_downloaded(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto s, lookup_stores(call));
  bool present = false;
  if (auto mapped = mapped_path(*s.mapping, video_id)) {
    present = path_exists(*mapped);
  } else if (auto recorded = s.downloads->get_file_path(video_id); recorded && *recorded) {
    present = path_exists(**recorded);
  }
  return std::string(present ? "true" : "false");
}

Answer get_mp3_path(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto s, lookup_stores(call));
  VL_TRY_ASSIGN(auto source, mp3_source(s, video_id));
  auto mp3 = existing_mp3(source);
  if (!mp3) return std::string("null");
  return hand_out(call.app, *mp3);
}

Answer has_mp3_file(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto s, lookup_stores(call));
  VL_TRY_ASSIGN(auto source, mp3_source(s, video_id));
  return std::string(existing_mp3(source) ? "true" : "false");
}

Answer verify_video_file(const Call& call, const std::string& video_id) {
  VL_TRY_ASSIGN(auto downloads, need<DownloadsStore>(call));
  VL_TRY_ASSIGN(auto recorded, downloads->get_file_path(video_id));
  if (!recorded || !path_exists(*recorded)) return std::string("null");
  char resolved[PATH_MAX];
  if (::realpath(recorded->c_str(), resolved) == nullptr) {
    return Error("Failed to get absolute path: " + os_error_text(errno));
  }
  return path_json(resolved);
}

}  // namespace vl::commands
