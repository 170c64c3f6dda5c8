// The host killed with SIGKILL in the middle of a download, then started again: the item that
// the dead host left Downloading is run again and finishes, or, when yt-dlp had finished its
// file, that file is recorded and nothing is downloaded again. What a killed download left is
// continued by its own video, queued or not.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <regex>

#include "src/downloads/download_core.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// The headless host on a data folder, killed in the middle of a download: of the queued item
// "crash", or of the command the test gives it.
struct DeadHostEnv {
  test_support::TempDir tmp;
  HeadlessEnv env{tmp / "data", tmp / "downloads", tmp / "data"};
  const std::string url = HeadlessEnv::url("crash");
  fs::path folder = env.downloads / "Chan";
  pid_t orphan = 0;  // the dead host's yt-dlp group, while it may be running

  explicit DeadHostEnv(bool queued = true) {
    if (queued) env.add("crash", "Crash Test");
  }
  ~DeadHostEnv() {
    if (orphan && process_alive(orphan)) (void)platform::kill_process_group(orphan);
  }

  std::string status() const { return env.status("crash"); }
  // A run that writes its partial file "<name>.mp4.part" and hangs.
  static fakes::FakeRun hanging(std::string content = {}) {
    fakes::FakeRun r;
    r.lines = {{false, "[download]  10.0% of 1MiB"}};
    r.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
    if (!content.empty()) r.file_content = std::move(content);
    r.sleep = 600;
    return r;
  }
  // Runs the download with `run` (which leaves its pid file and hangs) and kills the host once
  // the pid file is there. Its yt-dlp goes too unless `leave_orphan`.
  void run_and_kill(fakes::FakeRun run, bool leave_orphan = false, const std::string& command = "",
                    const json& args = json::object()) {
    run.child_pid_file = tmp / "child.pid";
    env.fake.on_url(url, run);
    auto host = env.start(command, args);
    ASSERT_TRUE(host);
    ASSERT_TRUE(eventually([&] { return fs::exists(*run.child_pid_file); }, 60s));
    if (command.empty()) {
      ASSERT_TRUE(eventually([&] { return status() == "Downloading"; }));
    }
    pid_t sleeper = std::stoi(test_support::read_file(*run.child_pid_file));
    orphan = ::getpgid(sleeper);
    ASSERT_GT(orphan, 0);
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    ASSERT_TRUE(host->wait().ok());
    if (!leave_orphan) {
      // The dead host's yt-dlp is an orphan now; it goes the way a reboot would take it.
      ASSERT_TRUE(platform::kill_process_group(orphan).ok());
      orphan = 0;
    }
    if (command.empty()) {
      EXPECT_EQ(status(), "Downloading");
    }
  }
  // The host started again: the item goes on under the killed run's name (expect_continued).
  void restart_and_expect_continued() {
    env.fake.clear_calls();
    env.fake.on_url(url, DlEnv::continuing());
    auto again = env.start();
    ASSERT_TRUE(again);
    expect_continued(*again);
  }
  // The item, run again by `host`, went on under the killed run's name and is recorded alone in
  // its folder; then `host` is killed.
  void expect_continued(platform::Child& host) const {
    ASSERT_TRUE(eventually([&] { return status() == "Completed"; }, 60s)) << status();
    EXPECT_EQ(env.fake.templates(), std::vector<std::string>{"Crash Test.%(ext)s"});
    auto rec = DownloadsStore(env.data / "downloads.json").load();
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(rec->at("crash").file_path, (folder / "Crash Test.mp4").string());
    EXPECT_EQ(env.files_in(folder), 1u);
    ASSERT_EQ(::kill(host.pid(), SIGKILL), 0);
    (void)host.wait();
  }
};

// The run after the restart is given the killed run's name again, to continue its partial file.
TEST(HostCrash, AKilledDownloadIsFinishedAfterARestart) {
  DeadHostEnv e;
  const fakes::FakeRun hanging = DeadHostEnv::hanging();
  e.run_and_kill(hanging);
  ASSERT_TRUE(fs::exists(e.folder / "Crash Test.mp4.part"));
  e.restart_and_expect_continued();
}

