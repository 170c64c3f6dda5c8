// The queue worker with Debian's own yt-dlp and FFmpeg against a video served on loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <set>

#include "platform/process.h"
#include "tests/downloads/dl_env.h"
#include "tests/fakes/http_server.h"

namespace vl::dl_test {
namespace {

// An HTTP date of now, so that the file looks fresh whatever yt-dlp does with it.
std::string http_date_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A media file made by FFmpeg from its lavfi sources, as bytes.
std::string make_media(const fs::path& file, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-nostdin", "-hide_banner", "-loglevel", "error"};
  all.insert(all.end(), args.begin(), args.end());
  all.insert(all.end(), {"-y", file.string()});
  auto run = platform::run_capture("/usr/bin/ffmpeg", all);
  EXPECT_TRUE(run.ok() && run->status.success()) << (run.ok() ? run->err : "");
  return test_support::read_file(file);
}

// The checksum of a file's video packets as they are stored: the same for a stream and for a
// file it was merged into.
std::string video_packets_md5(const fs::path& file) {
  auto run = platform::run_capture(
      "/usr/bin/ffmpeg", {"-nostdin", "-hide_banner", "-loglevel", "error", "-i", file.string(),
                          "-map", "0:v", "-c", "copy", "-f", "md5", "-"});
  EXPECT_TRUE(run.ok() && run->status.success()) << (run.ok() ? run->err : "");
  return run.ok() ? run->out : "";
}

// A file's bytes from the "Range: bytes=N-" of a request, as a 206 answer.
fakes::Reply ranged(const fakes::LoggedRequest& request, const std::string& body,
                    const std::string& type) {
  std::size_t from = std::stoul(request.header("Range")->substr(std::string("bytes=").size()));
  return fakes::Reply{
      206,
      {{"Content-Type", type},
       {"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                             "/" + std::to_string(body.size())}},
      body.substr(from)};
}

// What holds a server's answers until the test opens it; it opens on every way out of the test,
// so that the server's thread ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void open_now() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
};
template <class G>
struct OpensAtExit {
  std::shared_ptr<G> gate;
  ~OpensAtExit() { gate->open_now(); }
};

// Holds a download's own GET (the second: the first is yt-dlp's look at the address) half way
// until the gate opens.
struct HoldingGate : Gate {
  int gets = 0;
  bool held = false;

  static fakes::Reply answer(const std::shared_ptr<HoldingGate>& gate,
                             const fakes::LoggedRequest& request, fakes::Reply whole) {
    std::lock_guard lock(gate->mu);
    if (request.method != "GET" || ++gate->gets != 2) return whole;
    whole.hold_after = whole.body.size() / 2;
    whole.hold = [gate] {
      std::unique_lock lock(gate->mu);
      gate->held = true;
      gate->cv.notify_all();
      gate->cv.wait_for(lock, 180s, [&] { return gate->open; });
    };
    return whole;
  }
  bool wait_held(std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return held; });
  }
};

// Debian's yt-dlp and FFmpeg as the application's tools in a data folder, in place of whatever
// stand-ins lie there.
void use_real_tools(const fs::path& data) {
  for (const char* tool : {"yt-dlp", "ffmpeg"}) {
    fs::remove(data / tool);
    fs::create_symlink(fs::path("/usr/bin") / tool, data / tool);
  }
}

// What a test queues of a video besides its id and address.
struct Video {
  std::string title = "Clip";
  std::string channel = "Chan";
  std::string channel_id = "UC";
  std::optional<std::string> format_id;
};

// The environment with the real programs in place of the fake and the stand-in.
struct RealEnv : DlEnv {
  fakes::HttpServer server;
  std::string clip;

