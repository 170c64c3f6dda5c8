// The queue worker and the queue commands through the real dispatcher, with the fake yt-dlp.

#include <gtest/gtest.h>

#include "base/log.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

TEST(QueueWorker, NewestFirstAFailureThenTheNextAndTheRecords) {
  DlEnv e;
  e.fake.on_url(DlEnv::url("a"), DlEnv::succeeding());
  fakes::FakeRun failing;
  failing.lines = {{true, "ERROR: [generic] Unable to download: HTTP Error 404", 0.05}};
  failing.exit_code = 1;
  e.fake.on_url(DlEnv::url("b"), failing);
  e.fake.on_url(DlEnv::url("c"), DlEnv::succeeding());
  e.add("a", "Title A");
  e.add("b", "Title B");
  e.add("c", "Title: C", "adhoc", "Ignored");
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return e.finished("a"); })) << e.item("a");

  EXPECT_EQ(e.download_order(),
            (std::vector<std::string>{DlEnv::url("c"), DlEnv::url("b"), DlEnv::url("a")}));
  json b = e.item("b");
  EXPECT_EQ(b["status"], "Failed");
  EXPECT_EQ(b["progress"], "Failed");
  EXPECT_EQ(b["error"], "Download failed: ERROR: [generic] Unable to download: HTTP Error 404");

  json a = e.item("a");
  EXPECT_EQ(a["status"], "Completed");
  EXPECT_EQ(a["progress"], "Completed");
  EXPECT_TRUE(a["error"].is_null());
  fs::path a_file = e.downloads / "Chan" / "Title A.mp4";
  EXPECT_TRUE(fs::exists(a_file));
  auto rec = e.records().load();
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->count("a"), 1u);
  EXPECT_EQ(rec->at("a").channel_id, "UC1");
  EXPECT_EQ(rec->at("a").file_path, a_file.string());
  EXPECT_EQ(*e.mapping().get_file_path("a").value(), a_file.string());
  // The ad-hoc channel's folder, whatever its name says.
  fs::path c_file = e.downloads / "Ad-hoc downloads" / "Title_ C.mp4";
  EXPECT_TRUE(fs::exists(c_file));
  EXPECT_EQ(e.records().load()->at("c").channel_id, "adhoc");
  EXPECT_EQ(e.records().load()->count("b"), 0u);

  // The whole command line of the first run.
  auto first = e.fake.calls();
  std::vector<std::string> c_call;
  for (const auto& call : first)
    if (!call.empty() && call.back() == DlEnv::url("c")) c_call = call;
  EXPECT_EQ(c_call, (std::vector<std::string>{"-f",
                                              "best[height<=1080]/best[height<=720]/best",
                                              "-o",
                                              "Title_ C.%(ext)s",
                                              "--newline",
                                              "--no-playlist",
                                              "--no-warnings",
                                              "--socket-timeout",
                                              "30",
                                              "--retries",
                                              "3",
                                              "--concurrent-fragments",
                                              "1",
                                              "--ffmpeg-location",
                                              e.host.data_dir().string(),
                                              "--remux-video",
                                              "mp4",
                                              "--no-mtime",
                                              "--",
                                              DlEnv::url("c")}));

  // Every line reached the page; the queue was told on every line and status change.
  auto progress = e.host.events().events_named("download-progress");
  ASSERT_GE(progress.size(), 7u);
  EXPECT_EQ(progress[0].payload, R"({"line":"[download]  50.0% of 1.00MiB"})");
  EXPECT_GE(e.host.events().events_named("queue-updated").size(), 3u + 6u + 3u);
  // queue.json follows the live state.
  auto stored = QueueStore(e.queue().file()).load();
  ASSERT_TRUE(stored.ok());
  ASSERT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[0].status, DownloadStatus::Completed);
}