// The dead host's yt-dlp writes on into its partial file, and the host is started again at
// once: it ends that yt-dlp before it runs anything, so that the file is as the restart finds
// it, and the item continues it under its name.
TEST(HostCrash, AnOrphanedYtDlpIsEndedAndItsFileContinuedAtAnImmediateRestart) {
  DeadHostEnv e;
  fakes::FakeRun writing;
  writing.lines = {{false, "[download]  10.0% of 1MiB"}};
  writing.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
  writing.keep_writing = true;
  writing.sleep = 600;
  ASSERT_NO_FATAL_FAILURE(e.run_and_kill(writing, /*leave_orphan=*/true));
  const fs::path part = e.folder / "Crash Test.mp4.part";
  ASSERT_TRUE(fs::exists(part));
  const auto size = fs::file_size(part);
  ASSERT_TRUE(eventually([&] { return fs::file_size(part) > size; }, 5s)) << "not written on";
  const pid_t sleeper = std::stoi(test_support::read_file(e.tmp / "child.pid"));
  ASSERT_EQ(e.env.fake.templates(), std::vector<std::string>{"Crash Test.%(ext)s"});
  e.env.fake.clear_calls();

  e.env.fake.on_url(e.url, DlEnv::continuing());
  auto second = e.env.start();
  ASSERT_TRUE(second);
  EXPECT_TRUE(eventually([&] { return !process_alive(e.orphan) && !process_alive(sleeper); }, 10s))
      << "the dead host's yt-dlp still runs";
  e.expect_continued(*second);
}

// The host killed while download_video runs: the same video downloaded by the next host is
// given its name again, continues its partial file and records it.
TEST(HostCrash, AKilledImmediateDownloadIsContinuedByItsVideo) {
  DeadHostEnv e(/*queued=*/false);
  const json args = {{"videoUrl", e.url}, {"formatId", "best"},    {"videoId", "crash"},
                     {"channelId", "UC"}, {"channelName", "Chan"}, {"videoTitle", "Clip"}};
  const fakes::FakeRun hanging = DeadHostEnv::hanging("half");
  ASSERT_NO_FATAL_FAILURE(e.run_and_kill(hanging, /*leave_orphan=*/false, "download_video", args));
  ASSERT_TRUE(fs::exists(e.folder / "Clip.mp4.part"));
  e.env.fake.clear_calls();

  fakes::FakeRun rest = DlEnv::continuing();
  rest.file_content = "half and the rest";
  e.env.fake.on_url(e.url, rest);
  auto second = e.env.start("download_video", args);
  ASSERT_TRUE(second);
  EXPECT_EQ(HeadlessEnv::answer(*second, 60s), "json: null");
  EXPECT_EQ(e.env.fake.templates(), std::vector<std::string>{"Clip.%(ext)s"});
  const fs::path file = e.folder / "Clip.mp4";
  auto rec = DownloadsStore(e.env.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->count("crash"), 1u);
  EXPECT_EQ(rec->at("crash").file_path, file.string());
  EXPECT_EQ(test_support::read_file(file), "half and the rest");
  EXPECT_EQ(e.env.files_in(e.folder), 1u);
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
}