  RealEnv() {
    use_real_tools(host.data_dir());
    clip = make_media(host.temp_dir() / "clip.mp4",
                      {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-f", "lavfi",
                       "-i", "sine=duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
    server.route(
        "/media/clip.mp4",
        fakes::Reply{
            200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, clip});
  }

  // Queues video `id` (again) at `target` of the server; the worker starts with the first.
  void queue(const std::string& id, const std::string& target, const Video& video = {}) {
    host.call_ok("remove_from_queue", {{"videoId", id}});
    json args = {{"videoId", id},
                 {"videoUrl", server.url(target)},
                 {"videoTitle", video.title},
                 {"channelId", video.channel_id},
                 {"channelName", video.channel}};
    if (video.format_id) args["formatId"] = *video.format_id;
    host.call_ok("add_to_queue", args);
    if (!worker_started) start_worker();
    worker_started = true;
  }
  // The same, then waits for its end: its status.
  std::string download(const std::string& id, const std::string& target, const Video& video = {}) {
    queue(id, target, video);
    EXPECT_TRUE(eventually([&] { return finished(id); }, 120s)) << item(id);
    return status(id);
  }
  fs::path recorded(const std::string& id) const { return records().load()->at(id).file_path; }

  // Serves the clip at `target`: whole to yt-dlp's look at the address, then cut half way with
  // its resume refused (`meanwhile` runs at each cut) until `resume` is called.
  struct CutServer {
    std::mutex mu;
    int whole_gets = 0;
    bool resumable = false;
    void resume() {
      std::lock_guard lock(mu);
      resumable = true;
    }
  };
  std::shared_ptr<CutServer> serve_cut(const std::string& target,
                                       std::function<void()> meanwhile = {}) {
    auto cut = std::make_shared<CutServer>();
    server.route(target, [cut, clip = clip, meanwhile](const fakes::LoggedRequest& request) {
      std::lock_guard lock(cut->mu);
      if (request.header("Range"))
        return cut->resumable ? ranged(request, clip, "video/mp4") : fakes::Reply{403, {}, "no"};
      if (++cut->whole_gets == 1 || cut->resumable)
        return fakes::Reply{200, {{"Content-Type", "video/mp4"}}, clip};
      if (meanwhile) meanwhile();
      return fakes::Reply{
          200,
          {{"Content-Type", "video/mp4"}, {"Content-Length", std::to_string(clip.size())}},
          clip.substr(0, clip.size() / 2)};
    });
    return cut;
  }

 private:
  bool worker_started = false;
};

TEST(RealYtDlpDownload, QueuedDownloadLandsInTheChannelFolderWithItsRecords) {
  RealEnv e;
  ASSERT_EQ(e.download("real1", "/media/clip.mp4",
                       {.title = "Real: Clip", .channel = "Real Channel", .channel_id = "UCreal"}),
            "Completed")
      << e.item("real1");
  fs::path file = e.downloads / "Real Channel" / "Real_ Clip.mp4";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::file_size(file), e.clip.size());
  auto rec = e.records().load();
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->at("real1").file_path, file.string());
  EXPECT_EQ(rec->at("real1").channel_id, "UCreal");
  EXPECT_EQ(*e.mapping().get_file_path("real1").value(), file.string());
  EXPECT_FALSE(e.host.events().events_named("download-progress").empty());
}

// A long title in a multi-byte script and a "%" in the download directory: the name fits the
// file system and yt-dlp takes the folder literally.
TEST(RealYtDlpDownload, LongCjkTitleAndAPercentInTheFolder) {
  RealEnv e;
  fs::path dir = e.host.temp_dir() / "100% %(id)s";
  fs::create_directories(dir);
  ASSERT_TRUE(e.settings().set_download_directory(dir.string()).ok());
  std::string title;
  for (int i = 0; i < 90; ++i) title += "\xE6\x97\xA5";  // 270 bytes
  ASSERT_EQ(e.download("cjk", "/media/clip.mp4", {.title = title, .channel = ".."}), "Completed")
      << e.item("cjk");
  fs::path file = e.records().load()->at("cjk").file_path;
  EXPECT_EQ(file.parent_path(), dir / "_");
  EXPECT_EQ(file.extension(), ".mp4");
  EXPECT_LE(file.filename().string().size(), 255u);
  EXPECT_EQ(title.rfind(file.stem().string(), 0), 0u);
  EXPECT_EQ(fs::file_size(file), e.clip.size());
}

// yt-dlp expands "$NAME", "${NAME}" and a leading "~" in an output template; a download
// directory holding them is used exactly as written all the same.
TEST(RealYtDlpDownload, ShellLikeFolderNamesAreTakenLiterally) {
  test_support::TempDir home;
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ::setenv("HOME", home.path().c_str(), 1);  // where a wrongly expanded "~" would lead
  ::setenv("VLPROBE", "elsewhere", 1);
  // A relative directory that begins with "~", beside this test's working folder.
  fs::path tilde = fs::path("~") / ("vl-" + std::to_string(::getpid()));
  {
    RealEnv e;
    struct Case {
      std::string directory;  // as stored in the settings
      fs::path real;          // where it lies
    } cases[] = {
        {(e.host.temp_dir() / "dl" / "$VLPROBE").string(), e.host.temp_dir() / "dl" / "$VLPROBE"},
        {(e.host.temp_dir() / "${VLPROBE}").string(), e.host.temp_dir() / "${VLPROBE}"},
        {tilde.string(), fs::absolute(tilde)},
    };
    int n = 0;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.directory);
      fs::create_directories(c.real);
      ASSERT_TRUE(e.settings().set_download_directory(c.directory).ok());
      std::string id = "lit" + std::to_string(++n);
      EXPECT_EQ(e.download(id, "/media/clip.mp4", {.channel = "$HOME"}), "Completed") << e.item(id);
      fs::path file = c.real / "_HOME" / "Clip.mp4";
      EXPECT_TRUE(fs::exists(file));
      auto rec = e.records().load();
      ASSERT_TRUE(rec.ok());
      if (rec->count(id)) {
        EXPECT_EQ(fs::absolute(rec->at(id).file_path), file);
      }
    }
    EXPECT_FALSE(fs::exists(e.host.temp_dir() / "dl" / "elsewhere"));
    EXPECT_FALSE(fs::exists(e.host.temp_dir() / "elsewhere"));
    EXPECT_TRUE(fs::is_empty(home.path()));
  }
  std::error_code ec;
  fs::remove_all(tilde.parent_path() / tilde.filename(), ec);
  fs::remove(tilde.parent_path(), ec);  // only when nothing else is in it
  ::unsetenv("VLPROBE");
  ::setenv("HOME", old_home.c_str(), 1);
}