TEST(QueueWorker, AnItemLeftDownloadingByAnEarlierRunIsRunAgain) {
  DlEnv e;
  e.fake.on_default(DlEnv::succeeding());
  QueueItem stale{.video_id = "s",
                  .video_url = DlEnv::url("s"),
                  .video_title = "Stale",
                  .channel_id = "UC1",
                  .channel_name = "Chan",
                  .status = DownloadStatus::Downloading,
                  .progress = "[download] 10%",
                  .error = "old"};
  ASSERT_TRUE(e.queue().save({stale}).ok());
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return e.finished("s"); })) << e.item("s");
  EXPECT_EQ(e.status("s"), "Completed");
  EXPECT_EQ(e.download_order(), std::vector<std::string>{DlEnv::url("s")});
  EXPECT_TRUE(fs::exists(e.downloads / "Chan" / "Stale.mp4"));
}

// A video file that another program writes just after yt-dlp is done is newer than the
// download, but yt-dlp named its file: that one is recorded, the other left alone.
TEST(QueueWorker, TheFileYtDlpNamesIsTheDownload) {
  DlEnv e;
  fakes::FakeRun run = DlEnv::succeeding(1.0);
  run.lines.insert(run.lines.begin(), {false, "[download] Destination: Named.mp4"});
  run.file_content = "the download";
  e.fake.on_default(run);
  e.add("n", "Named");
  e.start_worker();
  fs::path folder = e.downloads / "Chan";
  ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Named.mp4"); }));
  std::this_thread::sleep_for(20ms);
  test_support::write_file(folder / "Other.mp4", "another program's video");
  ASSERT_TRUE(eventually([&] { return e.finished("n"); })) << e.item("n");
  EXPECT_EQ(e.status("n"), "Completed") << e.item("n");
  EXPECT_EQ(e.records().load()->at("n").file_path, (folder / "Named.mp4").string());
  EXPECT_EQ(test_support::read_file(folder / "Named.mp4"), "the download");
  EXPECT_EQ(test_support::read_file(folder / "Other.mp4"), "another program's video");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// yt-dlp names the format it downloads first, then merges the formats into the final file and
// removes the part. When the merge line is missed (a newer download of the same video took the
// output over) or worded in a way not known here (releases reword their lines), the merged file
// is found by the search.
TEST(QueueWorker, AMergedFileIsFoundWhenItsLineIsMissedOrUnknown) {
  struct Case {
    std::string merge_line;
    bool taken_over;
  } cases[] = {
      {"[Merger] Merging formats into \"Merged.mp4\"", true},
      {"[Merger] Combining formats into \"Merged.mp4\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.merge_line);
    DlEnv e;
    fakes::FakeRun run = DlEnv::succeeding();
    run.lines = {{false, "[download] Destination: Merged.f137.mp4"},
                 {false, c.merge_line, c.taken_over ? 1.0 : 0.0}};
    run.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4"}};
    run.merge_into_ext = "mp4";
    e.fake.on_default(run);
    e.add("m", "Merged");
    e.start_worker();
    if (c.taken_over) {
      ASSERT_TRUE(
          eventually([&] { return !e.host.events().events_named("download-progress").empty(); }));
      e.active().insert("m", {0, std::make_shared<DownloadControl>()});
    }
    ASSERT_TRUE(eventually([&] { return e.finished("m"); })) << e.item("m");
    EXPECT_EQ(e.status("m"), "Completed") << e.item("m");
    fs::path folder = e.downloads / "Chan";
    EXPECT_EQ(e.records().load()->at("m").file_path, (folder / "Merged.mp4").string());
    EXPECT_FALSE(fs::exists(folder / "Merged.f137.mp4"));
    if (c.taken_over) {
      // The merge line was never read.
      for (const auto& event : e.host.events().events_named("download-progress"))
        EXPECT_EQ(event.payload.find("Merging"), std::string::npos);
      (void)e.active().remove("m");
    }
  }
}

TEST(QueueWorker, ProgressLinesOfBothStreamsBadBytesAndLineEnds) {
  DlEnv e;
  fakes::FakeRun run = DlEnv::succeeding(0.3);
  // Apart in time, so that the two streams' lines arrive in this order.
  run.lines = {{false, "[download] Destination: P.mp4"},
               {false, "[download] 100% of 2MiB"},
               {false, "[download]  1.0% of 2MiB\r"},
               {true, "bad \xFF byte ERROR", 0.1},
               {false, "[download] [download] 2.5%  ", 0.1}};
  e.fake.on_default(run);
  e.add("p", "P");
  e.start_worker();
  std::vector<std::string> seen;
  ASSERT_TRUE(eventually([&] {
    auto p = e.item("p")["progress"].get<std::string>();
    if (seen.empty() || seen.back() != p) seen.push_back(p);
    return p == "2.5%";
  })) << testing::PrintToString(seen);
  auto lines = e.host.events().events_named("download-progress");
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[2].payload, R"({"line":"[download]  1.0% of 2MiB"})");
  EXPECT_EQ(lines[3].payload, "{\"line\":\"bad \xEF\xBF\xBD byte ERROR\"}");
  ASSERT_TRUE(eventually([&] { return e.finished("p"); }));
  // yt-dlp reported its file finished, so the error line does not fail the download.
  EXPECT_EQ(e.status("p"), "Completed");
}

TEST(QueueWorker, NoDirectoryFailsTheItemAndAnEmptyTextCountsAsNone) {
  DlEnv e;
  ASSERT_TRUE(e.settings().set_download_directory("").ok());
  e.add("x", "X");
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return e.finished("x"); }));
  EXPECT_EQ(e.item("x")["error"], "Download directory not set. Please configure it in settings.");
  EXPECT_TRUE(e.download_order().empty());
}

