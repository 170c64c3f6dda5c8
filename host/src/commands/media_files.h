// Downloaded files on disk: existence, the MP3 companion rule, and paths as the page gets them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {
class FileMapping;
}

namespace vl::commands::media {

// Whether the system reports anything at `path`, links followed (a folder counts).
bool path_exists(const std::string& path);

// The last component of `path`, ignoring trailing "/" and "." parts; none when the path ends in
// a root or a ".." part, or is empty.
std::optional<std::string_view> file_name_of(std::string_view path);

// The name without its last extension: the text before the last dot, unless that dot is the
// first character (unlike the path library's stem, ".." is cut to ".").
std::string_view stem_before_last_dot(std::string_view name);
// The text after the last dot, unless that dot is the first character; none without a dot.
std::optional<std::string_view> file_extension(std::string_view name);

// The MP3 companion of a video file: its stem followed by ".mp3" in the same folder. None when
// the path has no file name.
std::optional<std::string> mp3_path_for(std::string_view video_path);

// The mapped path of the video's file-mapping row; a database failure counts as no row.
std::optional<std::string> mapped_path(const FileMapping& mapping, std::string_view video_id);

// A path as text for the page: every invalid sequence becomes U+FFFD.
std::string path_text(std::string_view path);
// A JSON string holding path_text(path).
std::string path_json(std::string_view path);

// FFmpeg's arguments for converting `video_path` to MP3 in `output_path` (a relative path is
// given as "./...", so that it can read neither as an option nor as a protocol).
std::vector<std::string> mp3_conversion_args(const std::string& video_path,
                                             const std::string& output_path);

}  // namespace vl::commands::media