// The server lets yt-dlp look at the video, then refuses the download, and another program
// writes a video into the same folder meanwhile: the item fails and that video stays as it is.
TEST(RealYtDlpDownload, ARefusedDownloadTakesNoOtherFile) {
  RealEnv e;
  const fs::path folder = e.downloads / "Chan";
  std::mutex mu;
  int gets = 0;
  e.server.route("/media/refused.mp4", [&](const fakes::LoggedRequest& request) {
    std::lock_guard lock(mu);
    if (request.method != "GET" || ++gets == 1)
      return fakes::Reply{
          200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, e.clip};
    test_support::write_file(folder / "Other.mp4", e.clip);
    return fakes::Reply{403, {}, "forbidden"};
  });
  EXPECT_EQ(e.download("refused", "/media/refused.mp4", {.title = "Refused"}), "Failed");
  EXPECT_NE(e.item("refused")["error"].get<std::string>().find("403"), std::string::npos)
      << e.item("refused");
  EXPECT_EQ(e.records().load()->count("refused"), 0u);
  EXPECT_EQ(test_support::read_file(folder / "Other.mp4"), e.clip);
  EXPECT_FALSE(fs::exists(folder / "Refused.mp4"));
}

// Video a's download stops half way and its resume is refused: a's partial file stays. Video b
// of the same title is then downloaded from its own bytes alone under the next name, and a,
// downloaded again, continues its own partial file.
TEST(RealYtDlpDownload, AnotherVideoOfTheTitleNeverContinuesAHalfDownload) {
  RealEnv e;
  const fs::path folder = e.downloads / "Chan";
  const std::string b_clip = make_media(
      e.host.temp_dir() / "b.mp4",
      {"-f", "lavfi", "-i", "smptebars=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=880:duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
  auto a = e.serve_cut("/media/a.mp4");
  e.server.route("/media/b.mp4", fakes::Reply{200, {{"Content-Type", "video/mp4"}}, b_clip});
  ASSERT_EQ(e.download("a", "/media/a.mp4"), "Failed") << e.item("a");
  ASSERT_EQ(fs::file_size(folder / "Clip.mp4.part"), e.clip.size() / 2);

  ASSERT_EQ(e.download("b", "/media/b.mp4"), "Completed") << e.item("b");
  EXPECT_EQ(e.recorded("b"), folder / "Clip (1).mp4");
  EXPECT_TRUE(test_support::read_file(e.recorded("b")) == b_clip);

  a->resume();
  ASSERT_EQ(e.download("a", "/media/a.mp4"), "Completed") << e.item("a");
  EXPECT_EQ(e.recorded("a"), folder / "Clip.mp4");
  EXPECT_TRUE(test_support::read_file(e.recorded("a")) == e.clip);
  bool resumed = false;
  for (const auto& r : e.server.requests_to("/media/a.mp4"))
    resumed = resumed || r.header("Range") == "bytes=" + std::to_string(e.clip.size() / 2) + "-";
  EXPECT_TRUE(resumed);
  EXPECT_TRUE(test_support::read_file(e.recorded("b")) == b_clip);
}

// The everyday flow: video a is downloaded, the user deletes its file in the file manager (its
// record stays), and video b of the same title is downloaded. b ends with its own bytes, and a
// never counts as downloaded at b's file, nor does deleting a delete it.
TEST(RealYtDlpDownload, AVideoOfATitleWhoseFileTheUserDeletedLeavesTheNameToTheNext) {
  RealEnv e;
  const std::string b_clip = make_media(
      e.host.temp_dir() / "b.mp4",
      {"-f", "lavfi", "-i", "smptebars=duration=1:size=64x48:rate=10", "-c:v", "mpeg4", "-an"});
  e.server.route(
      "/media/b.mp4",
      fakes::Reply{
          200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, b_clip});
  ASSERT_EQ(e.download("a", "/media/clip.mp4", {.title = "Same title"}), "Completed")
      << e.item("a");
  ASSERT_TRUE(fs::remove(e.recorded("a")));

  ASSERT_EQ(e.download("b", "/media/b.mp4", {.title = "Same title"}), "Completed") << e.item("b");
  const fs::path b_file = e.recorded("b");
  EXPECT_TRUE(test_support::read_file(b_file) == b_clip) << b_file;
  const bool a_downloaded = e.host.call_ok("is_video_downloaded", {{"videoId", "a"}}).get<bool>();
  EXPECT_FALSE(a_downloaded && e.records().load()->count("a") && e.recorded("a") == b_file);
  e.host.call_ok("delete_downloaded_video", {{"videoId", "a"}});
  EXPECT_TRUE(fs::exists(b_file));
  EXPECT_EQ(e.records().load()->count("b"), 1u);
}

// a's download is cut half way while another program writes "Clip.mp4" in the folder: that file
// is not a's leftover. Downloaded again, a ends with its own bytes and the other file stays as
// it was, also when a is deleted.
TEST(RealYtDlpDownload, AFailedRunKeepsNoFileAnotherProgramWroteUnderItsName) {
  RealEnv e;
  const fs::path folder = e.downloads / "Chan";
  auto a = e.serve_cut("/media/a.mp4", [&] {
    test_support::write_file(folder / "Clip.mp4", "another program's file");
  });
  ASSERT_EQ(e.download("a", "/media/a.mp4"), "Failed") << e.item("a");
  ASSERT_TRUE(fs::exists(folder / "Clip.mp4.part"));
  const std::string owners = test_support::read_file(e.host.data_dir() / "download_leftovers.json");
  EXPECT_EQ(owners.find("\"Clip.mp4\""), std::string::npos) << owners;

  a->resume();
  ASSERT_EQ(e.download("a", "/media/a.mp4"), "Completed") << e.item("a");
  EXPECT_NE(e.recorded("a"), folder / "Clip.mp4");
  EXPECT_TRUE(test_support::read_file(e.recorded("a")) == e.clip) << e.recorded("a");
  e.host.call_ok("delete_downloaded_video", {{"videoId", "a"}});
  EXPECT_EQ(test_support::read_file(folder / "Clip.mp4"), "another program's file");
}

// A two-stream format whose audio fails leaves a's video stream whole. Video b of the same title
// and format is merged from its own two streams, and a, downloaded again, reuses its own.
TEST(RealYtDlpDownload, AnotherVideoOfTheTitleNeverReusesAStreamLeftWhole) {
  RealEnv e;
  const fs::path folder = e.downloads / "Chan";
  const std::string mpd =
      R"(<MPD><Period><AdaptationSet mimeType="video/mp4"><Representation id="v1" )"
      R"(codecs="avc1.64000a"><BaseURL>video.mp4</BaseURL></Representation></AdaptationSet>)"
      R"(<AdaptationSet mimeType="audio/mp4"><Representation id="a1" codecs="mp4a.40.2">)"
      R"(<BaseURL>audio.m4a</BaseURL></Representation></AdaptationSet></Period></MPD>)";
  std::mutex mu;
  bool audio_there = false;
  std::map<std::string, std::string> video_md5;
  for (const std::string id : {"a", "b"}) {
    const fs::path dir = e.host.temp_dir() / id;
    fs::create_directories(dir);
    const std::string picture = id == "a" ? "testsrc" : "smptebars";
    std::string video = make_media(
        dir / "video.mp4", {"-f", "lavfi", "-i", picture + "=duration=1:size=64x48:rate=10", "-c:v",
                            "libx264", "-pix_fmt", "yuv420p", "-an"});
    std::string audio = make_media(
        dir / "audio.m4a", {"-f", "lavfi", "-i",
                            std::string("sine=duration=1:frequency=") + (id == "a" ? "440" : "880"),
                            "-c:a", "aac", "-vn"});
    video_md5[id] = video_packets_md5(dir / "video.mp4");
    const std::string base = "/dash/" + id + "/";
    e.server.route(base + "manifest.mpd",
                   fakes::Reply{200, {{"Content-Type", "application/dash+xml"}}, mpd});
    e.server.route(base + "video.mp4", fakes::Reply{200, {{"Content-Type", "video/mp4"}}, video});
    e.server.route(base + "audio.m4a", [&, id, audio](const fakes::LoggedRequest&) {
      std::lock_guard lock(mu);
      if (id == "a" && !audio_there) return fakes::Reply{404, {}, "not found"};
      return fakes::Reply{200, {{"Content-Type", "audio/mp4"}}, audio};
    });
  }
  auto download = [&](const std::string& id) {
    return e.download(id, "/dash/" + id + "/manifest.mpd", {.format_id = "v1+a1"});
  };

  ASSERT_EQ(download("a"), "Failed") << e.item("a");
  ASSERT_EQ(video_packets_md5(folder / "Clip.fv1.mp4"), video_md5["a"]);

  ASSERT_EQ(download("b"), "Completed") << e.item("b");
  EXPECT_EQ(e.server.requests_to("/dash/b/video.mp4").size(), 1u);
  EXPECT_EQ(video_packets_md5(e.recorded("b")), video_md5["b"]);

  {
    std::lock_guard lock(mu);
    audio_there = true;
  }
  ASSERT_EQ(download("a"), "Completed") << e.item("a");
  EXPECT_EQ(e.server.requests_to("/dash/a/video.mp4").size(), 1u);  // its own stream, reused
  EXPECT_EQ(e.recorded("a"), folder / "Clip.mp4");
  EXPECT_EQ(video_packets_md5(e.recorded("a")), video_md5["a"]);
  EXPECT_EQ(video_packets_md5(e.recorded("b")), video_md5["b"]);
}

// FFmpeg refuses the merge of a two-stream download, and meanwhile another program writes a
// file under the name the merge was to have: yt-dlp named that file, but never finished it, so
// the item fails and the other program's file stays as it is.
TEST(RealYtDlpDownload, AMergeThatFFmpegRefusedFinishedNothing) {
  RealEnv e;
  const fs::path folder = e.downloads / "Chan";
  const fs::path dir = e.host.temp_dir() / "m";
  fs::create_directories(dir);
  const std::string video =
      make_media(dir / "video.mp4", {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10",
                                     "-c:v", "libx264", "-pix_fmt", "yuv420p", "-an"});
  const std::string audio =
      make_media(dir / "audio.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", "-vn"});
  const std::string mpd =
      R"(<MPD><Period><AdaptationSet mimeType="video/mp4"><Representation id="v1" )"
      R"(codecs="avc1.64000a"><BaseURL>video.mp4</BaseURL></Representation></AdaptationSet>)"
      R"(<AdaptationSet mimeType="audio/mp4"><Representation id="a1" codecs="mp4a.40.2">)"
      R"(<BaseURL>audio.m4a</BaseURL></Representation></AdaptationSet></Period></MPD>)";
  e.server.route("/dash/m/manifest.mpd",
                 fakes::Reply{200, {{"Content-Type", "application/dash+xml"}}, mpd});
  e.server.route("/dash/m/video.mp4", fakes::Reply{200, {{"Content-Type", "video/mp4"}}, video});
  e.server.route("/dash/m/audio.m4a", fakes::Reply{200, {{"Content-Type", "audio/mp4"}}, audio});

  // yt-dlp's merger is the only FFmpeg run with two inputs; the stand-in writes the other
  // program's file under the merge's name, then refuses. Everything else goes to FFmpeg.
  const fs::path theirs = folder / "Clip.mp4";
  const std::string their_bytes = "a video of another program";
  const fs::path ffmpeg = e.host.data_dir() / "ffmpeg";
  fs::remove(ffmpeg);
  const std::string write_theirs = "printf '%s' '" + their_bytes + "' > '" + theirs.string() + "'";
  test_support::write_file(ffmpeg, R"(#!/bin/sh
inputs=0
for a in "$@"; do [ "$a" = -i ] && inputs=$((inputs + 1)); done
if [ "$inputs" -ge 2 ]; then
  )" + write_theirs + R"(
  echo 'Conversion failed!' >&2
  exit 1
fi
exec /usr/bin/ffmpeg "$@"
)");
  fs::permissions(ffmpeg, fs::perms::owner_all);

  EXPECT_EQ(e.download("m", "/dash/m/manifest.mpd", {.format_id = "v1+a1"}), "Failed")
      << e.item("m");
  ASSERT_TRUE(fs::exists(theirs)) << "the stand-in was never asked to merge";
  const json error = e.item("m")["error"];
  EXPECT_TRUE(error.is_string() &&
              error.get<std::string>().find("Postprocessing") != std::string::npos)
      << error;
  EXPECT_EQ(e.records().load()->count("m"), 0u);
  EXPECT_FALSE(e.mapping().get_file_path("m").value());
  EXPECT_EQ(test_support::read_file(theirs), their_bytes);
}

// Another yt-dlp, started by hand, downloads a video titled "Clip" into the channel folder and is
// held half way: its partial file lies there, of no video that the host knows. The host's video
// of that title is named past it, and takes no final name that the other one will finish under:
// once let go, the other download becomes "Clip.mp4", and each file holds its own video.
TEST(RealYtDlpDownload, APartialFileOfNoKnownVideoKeepsItsFinalNameFree) {
  RealEnv e;
  const fs::path folder = e.downloads / "Chan";
  fs::create_directories(folder);
  const std::string b_clip = make_media(
      e.host.temp_dir() / "b.mp4",
      {"-f", "lavfi", "-i", "smptebars=duration=1:size=64x48:rate=10", "-f", "lavfi", "-i",
       "sine=frequency=880:duration=1", "-shortest", "-c:v", "mpeg4", "-c:a", "aac"});
  e.server.route(
      "/media/b.mp4",
      fakes::Reply{
          200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, b_clip});
  // The other download's own GET (after yt-dlp's look at the address) stops half way until the
  // gate opens; it opens on every way out of the test, so that the server's thread ends.
  auto gate = std::make_shared<HoldingGate>();
  OpensAtExit<HoldingGate> opener{gate};
  e.server.route("/media/other.mp4", [gate, clip = e.clip](const fakes::LoggedRequest& request) {
    if (request.header("Range")) return ranged(request, clip, "video/mp4");
    return HoldingGate::answer(
        gate, request,
        {200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, clip});
  });
  platform::SpawnOptions in_folder;
  in_folder.cwd = folder;
  auto other = platform::Child::spawn(
      "/usr/bin/yt-dlp",
      {"--ignore-config", "-f", "best", "-o", "Clip.%(ext)s", "--newline", "--no-playlist",
       "--socket-timeout", "300", "--", e.server.url("/media/other.mp4")},
      in_folder);
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE(gate->wait_held(120s));
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Clip.mp4.part"); }, 30s));

  ASSERT_EQ(e.download("b", "/media/b.mp4"), "Completed") << e.item("b");
  EXPECT_EQ(e.recorded("b"), folder / "Clip (1).mp4");

  gate->open_now();
  std::string output;
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + 120s;
       !ended && std::chrono::steady_clock::now() < end;) {
    auto next = (*other)->next_line(1s);
    if (!next) break;
    ended = next->what == platform::Child::Read::End;
    if (next->what == platform::Child::Read::Line) output += next->line + "\n";
  }
  ASSERT_TRUE(ended) << output;
  auto exit = (*other)->wait();
  ASSERT_TRUE(exit.ok() && exit->success()) << output;
  EXPECT_TRUE(test_support::read_file(folder / "Clip.mp4") == e.clip);
  EXPECT_TRUE(test_support::read_file(e.recorded("b")) == b_clip);
}

