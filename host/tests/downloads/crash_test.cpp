// The host killed with SIGKILL in the middle of a queued download, then started again: the item
// that the dead host left Downloading is run again and finishes, or, when yt-dlp had finished
// its file, that file is recorded and nothing is downloaded again.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "src/downloads/download_core.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

// The headless host on a data folder with one queued item, killed in the middle of it.
struct DeadHostEnv {
  test_support::TempDir tmp;
  HeadlessEnv env{tmp / "data", tmp / "downloads", tmp / "data"};
  const std::string url = HeadlessEnv::url("crash");
  fs::path folder = env.downloads / "Chan";

  DeadHostEnv() { env.add("crash", "Crash Test"); }

  std::string status() const { return env.status("crash"); }
  // Runs the item with `run` (which leaves its pid file and hangs) and kills the host and its
  // yt-dlp once the pid file is there.
  void run_and_kill(fakes::FakeRun run) {
    run.child_pid_file = tmp / "child.pid";
    env.fake.on_url(url, run);
    auto host = env.start();
    ASSERT_TRUE(host);
    ASSERT_TRUE(eventually([&] { return fs::exists(*run.child_pid_file); }, 60s));
    ASSERT_TRUE(eventually([&] { return status() == "Downloading"; }));
    pid_t sleeper = std::stoi(test_support::read_file(*run.child_pid_file));
    pid_t ytdlp_group = ::getpgid(sleeper);
    ASSERT_EQ(::kill(host->pid(), SIGKILL), 0);
    ASSERT_TRUE(host->wait().ok());
    // The dead host's yt-dlp is an orphan now; it goes the way a reboot would take it.
    ASSERT_TRUE(platform::kill_process_group(ytdlp_group).ok());
    EXPECT_EQ(status(), "Downloading");
  }
};

// The run after the restart is given the killed run's name again, to continue its partial file.
TEST(HostCrash, AKilledDownloadIsFinishedAfterARestart) {
  DeadHostEnv e;
  fakes::FakeRun hanging;
  hanging.lines = {{false, "[download]  10.0% of 1MiB"}};
  hanging.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
  hanging.sleep = 600;
  e.run_and_kill(hanging);
  ASSERT_TRUE(fs::exists(e.folder / "Crash Test.mp4.part"));
  e.env.fake.clear_calls();

  e.env.fake.on_url(e.url, DlEnv::succeeding());
  auto second = e.env.start();
  ASSERT_TRUE(second);
  ASSERT_TRUE(eventually([&] { return e.status() == "Completed"; }, 60s)) << e.status();
  EXPECT_TRUE(fs::exists(e.folder / "Crash Test.mp4"));
  auto rec = DownloadsStore(e.env.data / "downloads.json").load();
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->at("crash").file_path, (e.folder / "Crash Test.mp4").string());
  std::vector<std::string> templates;
  for (const auto& c : e.env.fake.calls())
    if (c.size() > 3 && c[0] == "-f") templates.push_back(c[3]);
  EXPECT_EQ(templates, std::vector<std::string>{"Crash Test.%(ext)s"});
  ASSERT_EQ(::kill(second->pid(), SIGKILL), 0);
  (void)second->wait();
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
