// MP3 conversion with the system's FFmpeg on clips made at test time.

#include <unistd.h>

#include "src/commands/media_files.h"
#include "tests/commands/media_env.h"

namespace vl::media_test {
namespace {

struct Mp3Env : MediaEnv {
  fs::path dir = env.host.temp_dir() / "media";
  Mp3Env() {
    fs::create_directories(dir);
    link_ffmpeg();
  }
  InvokeAnswer convert(const std::string& path) const {
    return host().call("convert_video_to_mp3", {{"videoId", "any"}, {"videoPath", path}});
  }
  std::vector<std::string> progress_lines() const {
    std::vector<std::string> out;
    for (const auto& ev : host().events().events_named("conversion-progress"))
      out.push_back(json::parse(ev.payload).at("line").get<std::string>());
    return out;
  }
};

TEST(ConvertToMp3, ConvertsAndForwardsProgressLines) {
  Mp3Env e;
  make_clip(e.dir / "Clip.mp4");
  write_file(e.dir / "Clip.mp3", "old");  // replaced without a question

  auto answer = e.convert((e.dir / "Clip.mp4").string());
  ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << answer.body;
  EXPECT_EQ(json::parse(answer.body), (e.dir / "Clip.mp3").string());
  std::string mp3 = read_file(e.dir / "Clip.mp3");
  ASSERT_GT(mp3.size(), 1000u);
  EXPECT_TRUE(mp3.starts_with("ID3") || static_cast<unsigned char>(mp3[0]) == 0xFF);

  auto lines = e.progress_lines();
  ASSERT_FALSE(lines.empty());
  bool duration = false;
  for (const auto& l : lines) {
    EXPECT_TRUE(l.find("time=") != std::string::npos || l.find("Duration:") != std::string::npos)
        << l;
    // The input summary keeps its leading spaces.
    if (l.starts_with("  Duration:")) duration = true;
  }
  EXPECT_TRUE(duration);
  for (const auto& ev : e.host().events().events_named("conversion-progress"))
    EXPECT_TRUE(ev.payload.starts_with("{\"line\":\"")) << ev.payload;
}

TEST(ConvertToMp3, ALineThatIsNotTextEndsTheForwardingOnly) {
  Mp3Env e;
  // FFmpeg names its input before the summary: that line is the first that is not text.
  make_clip(e.dir / "bad\xFF.mp4");
  auto answer = e.convert((e.dir / "bad\xFF.mp4").string());
  ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << answer.body;
  // The MP3 takes the stem as text.
  EXPECT_EQ(json::parse(answer.body), (e.dir / "bad\xEF\xBF\xBD.mp3").string());
  EXPECT_GT(fs::file_size(e.dir / "bad\xEF\xBF\xBD.mp3"), 1000u);
  EXPECT_TRUE(e.progress_lines().empty());
}

TEST(ConvertToMp3, RefusesToWriteOverTheVideoItself) {
  Mp3Env e;
  make_clip(e.dir / "Song.mp4");
  fs::copy_file(e.dir / "Song.mp4", e.dir / "Song.mp3");
  const std::string before = read_file(e.dir / "Song.mp3");
  EXPECT_EQ(e.convert((e.dir / "Song.mp3").string()).body,
            "The MP3 file would replace the video file itself: " + (e.dir / "Song.mp3").string());
  // The same file under another name: a link where the MP3 would go.
  fs::create_symlink(e.dir / "Song.mp3", e.dir / "Alias.mp3");
  fs::create_symlink(e.dir / "Song.mp3", e.dir / "Alias.mkv");
  EXPECT_EQ(e.convert((e.dir / "Alias.mkv").string()).body,
            "The MP3 file would replace the video file itself: " + (e.dir / "Alias.mp3").string());
  EXPECT_EQ(read_file(e.dir / "Song.mp3"), before);
}

TEST(ConvertToMp3, Failures) {
  Mp3Env e;
  EXPECT_EQ(e.convert((e.dir / "none.mp4").string()).body,
            "Video file does not exist: " + (e.dir / "none.mp4").string());
  EXPECT_EQ(e.convert("/").body, "Invalid video file path");
  EXPECT_EQ(e.convert((e.dir / "..").string()).body, "Invalid video file path");
  // A folder passes the existence test and FFmpeg fails on it.
  fs::create_directories(e.dir / "Folder.mp4");
  EXPECT_EQ(e.convert((e.dir / "Folder.mp4").string()).body, "FFmpeg conversion failed");
  write_file(e.dir / "noise.mp4", "not a video");
  EXPECT_EQ(e.convert((e.dir / "noise.mp4").string()).body, "FFmpeg conversion failed");
}

TEST(ConvertToMp3, MissingFfmpegIsReportedFirst) {
  fakes::HttpServer site;  // has no FFmpeg build
  harness::HostOptions options;
  options.setup.hosts = harness::unreachable_hosts();
  options.setup.hosts->code_web = site.origin();
  harness::Host host(options);
  EXPECT_EQ(host.call_error("convert_video_to_mp3",
                            {{"videoId", "x"}, {"videoPath", "/no/such/file.mp4"}}),
            "Failed to download FFmpeg: 404 Not Found");
}

TEST(ConvertToMp3, RelativePathBeginningWithADash) {
  EXPECT_EQ(commands::media::mp3_conversion_args("-in.mp4", "-in.mp3"),
            (std::vector<std::string>{"-nostdin", "-i", "./-in.mp4", "-vn", "-acodec", "libmp3lame",
                                      "-ab", "192k", "-ar", "44100", "-y", "./-in.mp3"}));
  EXPECT_EQ(commands::media::mp3_conversion_args("/a/-in.mp4", "/a/-in.mp3")[2], "/a/-in.mp4");

  Mp3Env e;
  make_clip(e.dir / "-in.mp4");
  // Relative paths are taken from the host's working folder (this test runs in its own process).
  auto cwd = fs::current_path();
  fs::current_path(e.dir);
  auto answer = e.convert("-in.mp4");
  fs::current_path(cwd);
  EXPECT_EQ(json::parse(answer.body), "-in.mp3") << answer.body;
  EXPECT_TRUE(fs::exists(e.dir / "-in.mp3"));
}

}  // namespace
}  // namespace vl::media_test
