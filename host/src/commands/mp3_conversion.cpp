// convert_video_to_mp3: the sound of a downloaded video as an MP3 beside it, through FFmpeg, with
// its progress lines forwarded to the page.

#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/commands/media_files.h"
#include "src/tools/ffmpeg.h"

namespace vl::commands {

using namespace media;

namespace {

constexpr std::string_view kConversionProgressEvent = "conversion-progress";

// A relative path that begins with "-" would read as an option.
std::string as_operand(const std::string& path) {
  if (path.starts_with('-')) return "./" + path;
  return path;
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

}  // namespace

std::vector<std::string> media::mp3_conversion_args(const std::string& video_path,
                                                    const std::string& mp3_path) {
  return {"-nostdin", "-i",      as_operand(video_path),
          "-vn",      "-acodec", "libmp3lame",
          "-ab",      "192k",    "-ar",
          "44100",    "-y",      as_operand(mp3_path)};
}

Answer convert_video_to_mp3(const AppHandle& app, const std::string& /*video_id*/,
                            const std::string& video_path) {
  VL_TRY_ASSIGN(auto ffmpeg,
                library::need_state<FFmpegManager>(app, "ffmpeg", "convert_video_to_mp3"));
  VL_TRY(ffmpeg->ensure_ffmpeg());
  if (!path_exists(video_path)) return Error("Video file does not exist: " + video_path);
  auto mp3 = mp3_path_for(video_path);
  if (!mp3) return Error("Invalid video file path");
  // A video already named *.mp3 would be overwritten by its own conversion.
  if (same_file(video_path, *mp3)) {
    return Error("The MP3 file would replace the video file itself: " + path_text(*mp3));
  }

  VL_TRY_ASSIGN(auto child, platform::Child::spawn(ffmpeg->ffmpeg_path(),
                                                   mp3_conversion_args(video_path, *mp3)));
  forward_conversion_progress(app, *child);
  VL_TRY_ASSIGN(auto status, child->wait());
  if (!status.success()) return Error("FFmpeg conversion failed");
  if (!path_exists(*mp3)) return Error("MP3 file was not created");
  return path_json(*mp3);
}

}  // namespace vl::commands