// Two instances of the application on one download folder, each with its own data folder,
// download two videos of one title at once: the server holds the first request until the other
// instance's yt-dlp has asked too, so both have named their files before either wrote a byte.
// Each records a file of its own, holding its own video.
TEST(RealYtDlpDownload, TwoInstancesOnOneFolderNeverWriteUnderOneName) {
  test_support::TempDir tmp;
  const fs::path downloads = tmp / "downloads";
  std::map<std::string, std::string> clips = {
      {"a", make_media(tmp / "a.mp4", {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10",
                                       "-c:v", "mpeg4", "-an"})},
      {"b",
       make_media(tmp / "b.mp4", {"-f", "lavfi", "-i", "smptebars=duration=2:size=64x48:rate=10",
                                  "-c:v", "mpeg4", "-an"})},
  };
  ASSERT_TRUE(clips["a"] != clips["b"]);

  struct AskedGate : Gate {
    std::set<std::string> asked;
  };
  auto gate = std::make_shared<AskedGate>();
  fakes::HttpServer server;
  OpensAtExit<AskedGate> opener{gate};
  for (const auto& [id, clip] : clips) {
    server.route(
        "/media/" + id + ".mp4", [gate, id = id, clip = clip](const fakes::LoggedRequest&) {
          std::unique_lock lock(gate->mu);
          gate->asked.insert(id);
          gate->cv.notify_all();
          // Bounded: an instance that waits for the other's name would never ask meanwhile.
          gate->cv.wait_for(lock, 30s, [&] { return gate->open || gate->asked.size() == 2; });
          gate->open = true;
          return fakes::Reply{
              200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, clip};
        });
  }

  std::map<std::string, std::unique_ptr<HeadlessEnv>> envs;
  std::map<std::string, std::unique_ptr<platform::Child>> hosts;
  for (const auto& [id, clip] : clips) {
    envs[id] = std::make_unique<HeadlessEnv>(tmp / ("data-" + id), downloads, tmp / ("fake-" + id));
    use_real_tools(envs[id]->data);
  }
  for (const auto& [id, clip] : clips) {
    hosts[id] =
        envs[id]->start("download_video", {{"videoUrl", server.url("/media/" + id + ".mp4")},
                                           {"formatId", "best"},
                                           {"videoId", id},
                                           {"channelId", "UC"},
                                           {"channelName", "Chan"},
                                           {"videoTitle", "Clip"}});
    ASSERT_TRUE(hosts[id]);
  }
  for (const auto& [id, clip] : clips)
    EXPECT_EQ(HeadlessEnv::answer(*hosts[id], 120s), "json: null") << id;

  std::map<std::string, fs::path> files;
  for (const auto& [id, clip] : clips) {
    SCOPED_TRACE(id);
    auto rec = DownloadsStore(envs[id]->data / "downloads.json").load();
    ASSERT_TRUE(rec.ok());
    ASSERT_EQ(rec->count(id), 1u);
    files[id] = rec->at(id).file_path;
    EXPECT_EQ(files[id].parent_path(), downloads / "Chan");
    const std::string bytes = test_support::read_file(files[id]);
    EXPECT_TRUE(bytes == clip) << files[id] << " (" << bytes.size() << " bytes) is not video " << id
                               << " (" << clip.size() << " bytes)";
  }
  EXPECT_NE(files["a"], files["b"]);
}