// The host killed while its download folder is on a drive, started again while the drive is away:
// its folder gone, or an empty mount point (another folder) in its place. The killed run's name
// stays its video's until the drive is back, whatever the restart and the queue do meanwhile.
TEST(HostCrash, AFolderAwayAtTheRestartKeepsTheKilledRunsName) {
  for (bool empty_mount_point : {false, true}) {
    SCOPED_TRACE(empty_mount_point ? "an empty mount point" : "the folder gone");
    DeadHostEnv e;
    const fakes::FakeRun hanging = DeadHostEnv::hanging("half");
    ASSERT_NO_FATAL_FAILURE(e.run_and_kill(hanging));
    const fs::path away = e.tmp / "unplugged";
    const fs::path drive = empty_mount_point ? e.folder : e.env.downloads;
    fs::rename(drive, away);
    if (empty_mount_point) fs::create_directories(drive);

    // The restart records the interrupted item and runs it again, where it fails.
    fakes::FakeRun fails;
    fails.lines = {{true, "ERROR: unable to download video data: HTTP Error 403: Forbidden"}};
    fails.exit_code = 1;
    e.env.fake.on_url(e.url, fails);
    auto second = e.env.start();
    ASSERT_TRUE(second);
    ASSERT_TRUE(eventually([&] { return e.status() == "Failed"; }, 60s)) << e.status();
    ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
    (void)second->wait();

    fs::remove_all(drive);
    fs::rename(away, drive);
    e.env.fake.clear_calls();
    e.env.fake.on_url(e.url, DlEnv::continuing());
    ASSERT_TRUE(QueueStore(e.env.data / "queue.json").remove_item("crash").ok());
    e.env.add("crash", "Crash Test");
    auto third = e.env.start();
    ASSERT_TRUE(third);
    e.expect_continued(*third);
  }
}

// The drive of the killed run's folder comes back under another device number (shares get one
// per mount): the run's marker and files are still its own, and the restart continues them.
TEST(HostCrash, ADriveMountedAgainUnderAnotherDeviceNumberKeepsTheKilledRunsName) {
  DeadHostEnv e;
  ASSERT_NO_FATAL_FAILURE(e.run_and_kill(DeadHostEnv::hanging("half")));
  const std::regex dev("\"dev\"\\s*:\\s*([0-9]+)");
  for (const char* name : {"download_leftovers.json", "download_journal.json"}) {
    const fs::path file = e.env.data / name;
    const std::string text = test_support::read_file(file);
    std::string moved;
    std::size_t at = 0;
    for (std::sregex_iterator it(text.begin(), text.end(), dev), end; it != end; ++it) {
      moved += text.substr(at, it->position() - at);
      moved += "\"dev\": " + std::to_string(std::stoull((*it)[1].str()) + 1);
      at = it->position() + it->length();
    }
    moved += text.substr(at);
    ASSERT_NE(moved, text) << name;
    test_support::write_file(file, moved);
  }
  e.restart_and_expect_continued();
}