TEST(QueueCommands, AddGetRemove) {
  DlEnv e;
  e.add("a", "A");
  e.host.call_ok("add_to_queue", {{"videoId", "b"},
                                  {"videoUrl", "-u"},
                                  {"videoTitle", " B "},
                                  {"channelId", ""},
                                  {"channelName", "N"},
                                  {"formatId", ""}});
  e.host.call_ok("add_to_queue", {{"videoId", "c"},
                                  {"videoUrl", "u"},
                                  {"videoTitle", "C"},
                                  {"channelId", "x"},
                                  {"channelName", "N"},
                                  {"formatId", nullptr}});
  e.add("a", "A again");  // known id: nothing changes, the event still goes out
  std::string raw = e.host.call("get_queue").body;
  json q = json::parse(raw);
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0]["video_id"], "c");
  EXPECT_EQ(q[2]["video_title"], "A");
  EXPECT_NE(
      raw.find(
          R"({"video_id":"b","video_url":"-u","video_title":" B ","channel_id":"","channel_name":"N","status":"Queued","progress":"Queued","error":null,"format_id":""})"),
      std::string::npos);
  EXPECT_TRUE(q[0]["format_id"].is_null());
  EXPECT_EQ(e.host.events().events_named("queue-updated").size(), 4u);

  EXPECT_EQ(e.host.call_error("add_to_queue", {{"videoId", "d"}}),
            "invalid args `videoUrl` for command `add_to_queue`: command add_to_queue missing "
            "required key videoUrl");
  EXPECT_EQ(e.host.call_error("remove_from_queue", {{"videoId", 5}})
                .rfind("invalid args `videoId` for command `remove_from_queue`: invalid type", 0),
            0u);

  e.host.call_ok("remove_from_queue", {{"videoId", "zz"}});
  e.host.call_ok("remove_from_queue", {{"videoId", "b"}});
  q = e.host.call_ok("get_queue");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(e.host.events().events_named("queue-updated").size(), 6u);
  EXPECT_EQ(e.host.call_error("cancel_download", {{"videoId", "a"}}), "Download not found");
}

