/*
 * Answers whether a path exists and works out file names, extensions, MP3 companion paths and
 * page-ready text. Apart from path_exists and the mapping lookup, these functions work on the
 * path's text alone and never touch the disk.
 */
#include "src/commands/media_files.h"

#include <sys/stat.h>

#include <cstring>

#include "base/json/json.h"
#include "base/utf8.h"
#include "src/stores/file_mapping.h"

namespace vl::commands::media {

// Any stat failure counts as absent, including a dangling link or a folder that may not be
// searched.
bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace {

// `path` without trailing "/" and "." parts (a lone "/" stays).
std::string_view trim_trailing(std::string_view path) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // Removing the "." can expose another "/", hence the loop: "a/b/./" becomes "a/b/.", then
    // "a/b/", then "a/b". A lone "." ends up empty.
    if (path == "." || path.ends_with("/.")) {
      path.remove_suffix(1);
      if (path.empty()) return path;
      continue;
    }
    return path;
  }
}

}  // namespace

std::optional<std::string_view> file_name_of(std::string_view path) {
  path = trim_trailing(path);
  if (path.empty() || path == "/") return std::nullopt;
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 == 0
  if (name == "..") return std::nullopt;
  return name;
}

std::string_view stem_before_last_dot(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// A name ending in a dot, such as "clip.", has an empty extension rather than none.
std::optional<std::string_view> file_extension(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// The name must come from the trimmed path, as its length is used to cut off the folder.
// "/v/talk.en.mp4/" gives "/v/talk.en.mp3", and "clip.mp4" gives "clip.mp3" without a leading "/".
std::optional<std::string> mp3_path_for(std::string_view video_path) {
  std::string_view trimmed = trim_trailing(video_path);
  auto name = file_name_of(trimmed);
  if (!name) return std::nullopt;
  // The folder: everything before the name, without its trailing "/" (but a root stays "/").
  std::string_view folder = trimmed.substr(0, trimmed.size() - name->size());
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  // Only the stem is made valid UTF-8; the folder keeps its bytes so that it still names the same
  // place on disk.
  out += utf8::to_valid_lossy(stem_before_last_dot(*name));
  out += ".mp3";
  return out;
}

std::optional<std::string> mapped_path(const FileMapping& mapping, std::string_view video_id) {
  auto row = mapping.get_file_path(video_id);
  if (!row) return std::nullopt;
  return std::move(*row);
}

std::string path_text(std::string_view path) { return utf8::to_valid_lossy(path); }

std::string path_json(std::string_view path) {
  std::string out;
  json::write_string(out, path_text(path));
  return out;
}

}  // namespace vl::commands::media