// Instance a is killed while it downloads "Crash Test"; instance b, on another data folder and
// the same download folder, sweeps a's marker and partial file away as orphans and downloads
// another video of the title under the name that came free. a, started again, has nothing under
// the name any more: it records none of b's files (b's finished file; b's live marker and
// partial file), never takes b's marker over, and downloads its video again under another name.
TEST(HostCrash, AKilledRunsNameIsItsOwnOnlyWhileItsMarkerLiesThere) {
  for (bool b_finished : {true, false}) {
    SCOPED_TRACE(b_finished ? "b finished" : "b still downloads");
    DeadHostEnv e;
    const fakes::FakeRun hanging = DeadHostEnv::hanging();
    ASSERT_NO_FATAL_FAILURE(e.run_and_kill(hanging));
    const fs::path marker = e.folder / "Crash Test.vidlarn-claim";
    ASSERT_TRUE(fs::exists(marker));

    HeadlessEnv b{e.tmp / "data-b", e.env.downloads, e.tmp / "fake-b"};
    auto sweeper = b.start("delete_orphan_files");
    ASSERT_TRUE(sweeper);
    EXPECT_EQ(HeadlessEnv::answer(*sweeper, 30s), "json: 2");
    ASSERT_EQ(::kill(sweeper->pid(), SIGKILL), 0);
    (void)sweeper->wait();
    ASSERT_FALSE(fs::exists(marker));

    const fs::path b_child = e.tmp / "b-child.pid";
    fakes::FakeRun b_run = DlEnv::succeeding();
    b_run.file_content = "b's video";
    if (!b_finished) {
      b_run.lines = {{false, "[download] Destination: Crash Test.f137.mp4"}};
      b_run.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4.part"}};
      b_run.sleep = 600;
      b_run.child_pid_file = b_child;
    }
    b.fake.on_url(HeadlessEnv::url("other"), b_run);
    auto b_host = b.start("download_video", {{"videoUrl", HeadlessEnv::url("other")},
                                             {"formatId", ""},
                                             {"videoId", "other"},
                                             {"channelId", "UC"},
                                             {"channelName", "Chan"},
                                             {"videoTitle", "Crash Test"}});
    ASSERT_TRUE(b_host);
    struct Stop {
      platform::Child& host;
      fs::path child;
      ~Stop() {
        if (fs::exists(child))
          (void)platform::kill_process_group(::getpgid(std::stoi(test_support::read_file(child))));
        ::kill(host.pid(), SIGKILL);
        (void)host.wait();
      }
    } stop_b{*b_host, b_child};
    if (b_finished)
      ASSERT_EQ(HeadlessEnv::answer(*b_host, 60s), "json: null");
    else
      ASSERT_TRUE(eventually([&] { return fs::exists(b_child); }, 60s));
    ASSERT_EQ(b.fake.templates(), std::vector<std::string>{"Crash Test.%(ext)s"});
    const std::string b_marker = b_finished ? "" : test_support::read_file(marker);

    e.env.fake.clear_calls();
    fakes::FakeRun a_run = DlEnv::succeeding();
    a_run.file_content = "a's video";
    e.env.fake.on_url(e.url, a_run);
    auto a_host = e.env.start();
    ASSERT_TRUE(a_host);
    ASSERT_TRUE(
        eventually([&] { return e.status() == "Completed" || e.status() == "Failed"; }, 60s));
    ::kill(a_host->pid(), SIGKILL);
    (void)a_host->wait();
    EXPECT_EQ(e.status(), "Completed");
    auto rec = DownloadsStore(e.env.data / "downloads.json").load();
    ASSERT_TRUE(rec.ok() && rec->count("crash"));
    EXPECT_EQ(test_support::read_file(rec->at("crash").file_path), "a's video");
    EXPECT_EQ(e.env.fake.templates(), std::vector<std::string>{"Crash Test (2).%(ext)s"});
    if (b_finished) {
      EXPECT_EQ(test_support::read_file(e.folder / "Crash Test.mp4"), "b's video");
    } else {
      EXPECT_EQ(test_support::read_file(marker), b_marker);
      EXPECT_TRUE(fs::exists(e.folder / "Crash Test.f137.mp4.part"));
    }
    const std::string owners = test_support::read_file(e.env.data / "download_leftovers.json");
    EXPECT_EQ(owners.find("\"Crash Test."), std::string::npos) << owners;
  }
}

// yt-dlp had written its finished file (under a numbered candidate, another file having the
// plain name) when the host died: the restart gives it its name and records it.
TEST(HostCrash, AFinishedFileOfAKilledRunIsRecordedNotDownloadedAgain) {
  DeadHostEnv e;
  test_support::write_file(e.folder / "Crash Test.webm", "another video");
  fakes::FakeRun finished = DlEnv::succeeding();
  finished.file_content = "the download";
  finished.sleep = 600;  // still post-processing, say
  e.run_and_kill(finished);
  ASSERT_TRUE(fs::exists(e.folder / "Crash Test (2).mp4"));

  e.env.fake.on_url(e.url, DlEnv::succeeding());
  auto second = e.env.start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return e.status() == "Completed"; }, 60s)) << e.status();
  fs::path file = e.folder / "Crash Test (1).mp4";
  EXPECT_EQ(test_support::read_file(file), "the download");
  auto rec = DownloadsStore(e.env.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  ASSERT_EQ(rec->count("crash"), 1u);
  EXPECT_EQ(rec->at("crash").file_path, file.string());
  EXPECT_EQ(rec->at("crash").channel_id, "UC");
  EXPECT_EQ(e.env.download_runs(), 1u);
  EXPECT_EQ(e.env.files_in(e.folder), 2u);
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
}