// A download that is stopped: a file yt-dlp had begun stays a fragment, the process group is
// gone, the item fails, a second cancel finds nothing.
TEST(QueueWorker, CancelKillsTheGroupAndFailsTheItem) {
  DlEnv e;
  fakes::FakeRun slow = DlEnv::succeeding(600);
  slow.child_pid_file = e.host.temp_dir() / "child.pid";
  e.fake.on_default(slow);
  e.add("k", "Killed");
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return fs::exists(*slow.child_pid_file); }));
  pid_t child = std::stoi(test_support::read_file(*slow.child_pid_file));
  ASSERT_TRUE(process_alive(child));
  auto handle = e.active().get("k");
  ASSERT_TRUE(handle);
  // Every line printed so far has been read.
  ASSERT_TRUE(
      eventually([&] { return e.host.events().events_named("download-progress").size() == 3; }));

  e.host.call_ok("cancel_download", {{"videoId", "k"}});
  EXPECT_EQ(e.host.call_error("cancel_download", {{"videoId", "k"}}), "Download not found");
  ASSERT_TRUE(eventually([&] { return e.finished("k"); }));
  json k = e.item("k");
  EXPECT_EQ(k["status"], "Failed");
  EXPECT_EQ(k["error"], "Download failed: File not found. WARNING: just so");
  EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
  EXPECT_FALSE(process_alive(static_cast<pid_t>(handle->pid)));
  EXPECT_FALSE(e.mapping().get_file_path("k").value());
  EXPECT_EQ(e.records().load()->count("k"), 0u);
  EXPECT_EQ(e.active().size(), 0u);
  // No line of the stopped download reaches the page after the stop.
  auto before = e.host.events().events_named("download-progress").size();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(e.host.events().events_named("download-progress").size(), before);
}

TEST(QueueWorker, RemovingADownloadingItemStopsItAndLeavesNoTrace) {
  DlEnv e;
  fakes::FakeRun slow = DlEnv::succeeding(600);
  slow.child_pid_file = e.host.temp_dir() / "child.pid";
  e.fake.on_url(DlEnv::url("r"), slow);
  e.fake.on_url(DlEnv::url("next"), DlEnv::succeeding());
  e.add("next", "Next");
  e.add("r", "Removed");
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return fs::exists(*slow.child_pid_file); }));
  pid_t child = std::stoi(test_support::read_file(*slow.child_pid_file));
  e.host.call_ok("remove_from_queue", {{"videoId", "r"}});
  EXPECT_TRUE(e.item("r").is_null());
  EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
  // The worker goes on with the next item, and the removed one never comes back.
  ASSERT_TRUE(eventually([&] { return e.finished("next"); }));
  EXPECT_EQ(e.status("next"), "Completed");
  EXPECT_TRUE(e.item("r").is_null());
  auto stored = QueueStore(e.queue().file()).load();
  ASSERT_EQ(stored->size(), 1u);
}

// The same video removed while it downloads and added again at once: the stopped run ends
// without touching the new item, which is then downloaded. The stopped run is held until the
// new item is there: something yt-dlp started, out of reach of the stop, keeps its output open.
TEST(QueueWorker, AnItemRemovedAndAddedAgainAtOnceIsDownloaded) {
  DlEnv e;
  const fs::path go = e.host.temp_dir() / "go";
  struct GoAhead {
    fs::path file;
    ~GoAhead() { test_support::write_file(file, ""); }
  } go_ahead{go};
  fakes::FakeRun slow = DlEnv::succeeding(600);
  slow.create_from_template.reset();
  slow.child_pid_file = e.host.temp_dir() / "child.pid";
  slow.hold_output_until = go;
  e.fake.on_url(DlEnv::url("r"), slow);
  e.add("r", "Again");
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return fs::exists(*slow.child_pid_file); }));
  e.fake.on_url(DlEnv::url("r"), DlEnv::succeeding());
  e.host.call_ok("remove_from_queue", {{"videoId", "r"}});
  e.add("r", "Again");
  test_support::write_file(go, "");
  ASSERT_TRUE(eventually([&] { return e.finished("r"); })) << e.item("r");
  EXPECT_EQ(e.status("r"), "Completed") << e.item("r");
  EXPECT_EQ(e.item("r")["error"], nullptr);
  EXPECT_EQ(e.download_order(), (std::vector<std::string>{DlEnv::url("r"), DlEnv::url("r")}));
  EXPECT_EQ(e.records().load()->at("r").file_path, (e.downloads / "Chan" / "Again.mp4").string());
}

