// convert_video_to_mp3: the sound of a downloaded video as an MP3 beside it, through FFmpeg, with
// its progress lines forwarded to the page.

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/scoped_fd.h"
#include "base/utf8.h"
#include "platform/atomic_file.h"
#include "platform/process.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/commands/media_files.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/tools/ffmpeg.h"

namespace vl::commands {

using namespace media;

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kConversionProgressEvent = "conversion-progress";

// A relative path could read as an option ("-x.mp4") or as a protocol ("x:clip.mp4"): with "./"
// before it, FFmpeg can only take it as a local file.
std::string as_operand(const std::string& path) {
  if (path.starts_with('/')) return path;
  return "./" + path;
}

// Whether both paths name one file (also through links or other spellings).
bool same_file(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {};
  struct stat sb {};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string progress_payload(std::string_view line) {
  std::string out = "{\"line\":";
  json::write_string(out, line);
  out += '}';
  return out;
}

// Forwards FFmpeg's progress lines until its output ends. After a line that is not valid text
// nothing more is forwarded, but the output is still drained so that FFmpeg never writes into a
// closed pipe.
void forward_conversion_progress(const AppHandle& app, platform::Child& ffmpeg) {
  bool forwarding = true;
  for (;;) {
    auto next = ffmpeg.next_line();
    if (!next) {
      // Nobody reads any more: FFmpeg must not block on a full pipe.
      ffmpeg.close_output();
      return;
    }
    if (next->what == platform::Child::Read::End) return;
    if (!forwarding || next->stream != platform::Stream::Err) continue;
    const std::string& line = next->line;
    if (!utf8::is_valid(line)) {
      forwarding = false;
      continue;
    }
    if (line.find("time=") != std::string::npos || line.find("Duration:") != std::string::npos)
      app.emit(kConversionProgressEvent, progress_payload(line));
  }
}

// The stored path of the video that `video_path` names: its mapping row's or its record's (as
// stored, or as the page was given it). The page may convert nothing else: the MP3 goes beside
// the file and replaces one of the same stem.
Result<std::optional<std::string>> recorded_source(const Call& call, const std::string& video_id,
                                                   const std::string& video_path) {
  auto names = [&](const std::string& stored) {
    return stored == video_path || path_text(stored) == video_path;
  };
  VL_TRY_ASSIGN(auto mapping, need<FileMapping>(call));
  if (auto mapped = mapped_path(*mapping, video_id); mapped && names(*mapped)) return mapped;
  VL_TRY_ASSIGN(auto downloads, need<DownloadsStore>(call));
  VL_TRY_ASSIGN(auto recorded, downloads->get_file_path(video_id));
  if (recorded && names(*recorded)) return recorded;
  return std::optional<std::string>();
}

// Runs FFmpeg into a temporary file beside the MP3 and renames it into place on success, so that
// the MP3 name never holds a partial file; a failure removes the temporary file.
Result<void> convert_into(const AppHandle& app, const FFmpegManager& ffmpeg,
                          const std::string& video_path, const std::string& mp3) {
  // Those of conversions that were killed.
  fs::path target(mp3);
  platform::remove_stale_temporaries(target.parent_path().empty() ? "." : target.parent_path(),
                                     target.filename().string());
  fs::path partial;
  VL_TRY_ASSIGN(ScopedFD fd, platform::create_temporary(target, partial));
  fd.reset();
  auto converted = [&]() -> Result<void> {
    VL_TRY_ASSIGN(auto child, platform::Child::spawn(ffmpeg.ffmpeg_path(),
                                                     mp3_conversion_args(video_path, partial)));
    forward_conversion_progress(app, *child);
    VL_TRY_ASSIGN(auto status, child->wait());
    if (!status.success()) return Error("FFmpeg conversion failed");
    // The temporary file exists from the start: an empty one is an output FFmpeg never wrote.
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0 || st.st_size == 0 ||
        ::rename(partial.c_str(), target.c_str()) != 0)
      return Error("MP3 file was not created");
    return ok();
  }();
  if (!converted) ::unlink(partial.c_str());
  return converted;
}

}  // namespace

std::vector<std::string> media::mp3_conversion_args(const std::string& video_path,
                                                    const std::string& output_path) {
  // The output's name does not end in ".mp3" (a temporary file): the format is named.
  return {"-nostdin",
          "-i",
          as_operand(video_path),
          "-vn",
          "-acodec",
          "libmp3lame",
          "-ab",
          "192k",
          "-ar",
          "44100",
          "-f",
          "mp3",
          "-y",
          as_operand(output_path)};
}

Answer convert_video_to_mp3(const Call& call, const std::string& video_id,
                            const std::string& video_path) {
  VL_TRY_ASSIGN(auto ffmpeg, need<FFmpegManager>(call));
  VL_TRY(ffmpeg->ensure_ffmpeg());
  VL_TRY_ASSIGN(auto source, recorded_source(call, video_id, video_path));
  if (!source) return Error("Not the downloaded file of video " + video_id + ": " + video_path);
  if (!path_exists(*source)) return Error("Video file does not exist: " + video_path);
  auto mp3 = mp3_path_for(*source);
  if (!mp3) return Error("Invalid video file path");
  // A video already named *.mp3 would be overwritten by its own conversion.
  if (same_file(*source, *mp3)) {
    return Error("The MP3 file would replace the video file itself: " + path_text(*mp3));
  }
  VL_TRY(convert_into(call.app, *ffmpeg, *source, *mp3));
  return path_json(*mp3);
}

}  // namespace vl::commands
