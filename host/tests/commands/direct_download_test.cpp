// download_video_direct: the real yt-dlp and FFmpeg on a clip served on loopback, and the
// failure paths with a scripted stand-in.

#include "base/rfc3339.h"
#include "src/tools/ytdlp_args.h"
#include "tests/commands/media_env.h"

namespace vl::media_test {
namespace {

TEST(DownloadVideoDirect, RealDownloadLandsInAdhocAndTwiceGetsANewName) {
  MediaEnv e(false);
  e.link_real_ytdlp();
  e.link_ffmpeg();
  e.use_download_dir();
  make_clip(e.env.host.temp_dir() / "video.mp4");
  // No Last-Modified: yt-dlp would date the file by it and the output search would miss it.
  e.video.route(
      "/media/video.mp4",
      {200, {{"Content-Type", "video/mp4"}}, read_file(e.env.host.temp_dir() / "video.mp4")});
  const std::string url = e.video.url("/media/video.mp4");
  const fs::path folder = e.downloads_dir() / "Ad-hoc downloads";

  auto first = e.host().call("download_video_direct", {{"videoUrl", url}});
  ASSERT_EQ(first.kind, InvokeAnswer::Kind::Json) << first.body;
  EXPECT_EQ(first.body, "null");
  EXPECT_EQ(read_file(folder / "video.mp4"), read_file(e.env.host.temp_dir() / "video.mp4"));
  // The id is "video" for this address, so a second download of it meets the same key in both
  // stores.
  EXPECT_EQ(*e.mapping().get_file_path("video"), (folder / "video.mp4").string());
  auto record = *e.downloads().load();
  // Asserted before the lookups below, since indexing a standard map with a missing key would add
  // an empty record.
  ASSERT_EQ(record.count("video"), 1u);
  EXPECT_EQ(record["video"].channel_id, "adhoc");
  EXPECT_EQ(record["video"].file_path, (folder / "video.mp4").string());
  EXPECT_TRUE(rfc3339::parse(record["video"].downloaded_at).ok());
  EXPECT_TRUE(record["video"].downloaded_at.ends_with("+00:00"));
  EXPECT_EQ(e.env.ok("get_adhoc_downloads").size(), 1u);

  // The first file must survive a repeat of the same address, so the second takes a numbered name
  // beside it.
  EXPECT_EQ(e.host().call("download_video_direct", {{"videoUrl", url}}).body, "null");
  EXPECT_TRUE(fs::exists(folder / "video.mp4"));
  EXPECT_TRUE(fs::exists(folder / "video (1).mp4"));
  // The newer download's records replace the first.
  EXPECT_EQ(*e.mapping().get_file_path("video"), (folder / "video (1).mp4").string());
  EXPECT_EQ(*e.downloads().get_file_path("video"), (folder / "video (1).mp4").string());

  // A direct download reports progress but goes around the queue: no queue event is sent and no
  // queue file is written.
  EXPECT_FALSE(e.host().events().events_named("download-progress").empty());
  EXPECT_TRUE(e.host().events().events_named("queue-updated").empty());
  EXPECT_FALSE(fs::exists(e.queue().file()));
}

// The scripted stand-in answers by run number: run 1 is the information query, run 2 the
// download.
struct ShellDirectEnv {
  // Declared before env, whose initializer uses it: members are built in this order and destroyed
  // in reverse, so the server also outlives env.
  fakes::HttpServer video;
  library_test::ShellEnv env{loopback_video_hosts(video)};
  fs::path downloads_dir() const { return env.host.temp_dir() / "downloads"; }
  void use_download_dir() {
    fs::create_directories(downloads_dir());
    env.ok("set_download_directory", {{"directory", downloads_dir().string()}});
  }
  // Leaves out the version checks, so that entry 0 is the information query and entry 1 the
  // download.
  std::vector<std::vector<std::string>> runs() const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : env.sh.calls())
      if (c != std::vector<std::string>{"--version"}) out.push_back(c);
    return out;
  }
};

TEST(DownloadVideoDirect, NoDirectoryFailsBeforeYtDlpRuns) {
  ShellDirectEnv e;
  EXPECT_EQ(e.env.err("download_video_direct", {{"videoUrl", "https://youtu.be/Aa1Bb2Cc3Dd"}}),
            "Download directory not set. Please configure it in settings.");
  // Looks at calls() and not runs(), so even a version check would fail the test.
  EXPECT_TRUE(e.env.sh.calls().empty());
}