// What a failed or stopped run leaves under its name would be continued by yt-dlp: another
// video of the title is given the next name, and does not take the final name either, while the
// same video downloaded again is given its name back.
TEST(QueueWorker, LeftoversAreContinuedOnlyByTheirOwnVideo) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "stopped" : "failed");
    DlEnv e;
    const fs::path folder = e.downloads / "Chan";
    fakes::FakeRun half;
    half.lines = {{false, "[download] Destination: Clip.mp4"}};
    half.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
    half.file_content = "half of a";
    if (cancel) {
      half.sleep = 600;
    } else {
      half.lines.push_back(
          {true, "ERROR: unable to download video data: HTTP Error 403: Forbidden"});
      half.exit_code = 1;
    }
    auto last_template = [&] {
      auto all = e.fake.templates();
      return all.empty() ? std::string() : all.back();
    };
    // Runs video a (again) with `run` and waits for its end.
    auto run_a = [&](const fakes::FakeRun& run, bool stop) {
      e.fake.on_url(DlEnv::url("a"), run);
      e.host.call_ok("remove_from_queue", {{"videoId", "a"}});
      e.fake.clear_calls();
      e.add("a", "Clip");
      if (stop) {
        ASSERT_TRUE(eventually([&] {
          auto h = e.active().get("a");
          return h && h->pid != 0 && !last_template().empty();
        }));
        ASSERT_TRUE(eventually([&] { return fs::exists(folder / "Clip.mp4.part"); }));
        e.host.call_ok("cancel_download", {{"videoId", "a"}});
      }
      ASSERT_TRUE(eventually([&] { return e.finished("a"); })) << e.item("a");
    };
    e.start_worker();
    run_a(half, cancel);
    ASSERT_EQ(e.status("a"), "Failed");
    EXPECT_EQ(last_template(), "Clip.%(ext)s");

    e.fake.on_url(DlEnv::url("b"), DlEnv::succeeding());
    e.add("b", "Clip");
    ASSERT_TRUE(eventually([&] { return e.finished("b"); })) << e.item("b");
    EXPECT_EQ(last_template(), "Clip (2).%(ext)s");
    EXPECT_EQ(e.records().load()->at("b").file_path, (folder / "Clip (1).mp4").string());

    // Stopped once more, then done: the name stays a's throughout.
    run_a(half, cancel);
    EXPECT_EQ(last_template(), "Clip.%(ext)s");
    run_a(DlEnv::succeeding(), false);
    EXPECT_EQ(last_template(), "Clip.%(ext)s");
    EXPECT_EQ(e.records().load()->at("a").file_path, (folder / "Clip.mp4").string());
  }
}

