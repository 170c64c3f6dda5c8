// Which file a download takes as its own when yt-dlp has ended, with files of other programs and
// other downloads appearing in the same folder while it runs.

#include <gtest/gtest.h>

#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// What another program or download leaves in the channel folder while the item's yt-dlp runs.
using Meanwhile = std::function<void(DlEnv&, const fs::path& folder)>;

Meanwhile writes(std::string name) {
  return [name](DlEnv&, const fs::path& folder) {
    test_support::write_file(folder / name, "not this video");
  };
}

// Another program's video written after the run's own whole file, which is older.
void writes_after_its_file(DlEnv&, const fs::path& folder) {
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Q.mp4"); }));
  const auto earlier = fs::last_write_time(folder / "Q.mp4") - std::chrono::seconds(5);
  fs::last_write_time(folder / "Q.mp4", earlier);
  test_support::write_file(folder / "Someone Else.mp4", "not this video");
}

// An immediate download in the same folder that has written its video stream when it is
// cancelled.
void cancelled_download_leaves_a_stream(DlEnv& e, const fs::path& folder) {
  fakes::FakeRun bee;
  bee.lines = {{false, "[download] Destination: Bee.f137.mp4"}};
  bee.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4"}};
  bee.file_content = "not this video";
  bee.sleep = 600;
  e.fake.on_url(DlEnv::url("bee"), bee);
  auto answer = e.host.call_async("download_video", {{"videoUrl", DlEnv::url("bee")},
                                                     {"formatId", "137+140"},
                                                     {"videoId", "bee"},
                                                     {"channelId", "UC1"},
                                                     {"channelName", "Chan"},
                                                     {"videoTitle", "Bee"}});
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Bee.f137.mp4"); }));
  e.host.call_ok("cancel_download", {{"videoId", "bee"}});
  EXPECT_EQ(e.host.wait(answer, "download_video").kind, InvokeAnswer::Kind::Error);
}