TEST(DownloadVideoDirect, PrivateVideoCreatesNoFolder) {
  ShellDirectEnv e;
  e.use_download_dir();
  // The error text decides the message here, not the exit code. The failure comes from the query,
  // before the ad-hoc folder is made.
  e.env.sh.on_run(1, {.err = "ERROR: [youtube] Aa1Bb2Cc3Dd: Private video\n", .exit_code = 1});
  EXPECT_EQ(e.env.err("download_video_direct", {{"videoUrl", "https://youtu.be/Aa1Bb2Cc3Dd"}}),
            "This video is private and cannot be downloaded.");
  EXPECT_FALSE(fs::exists(e.downloads_dir() / "Ad-hoc downloads"));
}

TEST(DownloadVideoDirect, AdhocFolderThatCannotBeMade) {
  ShellDirectEnv e;
  e.use_download_dir();
  // A plain file under the folder's name makes creating the directory fail, after the query has
  // succeeded and before the download would start.
  write_file(e.downloads_dir() / "Ad-hoc downloads", "a file where the folder goes");
  e.env.sh.on_run(1, {.out = R"({"id": "Aa1Bb2Cc3Dd", "title": "T"})"});
  EXPECT_EQ(e.env.err("download_video_direct", {{"videoUrl", "https://youtu.be/Aa1Bb2Cc3Dd"}}),
            "Failed to create 'Ad-hoc downloads' directory: Not a directory (os error 20)");
  EXPECT_EQ(e.runs().size(), 1u);  // the query ran, the download did not
}

TEST(DownloadVideoDirect, CommandLineAndTheDirectExitCodeTexts) {
  ShellDirectEnv e;
  e.use_download_dir();
  fs::create_symlink("/usr/bin/ffmpeg", e.env.data("ffmpeg"));
  // The request below carries "&list=L", but both command lines must hold this address, built from
  // the video id alone.
  const std::string watch = e.env.ytdlp->hosts().watch_url("Aa1Bb2Cc3Dd");
  struct Case {
    int code;
    std::string expected;
  } cases[] = {
      {120, "Download failed: Network error or connection timeout."},
      {1, "Download failed: The video may be unavailable or restricted."},
      {7, "Download failed with exit code: 7."},
  };
  // Every case uses up two runs, a query that succeeds and a download that fails: runs 1 and 2,
  // then 3 and 4, then 5 and 6. Hence the six runs expected afterwards.
  int listing = 0;
  for (const auto& c : cases) {
    e.env.sh.on_run(++listing, {.out = R"({"id": "Aa1Bb2Cc3Dd", "title": "A: Title?"})"});
    e.env.sh.on_run(++listing, {.exit_code = c.code});
    EXPECT_EQ(e.env.err("download_video_direct",
                        {{"videoUrl", "https://www.youtube.com/watch?v=Aa1Bb2Cc3Dd&list=L"}}),
              c.expected);
  }
  auto runs = e.runs();
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{"-J", "--no-playlist", "--no-warnings",
                                               "--socket-timeout", "30", "--", watch}));
  // The download: the default selector, a template relative to the ad-hoc folder (yt-dlp runs
  // there), "--" and the watch address last.
  const auto& dl = runs[1];
  // Guards the fixed indexes below; dl[3] is the output template.
  ASSERT_GT(dl.size(), 4u);
  // The colon and question mark of "A: Title?" each become an underscore in the file name.
  EXPECT_TRUE(dl[3].starts_with("A_ Title_")) << dl[3];
  // The expected command line comes from the same builder, so the comparison shows which options
  // were chosen, not how they are spelled. The template is copied from dl[3] itself, which leaves
  // only its start checked, by the line above.
  YtDlpOptions download;
  download.kind = YtDlpOptions::Kind::Download;
  download.target = watch;
  // Slashes separate fallbacks, tried from the left: the best format up to 1080 lines, then up to
  // 720, then whatever is best.
  download.format_selector = "best[height<=1080]/best[height<=720]/best";
  download.output_template = dl[3];
  download.ffmpeg_folder = e.env.host.data_dir().string();
  EXPECT_EQ(dl, ytdlp_args(download));
  // The "--" ends the options, so an address can never be taken for one.
  EXPECT_EQ(dl[dl.size() - 2], "--");
  // The folder is made before the download runs, so it is there although all three downloads
  // failed.
  EXPECT_TRUE(fs::is_directory(e.downloads_dir() / "Ad-hoc downloads"));
}

}  // namespace
}  // namespace vl::media_test