// The same video downloaded again goes on under the name its own leftovers lie under, even when
// a lower name has come free meanwhile, and takes a whole file that a cancel left instead of
// fetching it again.
TEST(QueueWorker, ARetryGoesOnUnderTheNameOfItsLeftovers) {
  DlEnv e;
  const fs::path folder = e.downloads / "Chan";
  auto templates = [&] { return e.fake.templates(); };
  auto run = [&](const std::string& id, const fakes::FakeRun& r, bool cancel = false) {
    e.fake.on_url(DlEnv::url(id), r);
    e.host.call_ok("remove_from_queue", {{"videoId", id}});
    e.add(id, "Clip");
    if (cancel) {
      ASSERT_TRUE(eventually([&] { return fs::exists(*r.child_pid_file); }));
      fs::remove(*r.child_pid_file);
      e.host.call_ok("cancel_download", {{"videoId", id}});
    }
    ASSERT_TRUE(eventually([&] { return e.finished(id); })) << e.item(id);
  };
  e.start_worker();

  // A lower name comes free after the failure.
  test_support::write_file(folder / "Clip.webm", "another video");
  fakes::FakeRun cut;
  cut.lines = {{false, "[download] Destination: Clip (2).mp4"},
               {true, "ERROR: unable to download video data: HTTP Error 403: Forbidden"}};
  cut.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
  cut.exit_code = 1;
  run("a", cut);
  ASSERT_EQ(e.status("a"), "Failed");
  fs::remove(folder / "Clip.webm");
  run("a", DlEnv::continuing());
  EXPECT_EQ(templates(), (std::vector<std::string>{"Clip (2).%(ext)s", "Clip (2).%(ext)s"}));
  EXPECT_EQ(e.status("a"), "Completed") << e.item("a");
  EXPECT_EQ(e.records().load()->at("a").file_path, (folder / "Clip.mp4").string());

  // Cancelled while it converts its finished file: that file is the next run's.
  e.fake.clear_calls();
  fakes::FakeRun converting;
  converting.lines = {{false, "[download] Destination: Clip (2).webm"},
                      {false, "[download] 100% of 1.00MiB"},
                      {false,
                       "[VideoRemuxer] Remuxing video from webm to mp4; Destination: "
                       "Clip (2).mp4"}};
  converting.create_from_template = std::map<std::string, std::string>{{"ext", "webm"}};
  converting.file_content = "b's video";
  converting.sleep = 600;
  converting.child_pid_file = e.host.temp_dir() / "child.pid";
  run("b", converting, true);
  ASSERT_EQ(e.status("b"), "Failed");
  fakes::FakeRun already;
  already.lines = {{false, "[download] Clip (2).webm has already been downloaded"}};
  run("b", already);
  EXPECT_EQ(templates(), (std::vector<std::string>{"Clip (2).%(ext)s", "Clip (2).%(ext)s"}));
  EXPECT_EQ(e.status("b"), "Completed") << e.item("b");
  EXPECT_EQ(e.records().load()->at("b").file_path, (folder / "Clip (1).webm").string());
  EXPECT_EQ(test_support::read_file(folder / "Clip (1).webm"), "b's video");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
}

// On a drive whose names ignore letter case, "clip.mp4" is another video's "Clip.mp4": a title
// that differs only in case is given the next name, and so is its final name.
TEST(QueueWorker, ANameThatDiffersOnlyInLetterCaseIsTaken) {
  for (const char* other : {"Clip.mp4", "CLIP.mp4.part"}) {
    SCOPED_TRACE(other);
    DlEnv e;
    const fs::path folder = e.downloads / "Chan";
    test_support::write_file(folder / other, "another video");
    e.fake.on_default(DlEnv::succeeding());
    e.add("c", "clip");
    e.start_worker();
    ASSERT_TRUE(eventually([&] { return e.finished("c"); })) << e.item("c");
    EXPECT_EQ(e.status("c"), "Completed") << e.item("c");
    EXPECT_EQ(e.fake.calls().back()[3], "clip (2).%(ext)s");
    EXPECT_EQ(e.records().load()->at("c").file_path, (folder / "clip (1).mp4").string());
    EXPECT_EQ(test_support::read_file(folder / other), "another video");
  }
}