TEST(DownloadOutput, ARunTakesOnlyItsOwnFile) {
  const std::string k403 = "ERROR: unable to download video data: HTTP Error 403: Forbidden";
  const std::string kUnavailable = "ERROR: [youtube] q: Video unavailable";
  const std::string k404 = "ERROR: unable to download video data: HTTP Error 404: Not Found";
  // yt-dlp names its destination, then gives up and leaves only the partial file.
  fakes::FakeRun stopped_after_destination;
  stopped_after_destination.lines = {{false, "[download] Destination: Q.f137.mp4"}, {true, k403}};
  stopped_after_destination.create_from_template =
      std::map<std::string, std::string>{{"ext", "f137.mp4.part"}};
  stopped_after_destination.exit_code = 1;
  fakes::FakeRun unavailable;
  unavailable.lines = {{true, kUnavailable}};
  unavailable.exit_code = 1;
  // A two-stream format whose audio stream fails: the video stream lies there whole.
  fakes::FakeRun audio_fails;
  audio_fails.lines = {{false, "[download] Destination: Q.f137.mp4"},
                       {false, "[download] 100% of 1.00MiB"},
                       {false, "[download] Destination: Q.f140.m4a"},
                       {true, k404}};
  audio_fails.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4"}};
  audio_fails.exit_code = 1;
  // The merge is done, the remux fails: the merged file is the whole video.
  fakes::FakeRun remux_fails;
  remux_fails.lines = {{false, "[download] Destination: Q.f137.mp4"},
                       {false, "[Merger] Merging formats into \"Q.webm\""},
                       {false, "Deleting original file Q.f137.mp4 (pass -k to keep)"},
                       {true, "ERROR: Postprocessing: Conversion failed!"}};
  remux_fails.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4"}};
  remux_fails.merge_into_ext = "webm";
  remux_fails.exit_code = 1;
  // The merge is done and the remux gives up part way (a full disk): its output lies beside the
  // merged file, newer but not whole.
  fakes::FakeRun remux_stops = remux_fails;
  remux_stops.lines = {
      {false, "[download] Destination: Q.f137.mp4"},
      {false, "[Merger] Merging formats into \"Q.webm\""},
      {false, "Deleting original file Q.f137.mp4 (pass -k to keep)"},
      {false, "[VideoRemuxer] Remuxing video from webm to mp4; Destination: Q.mp4"},
      {true, "ERROR: Postprocessing: Error opening output files: No space left on device"}};
  // A single-file download cut half way: only its partial file is left.
  fakes::FakeRun cut = stopped_after_destination;
  cut.lines = {{false, "[download] Destination: Q.mp4"},
               {false, "[download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01"},
               {true, k403}};
  cut.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
  // A clean end whose named stream is gone and whose merged file is not there either.
  fakes::FakeRun clean_named_gone;
  clean_named_gone.lines = {{false, "[download] Destination: Q.f137.mp4"}};
  // A clean end that names nothing and leaves nothing.
  fakes::FakeRun clean_silent;
  // A clean end whose lines were all lost, its whole file left.
  fakes::FakeRun clean_unheard;
  clean_unheard.create_from_template = std::map<std::string, std::string>{};
  clean_unheard.file_content = "its own video";
  // Both streams downloaded, the merge refused by FFmpeg: yt-dlp prints nothing more on
  // standard output.
  fakes::FakeRun merge_refused;
  merge_refused.lines = {{false, "[download] Destination: Q.f137.mp4"},
                         {false, "[download] 100% of 1.00MiB"},
                         {false, "[download] Destination: Q.f140.m4a"},
                         {false, "[download] 100% of 1.00MiB"},
                         {false, "[Merger] Merging formats into \"Q.mp4\""},
                         {true, "ERROR: Postprocessing: Conversion failed!"}};
  merge_refused.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4"}};
  merge_refused.exit_code = 1;

  struct Case {
    std::string what;
    std::string title;
    fakes::FakeRun run;
    Meanwhile meanwhile;
    std::string error;     // "" for Completed
    std::string left;      // a file that stays as it is
    std::string recorded;  // the recorded file of a completed run
  } cases[] = {
      {"another program's video", "Q", stopped_after_destination, writes("Other.mp4"),
       "Download failed: " + k403, "Other.mp4", ""},
      {"another video's MP3 whose title begins with this one's", "Q", stopped_after_destination,
       writes("Q Remix.mp3"), "Download failed: " + k403, "Q Remix.mp3", ""},
      {"a cancelled download's stream, after naming its own", "Q", stopped_after_destination,
       cancelled_download_leaves_a_stream, "Download failed: " + k403, "Bee.f137.mp4", ""},
      {"a cancelled download's stream, before naming anything", "Q", unavailable,
       cancelled_download_leaves_a_stream, "Download failed: " + kUnavailable, "Bee.f137.mp4", ""},
      {"a cancelled download's stream, on a clean end naming nothing", "Q", clean_silent,
       cancelled_download_leaves_a_stream, "Download failed: File not found. ", "Bee.f137.mp4", ""},
      {"its own video stream without sound", "Q", audio_fails, nullptr, "Download failed: " + k404,
       "Q.f137.mp4", ""},
      {"another program's video, on a clean end whose lines were missed", "Q", clean_named_gone,
       writes("Other.mp4"), "Download failed: File not found. ", "Other.mp4", ""},
      {"its merged file after a failed remux", "Q", remux_fails, writes("Other.mp4"), "",
       "Other.mp4", "Q.webm"},
      {"another program's picture of its name", "Q", unavailable, writes("Q.jpg"),
       "Download failed: " + kUnavailable, "Q.jpg", ""},
      {"its merged file, not the remux that stopped part way", "Q", remux_stops, writes("Q.mp4"),
       "", "Q.mp4", "Q.webm"},
      {"another program's video under its final name, after a cut download", "Q", cut,
       writes("Q.mp4"), "Download failed: " + k403, "Q.mp4", ""},
      {"another program's video under its final name, after its audio failed", "Q", audio_fails,
       writes("Q.mp4"), "Download failed: " + k404, "Q.mp4", ""},
      {"another program's video under its final name, after a refused merge", "Q", merge_refused,
       writes("Q.mp4"), "Download failed: ERROR: Postprocessing: Conversion failed!", "Q.mp4", ""},
      {"another program's video, on a clean end whose lines were all lost", "Q", clean_unheard,
       writes_after_its_file, "", "Someone Else.mp4", "Q.mp4"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    DlEnv e;
    const fs::path folder = e.downloads / "Chan";
    const fs::path go = e.host.temp_dir() / "go";
    c.run.wait_for_file = go;
    e.fake.on_url(DlEnv::url("q"), c.run);
    e.add("q", c.title);
    e.start_worker();
    ASSERT_TRUE(eventually([&] {
      auto h = e.active().get("q");
      return h && h->pid != 0;
    }));
    if (c.meanwhile) c.meanwhile(e, folder);
    test_support::write_file(go, "");
    ASSERT_TRUE(eventually([&] { return e.finished("q"); })) << e.item("q");

    auto records = e.records().load();
    ASSERT_TRUE(records.ok());
    if (c.error.empty()) {
      EXPECT_EQ(e.status("q"), "Completed") << e.item("q");
      ASSERT_EQ(records->count("q"), 1u);
      EXPECT_EQ(records->at("q").file_path, (folder / c.recorded).string());
    } else {
      EXPECT_EQ(e.item("q")["error"], c.error);
      EXPECT_EQ(records->count("q"), 0u);
      EXPECT_FALSE(e.mapping().get_file_path("q").value());
      if (c.left != "Q.mp4") {
        EXPECT_FALSE(fs::exists(folder / "Q.mp4"));
      }
    }
    EXPECT_TRUE(fs::exists(folder / c.left));
    if (c.left != "Q.f137.mp4" && fs::exists(folder / c.left)) {
      EXPECT_EQ(test_support::read_file(folder / c.left), "not this video");
    }
  }
}

// A clean end whose lines name nothing: the whole file under the run's name is its download,
// whatever container yt-dlp wrote it in.
TEST(DownloadOutput, ACleanRunThatNamedNothingTakesItsWholeFileInAnyContainer) {
  for (const char* ext : {"3gp", "ogv", "wmv", "mpg", "flv", "mkv", "opus", "m4a"}) {
    SCOPED_TRACE(ext);
    DlEnv e;
    fakes::FakeRun silent;
    silent.create_from_template = std::map<std::string, std::string>{{"ext", ext}};
    e.fake.on_url(DlEnv::url("q"), silent);
    e.add("q", "Q");
    e.start_worker();
    ASSERT_TRUE(eventually([&] { return e.finished("q"); })) << e.item("q");
    EXPECT_EQ(e.status("q"), "Completed") << e.item("q");
    auto records = e.records().load();
    ASSERT_TRUE(records.ok() && records->count("q"));
    EXPECT_EQ(records->at("q").file_path,
              (e.downloads / "Chan" / (std::string("Q.") + ext)).string());
  }
}

}  // namespace
}  // namespace vl::dl_test
