// MP3 conversion with the system's FFmpeg on clips made at test time.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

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
  InvokeAnswer call(const std::string& id, const std::string& path) const {
    return host().call("convert_video_to_mp3", {{"videoId", id}, {"videoPath", path}});
  }
  // Converts `path` as the download of a video recorded there.
  InvokeAnswer convert(const std::string& path) const {
    record("v", path);
    return call("v", path);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename());
    std::sort(out.begin(), out.end());
    return out;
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
  // FFmpeg shows the input's tags before its duration: the title is the first line not text.
  make_clip(e.dir / "Odd.mp4", 1, {"-metadata", "title=bad\xFF"});
  auto answer = e.convert((e.dir / "Odd.mp4").string());
  ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << answer.body;
  EXPECT_EQ(json::parse(answer.body), (e.dir / "Odd.mp3").string());
  EXPECT_GT(fs::file_size(e.dir / "Odd.mp3"), 1000u);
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

TEST(ConvertToMp3, OnlyTheFileRecordedForTheVideo) {
  Mp3Env e;
  make_clip(e.dir / "Clip.mp4");
  e.record("v", (e.dir / "Clip.mp4").string());
  make_clip(e.dir / "Other.mp4");
  write_file(e.dir / "Other.mp3", "someone's");
  const std::string other = (e.dir / "Other.mp4").string();
  EXPECT_EQ(e.call("v", other).body, "Not the downloaded file of video v: " + other);
  EXPECT_EQ(e.call("unknown", other).body, "Not the downloaded file of video unknown: " + other);
  EXPECT_EQ(read_file(e.dir / "Other.mp3"), "someone's");

  // The mapped path counts as the video's too.
  e.map("m", other);
  auto answer = e.call("m", other);
  ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << answer.body;
  EXPECT_GT(fs::file_size(e.dir / "Other.mp3"), 1000u);
}

TEST(ConvertToMp3, AFailedConversionLeavesNoPartialMp3) {
  Mp3Env e;
  make_clip(e.dir / "Long.mp4", 8);
  write_file(e.dir / "Long.mp3", "earlier");
  // Left by a conversion that was killed (another process id).
  write_file(e.dir / ".Long.mp3.tmp-999999999-0", "partial");
  e.record("v", (e.dir / "Long.mp4").string());

  // FFmpeg is stopped part way through the file: room for 16 KiB of 190.
  struct rlimit before {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  struct rlimit small = before;
  small.rlim_cur = 16 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto answer = e.call("v", (e.dir / "Long.mp4").string());
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);

  EXPECT_EQ(answer.body, "FFmpeg conversion failed");
  EXPECT_EQ(read_file(e.dir / "Long.mp3"), "earlier");
  EXPECT_EQ(e.names(), (std::vector<std::string>{"Long.mp3", "Long.mp4"}));
  fs::remove(e.dir / "Long.mp3");
  EXPECT_EQ(e.env.ok("has_mp3_file", {{"videoId", "v"}}), false);
  EXPECT_EQ(e.env.ok("get_mp3_path", {{"videoId", "v"}}), nullptr);

  // Done again with room: the whole file, and nothing else beside it.
  answer = e.call("v", (e.dir / "Long.mp4").string());
  ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << answer.body;
  EXPECT_GT(fs::file_size(e.dir / "Long.mp3"), 150'000u);
  EXPECT_EQ(e.names(), (std::vector<std::string>{"Long.mp3", "Long.mp4"}));
}

// An FFmpeg that ends well but writes nothing made no MP3: no empty file takes the name, and an
// earlier MP3 stays as it was.
TEST(ConvertToMp3, AnFfmpegThatWritesNothingMakesNoMp3) {
  Mp3Env e;
  fs::remove(e.env.data("ffmpeg"));
  write_file(e.env.data("ffmpeg"), "#!/bin/sh\nexit 0\n");
  fs::permissions(e.env.data("ffmpeg"), fs::perms::owner_all);
  write_file(e.dir / "Clip.mp4", "a video");
  e.record("v", (e.dir / "Clip.mp4").string());
  for (bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "an earlier MP3" : "no MP3 before");
    if (earlier) write_file(e.dir / "Clip.mp3", "earlier");
    EXPECT_EQ(e.call("v", (e.dir / "Clip.mp4").string()).body, "MP3 file was not created");
    if (earlier) {
      EXPECT_EQ(read_file(e.dir / "Clip.mp3"), "earlier");
      EXPECT_EQ(e.names(), (std::vector<std::string>{"Clip.mp3", "Clip.mp4"}));
      fs::remove(e.dir / "Clip.mp3");
    } else {
      EXPECT_EQ(e.names(), (std::vector<std::string>{"Clip.mp4"}));
      EXPECT_EQ(e.env.ok("has_mp3_file", {{"videoId", "v"}}), false);
    }
  }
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

// A relative path reads neither as an option nor as a protocol.
TEST(ConvertToMp3, RelativePathsAreLocalFiles) {
  EXPECT_EQ(
      commands::media::mp3_conversion_args("-in.mp4", "-in.mp3"),
      (std::vector<std::string>{"-nostdin", "-i", "./-in.mp4", "-vn", "-acodec", "libmp3lame",
                                "-ab", "192k", "-ar", "44100", "-f", "mp3", "-y", "./-in.mp3"}));
  EXPECT_EQ(commands::media::mp3_conversion_args("/a/-in.mp4", "/a/-in.mp3")[2], "/a/-in.mp4");
  EXPECT_EQ(commands::media::mp3_conversion_args("x:clip.mp4", "x:clip.mp3")[2], "./x:clip.mp4");

  Mp3Env e;
  for (const std::string name : {"-in", "x:clip", "file:clip"}) {
    make_clip(e.dir / (name + ".mp4"));
    // Relative paths are taken from the host's working folder (this test runs in its own
    // process).
    auto cwd = fs::current_path();
    fs::current_path(e.dir);
    auto answer = e.convert(name + ".mp4");
    fs::current_path(cwd);
    ASSERT_EQ(answer.kind, InvokeAnswer::Kind::Json) << name << ": " << answer.body;
    EXPECT_EQ(json::parse(answer.body), name + ".mp3");
    EXPECT_GT(fs::file_size(e.dir / (name + ".mp3")), 1000u) << name;
  }
}

}  // namespace
}  // namespace vl::media_test