// A removal or cancel in the first moments, while the download still prepares (here a slow
// "--version" run) and before yt-dlp is started: nothing is downloaded and nothing written.
TEST(QueueWorker, StoppedBeforeYtDlpStartsDownloadsNothing) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel_download" : "remove_from_queue");
    DlEnv e;
    fakes::FakeRun slow_version;
    slow_version.out = "2024.03.10\n";
    slow_version.sleep = 1.5;
    e.fake.on_version(slow_version);
    e.fake.on_default(DlEnv::succeeding());
    e.add("next", "Next");
    e.add("w", "Window");
    e.start_worker();
    ASSERT_TRUE(eventually([&] { return e.status("w") == "Downloading"; }));
    if (cancel) {
      e.host.call_ok("cancel_download", {{"videoId", "w"}});
      EXPECT_EQ(e.host.call_error("cancel_download", {{"videoId", "w"}}), "Download not found");
    } else {
      e.host.call_ok("remove_from_queue", {{"videoId", "w"}});
    }
    ASSERT_TRUE(eventually([&] { return e.finished("next"); })) << e.item("next");
    EXPECT_EQ(e.download_order(), std::vector<std::string>{DlEnv::url("next")});
    EXPECT_FALSE(fs::exists(e.downloads / "Chan" / "Window.mp4"));
    EXPECT_EQ(e.records().load()->count("w"), 0u);
    EXPECT_FALSE(e.mapping().get_file_path("w").value());
    if (cancel) {
      EXPECT_EQ(e.status("w"), "Failed");
      EXPECT_EQ(e.item("w")["error"],
                "Download failed: General error occurred. The video may be unavailable or "
                "restricted.");
    } else {
      EXPECT_TRUE(e.item("w").is_null());
    }
    EXPECT_EQ(e.active().size(), 0u);
  }
}

TEST(DownloadVideo, ImmediateDownloadsAndTheirFailures) {
  DlEnv e;
  fakes::FakeRun mkv = DlEnv::succeeding();
  mkv.create_from_template = std::map<std::string, std::string>{{"ext", "mkv"}};
  e.fake.on_url(DlEnv::url("m"), mkv);
  auto args = [](const std::string& id, const std::string& title) {
    return json{{"videoUrl", DlEnv::url(id)}, {"formatId", "best"},       {"videoId", id},
                {"channelId", "adhoc"},       {"channelName", "My Chan"}, {"videoTitle", title}};
  };
  log::Capture capture;
  EXPECT_TRUE(e.host.call_ok("download_video", args("m", "Movie")).is_null());
  fs::path file = e.downloads / "My Chan" / "Movie.mkv";
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(e.records().load()->at("m").channel_id, "adhoc");
  auto warnings = capture.error_lines();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0],
            "Warning: Downloaded file has extension 'mkv' which may not be "
            "browser-compatible. File: \"" +
                (e.downloads / "My Chan" / "Movie.mkv").string() + "\"");
  // Only "download-progress": the queue is left alone.
  EXPECT_TRUE(e.host.events().events_named("queue-updated").empty());
  EXPECT_FALSE(e.host.events().events_named("download-progress").empty());
  EXPECT_FALSE(fs::exists(e.queue().file()));

  fakes::FakeRun nothing;
  nothing.exit_code = 120;
  e.fake.on_url(DlEnv::url("n"), nothing);
  EXPECT_EQ(e.host.call_error("download_video", args("n", "Nothing")),
            "Download failed: Network error or connection timeout. Please check your internet "
            "connection and try again.");
  EXPECT_EQ(e.host.call_error("download_video", {{"videoUrl", "u"}, {"formatId", nullptr}}),
            "invalid args `formatId` for command `download_video`: invalid type: null, "
            "expected a string");

  test_support::write_file(e.downloads / "Blocked", "x");
  json blocked = args("m", "Movie");
  blocked["channelName"] = "Blocked";
  EXPECT_EQ(e.host.call_error("download_video", blocked), "Failed to create channel directory '" +
                                                              (e.downloads / "Blocked").string() +
                                                              "': Not a directory (os error 20)");

  ASSERT_TRUE(e.settings().set_download_directory((e.downloads / "missing").string()).ok());
  EXPECT_EQ(e.host.call_error("download_video", args("m", "Movie")),
            "Download directory does not exist: " + (e.downloads / "missing").string());
  ASSERT_TRUE(e.settings().set_download_directory(file.string()).ok());
  EXPECT_EQ(e.host.call_error("download_video", args("m", "Movie")),
            "Download path is not a directory: " + file.string());
}