// Another instance on the same download folder (its own data folder, the folder named directly
// or through a link) sweeps leftovers while this one's yt-dlp is half way through a download:
// the running download's partial file and claim marker stay, and the download then completes.
TEST(RealYtDlpDownload, AnotherInstancesSweepLeavesARunningDownloadAlone) {
  test_support::TempDir tmp;
  const fs::path downloads = tmp / "downloads";
  const std::string clip = make_media(
      tmp / "clip.mp4",
      {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=10", "-c:v", "mpeg4", "-an"});
  // The download's own GET (after yt-dlp's look at the address) stops half way until the gate
  // opens; it opens on every way out of the test, so that the server's thread ends.
  auto gate = std::make_shared<HoldingGate>();
  fakes::HttpServer server;
  OpensAtExit<HoldingGate> opener{gate};
  server.route("/media/clip.mp4", [gate, clip](const fakes::LoggedRequest& request) {
    return HoldingGate::answer(
        gate, request,
        {200, {{"Content-Type", "video/mp4"}, {"Last-Modified", http_date_now()}}, clip});
  });

  HeadlessEnv downloading(tmp / "data-a", downloads, tmp / "fake-a");
  use_real_tools(downloading.data);
  auto host = downloading.start("download_video", {{"videoUrl", server.url("/media/clip.mp4")},
                                                   {"formatId", "best"},
                                                   {"videoId", "v"},
                                                   {"channelId", "UC"},
                                                   {"channelName", "Chan"},
                                                   {"videoTitle", "Clip"}});
  ASSERT_TRUE(host);
  ASSERT_TRUE(gate->wait_held(120s));
  const fs::path folder = downloads / "Chan";
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Clip.mp4.part"); }, 30s));
  ASSERT_TRUE(fs::exists(folder / "Clip.vidlarn-claim"));
  test_support::write_file(folder / "Broken.mp4.part", "x");  // a leftover of no running download

  HeadlessEnv sweeping(tmp / "data-b", downloads, tmp / "fake-b");
  fs::create_directory_symlink(downloads, tmp / "link");
  for (const auto& [dir, swept] :
       std::vector<std::pair<fs::path, int>>{{downloads, 1}, {tmp / "link", 0}}) {
    SCOPED_TRACE(dir);
    ASSERT_TRUE(
        SettingsStore(sweeping.data / "settings.json").set_download_directory(dir.string()).ok());
    auto other = sweeping.start("delete_orphan_files");
    ASSERT_TRUE(other);
    EXPECT_EQ(HeadlessEnv::answer(*other, 60s), "json: " + std::to_string(swept));
    EXPECT_TRUE(fs::exists(folder / "Clip.mp4.part"));
    EXPECT_TRUE(fs::exists(folder / "Clip.vidlarn-claim"));
  }
  EXPECT_FALSE(fs::exists(folder / "Broken.mp4.part"));

  gate->open_now();
  EXPECT_EQ(HeadlessEnv::answer(*host, 120s), "json: null");
  auto rec = DownloadsStore(downloading.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->count("v"), 1u);
  EXPECT_EQ(rec->at("v").file_path, folder / "Clip.mp4");
  EXPECT_TRUE(test_support::read_file(folder / "Clip.mp4") == clip);
}

// A download held up by the server is stopped: the process goes, the item fails, nothing is
// recorded.
TEST(RealYtDlpDownload, CancellingARunningDownloadStopsYtDlp) {
  RealEnv e;
  std::mutex mu;
  std::condition_variable cv;
  bool asked = false, released = false;
  e.server.route("/media/held.mp4", [&](const fakes::LoggedRequest&) {
    std::unique_lock lock(mu);
    asked = true;
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return released; });
    return fakes::Reply{404, {}, "gone"};
  });
  e.queue("held", "/media/held.mp4", {.title = "Held", .channel = "C"});
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 120s, [&] { return asked; }));
  }
  auto handle = e.active().get("held");
  ASSERT_TRUE(handle);
  e.host.call_ok("cancel_download", {{"videoId", "held"}});
  ASSERT_TRUE(eventually([&] { return e.finished("held"); }, 30s));
  EXPECT_EQ(e.status("held"), "Failed");
  EXPECT_TRUE(eventually([&] { return !process_alive(static_cast<pid_t>(handle->pid)); }));
  EXPECT_EQ(e.records().load()->count("held"), 0u);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
}

}  // namespace
}  // namespace vl::dl_test