// A kill after the run had recorded its file but before the worker wrote Completed: the item is
// left Downloading, and the restart records the file (under the name it has) instead of
// downloading the video again.
TEST(HostCrash, AKillBeforeTheOutcomeIsWrittenDownloadsNothingAgain) {
  struct Case {
    std::string other;     // another video's file that was there first
    std::string recorded;  // the name the run gave the download
  } cases[] = {{"", "Kept.mp4"}, {"Kept.mp4", "Kept (1).mp4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recorded);
    DlEnv e;
    fs::path folder = e.downloads / "Chan";
    if (!c.other.empty()) test_support::write_file(folder / c.other, "another video");
    fakes::FakeRun run = DlEnv::succeeding();
    run.file_content = "the download";
    e.fake.on_default(run);
    e.add("k", "Kept");
    auto item = e.queue().next_queued();
    ASSERT_TRUE(item.ok() && *item);
    ASSERT_TRUE(e.queue().mark_started("k").ok());
    // The worker's run up to the point where the host dies.
    ASSERT_TRUE(run_queued_download(e.app(), **item, std::make_shared<DownloadControl>()).ok());
    ASSERT_EQ(e.status("k"), "Downloading");
    ASSERT_EQ(test_support::read_file(folder / c.recorded), "the download");

    e.start_worker();  // the restart
    ASSERT_TRUE(eventually([&] { return e.finished("k"); })) << e.item("k");
    EXPECT_EQ(e.status("k"), "Completed") << e.item("k");
    EXPECT_EQ(e.download_order().size(), 1u);
    EXPECT_EQ(e.records().load()->at("k").file_path, (folder / c.recorded).string());
    EXPECT_EQ(test_support::read_file(folder / c.recorded), "the download");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()),
              c.other.empty() ? 1 : 2);
  }
}

// The restart finds the file of an interrupted run by its journal entry. A file that the killed
// run had renamed already keeps its name while no other file has its stem; yt-dlp's own output,
// and final names another file shares, are normalised as in any run.
TEST(HostCrash, ARecoveredFileKeepsAFreeFinalName) {
  struct Case {
    std::string name;
    std::string candidate;  // the name yt-dlp was given
    std::vector<std::string> others;
    std::string recorded;
  } cases[] = {
      {"T (1).mp4", "T (2)", {"T.mp4"}, "T (1).mp4"},
      {"T (2).mp4", "T (3)", {"T.mp4"}, "T (2).mp4"},
      {"T.webm", "T (2)", {}, "T.webm"},
      {"T (1).mp4", "T (2)", {"T.mp4", "T (1).webm"}, "T (2).mp4"},
      {"T (01).mp4", "T (2)", {"T.mp4"}, "T (1).mp4"},
      // yt-dlp's output
      {"T (2).mp4", "T (2)", {"T.mp4"}, "T (1).mp4"},
      {"T (2).f137.mp4", "T (2)", {"T.mp4"}, "T (1).mp4"},
      {"T (2).mp4", "T (2)", {"T.mp4", "T (1).webm"}, "T (2).mp4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " from " + c.candidate);
    DlEnv e;
    fs::path folder = e.downloads / "Chan";
    for (const auto& other : c.others) test_support::write_file(folder / other, "another video");
    test_support::write_file(folder / c.name, "the download");
    auto services = DownloadServices::from_app(e.app());
    ASSERT_TRUE(services.ok());
    JournalEntry entry{folder.string(), c.candidate, "T", 0, identity_of(folder / c.name)};
    auto recorded = record_interrupted_download(*services, "v", "UC1", entry);
    ASSERT_TRUE(recorded.ok()) << recorded.error().message();
    ASSERT_TRUE(*recorded);
    EXPECT_EQ(**recorded, folder / c.recorded);
    EXPECT_EQ(test_support::read_file(folder / c.recorded), "the download");
    EXPECT_EQ(e.records().load()->at("v").file_path, (folder / c.recorded).string());
  }
}

}  // namespace
}  // namespace vl::dl_test