// The same video downloaded again as soon as its cancel has answered goes on with what the
// cancelled run left: that run records it before the new one picks its name.
TEST(DownloadVideo, DownloadedAgainRightAfterItsCancelItContinues) {
  DlEnv e;
  const fs::path folder = e.downloads / "Chan";
  const fs::path go = e.host.temp_dir() / "go";
  fakes::FakeRun half;
  half.lines = {{false, "[download] Destination: Clip.mp4"}};
  half.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
  half.file_content = "half";
  half.sleep = 600;
  half.hold_output_until = go;  // the stopped run ends once the second one has been sent
  e.fake.on_url(DlEnv::url("a"), half);
  const json args = {
      {"videoUrl", DlEnv::url("a")}, {"formatId", ""},        {"videoId", "a"},
      {"channelId", "UC"},           {"channelName", "Chan"}, {"videoTitle", "Clip"}};
  auto templates = [&] { return e.fake.templates(); };
  auto first = e.host.call_async("download_video", args);
  ASSERT_TRUE(eventually([&] {
    auto h = e.active().get("a");
    return h && h->pid != 0 && fs::exists(folder / "Clip.mp4.part");
  }));
  e.fake.on_url(DlEnv::url("a"), DlEnv::continuing());
  e.host.call_ok("cancel_download", {{"videoId", "a"}});
  auto second = e.host.call_async("download_video", args);
  // A second run that does not wait for the first starts its yt-dlp at once.
  (void)eventually([&] { return templates().size() == 2; }, 1s);
  test_support::write_file(go, "");
  EXPECT_EQ(e.host.wait(first, "download_video").kind, InvokeAnswer::Kind::Error);
  auto answer = e.host.wait(second, "download_video");
  ASSERT_NE(answer.kind, InvokeAnswer::Kind::Error) << harness::describe(answer);
  EXPECT_EQ(templates(), (std::vector<std::string>{"Clip.%(ext)s", "Clip.%(ext)s"}));
  EXPECT_EQ(e.records().load()->at("a").file_path, (folder / "Clip.mp4").string());
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// Two downloads of one title at the same time: two names, two files, each record its own.
TEST(DownloadVideo, SameTitleAtOnceKeepsBothFiles) {
  DlEnv e;
  fakes::FakeRun a = DlEnv::succeeding(0.8);
  a.file_content = "first";
  fakes::FakeRun b = DlEnv::succeeding(0.8);
  b.file_content = "second";
  e.fake.on_url(DlEnv::url("1"), a);
  e.fake.on_url(DlEnv::url("2"), b);
  auto args = [](const std::string& id) {
    return json{{"videoUrl", DlEnv::url(id)}, {"formatId", ""},        {"videoId", id},
                {"channelId", "UC"},          {"channelName", "Same"}, {"videoTitle", "Same"}};
  };
  auto one = e.host.call_async("download_video", args("1"));
  auto two = e.host.call_async("download_video", args("2"));
  auto r1 = e.host.wait(one, "download_video");
  auto r2 = e.host.wait(two, "download_video");
  ASSERT_NE(r1.kind, InvokeAnswer::Kind::Error) << harness::describe(r1);
  ASSERT_NE(r2.kind, InvokeAnswer::Kind::Error) << harness::describe(r2);
  auto recs = e.records().load();
  ASSERT_TRUE(recs.ok());
  std::string p1 = recs->at("1").file_path, p2 = recs->at("2").file_path;
  EXPECT_NE(p1, p2);
  EXPECT_EQ(test_support::read_file(p1), "first");
  EXPECT_EQ(test_support::read_file(p2), "second");
  EXPECT_EQ(fs::path(p1).parent_path(), e.downloads / "Same");
}

}  // namespace
}  // namespace vl::dl_test
