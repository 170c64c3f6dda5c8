// Whose file it is, as the queue and the immediate downloads see it: a folder that is away keeps
// its owners, a file a record points at or a single stream is never a download, a stopped run
// holds up only what its yt-dlp holds, and a stored name never leads out of its folder.

#include <gtest/gtest.h>

#include "src/downloads/download_leftovers.h"
#include "tests/downloads/dl_env.h"

namespace vl::dl_test {
namespace {

std::string last_template(const DlEnv& e) {
  auto all = e.fake.templates();
  return all.empty() ? std::string() : all.back();
}

// Queues `id` (again) with `run` and waits for its end.
void run_queued(DlEnv& e, const std::string& id, const std::string& title,
                const fakes::FakeRun& run) {
  e.fake.on_url(DlEnv::url(id), run);
  e.host.call_ok("remove_from_queue", {{"videoId", id}});
  e.add(id, title);
  ASSERT_TRUE(eventually([&] { return e.finished(id); })) << e.item(id);
}

fakes::FakeRun cut_half_way() {
  fakes::FakeRun r;
  r.lines = {{false, "[download] Destination: Clip.mp4"},
             {true, "ERROR: unable to download video data: HTTP Error 403: Forbidden"}};
  r.create_from_template = std::map<std::string, std::string>{{"ext", "mp4.part"}};
  r.file_content = "half of a";
  r.exit_code = 1;
  return r;
}

// Queues video a ("Clip") with a run that is cut half way once `go` exists, and waits until its
// partial file is there.
void start_held_cut(DlEnv& e, const fs::path& go) {
  fakes::FakeRun cut = cut_half_way();
  cut.wait_for_file = go;
  e.fake.on_url(DlEnv::url("a"), cut);
  e.add("a", "Clip");
  e.start_worker();
  ASSERT_TRUE(eventually([&] { return fs::exists(e.downloads / "Chan" / "Clip.mp4.part"); }));
}

json immediate(const std::string& id, const std::string& title) {
  return {{"videoUrl", DlEnv::url(id)}, {"formatId", ""},        {"videoId", id},
          {"channelId", "UC1"},         {"channelName", "Chan"}, {"videoTitle", title}};
}

// A drive that goes away is the usual reason a download fails: the run's name stays its video's
// until the drive is back, and another video of the title still gets the next name.
TEST(Ownership, ARunThatFailsWhileItsFolderIsAwayKeepsItsName) {
  DlEnv e;
  const fs::path folder = e.downloads / "Chan", away = e.host.temp_dir() / "unplugged";
  const fs::path go = e.host.temp_dir() / "go";
  ASSERT_NO_FATAL_FAILURE(start_held_cut(e, go));
  fs::rename(folder, away);
  test_support::write_file(go, "");
  ASSERT_TRUE(eventually([&] { return e.finished("a"); })) << e.item("a");
  ASSERT_EQ(e.status("a"), "Failed");
  fs::rename(away, folder);

  run_queued(e, "b", "Clip", DlEnv::succeeding());
  EXPECT_EQ(last_template(e), "Clip (2).%(ext)s");
  run_queued(e, "a", "Clip", DlEnv::continuing());
  EXPECT_EQ(last_template(e), "Clip.%(ext)s");
  EXPECT_EQ(e.status("a"), "Completed") << e.item("a");
}

// What another video finished beside a failing run is that video's: never recorded as the
// failed run's leftover, never taken by its next run's search.
TEST(Ownership, AFileARecordPointsAtIsNoOnesLeftover) {
  DlEnv e;
  const fs::path folder = e.downloads / "Chan";
  const fs::path go = e.host.temp_dir() / "go";
  ASSERT_NO_FATAL_FAILURE(start_held_cut(e, go));
  fakes::FakeRun v = DlEnv::succeeding();
  v.file_content = "v's video";
  e.fake.on_url(DlEnv::url("v"), v);
  auto answer = e.host.call("download_video", immediate("v", "Clip.v2"));
  ASSERT_NE(answer.kind, InvokeAnswer::Kind::Error) << harness::describe(answer);
  const fs::path vs = e.records().load()->at("v").file_path;
  ASSERT_EQ(vs, folder / "Clip.v2.mp4");
  test_support::write_file(go, "");
  ASSERT_TRUE(eventually([&] { return e.finished("a"); })) << e.item("a");
  const std::string owners = test_support::read_file(e.host.data_dir() / "download_leftovers.json");
  EXPECT_EQ(owners.find("Clip.v2.mp4\""), std::string::npos) << owners;

  // a again: yt-dlp ends cleanly, and none of its lines reached the host.
  run_queued(e, "a", "Clip", fakes::FakeRun{});
  EXPECT_EQ(e.status("a"), "Failed") << e.item("a");
  EXPECT_EQ(e.records().load()->count("a"), 0u);
  EXPECT_EQ(e.records().load()->at("v").file_path, vs.string());
  EXPECT_EQ(test_support::read_file(vs), "v's video");
}

// A two-stream run whose audio failed leaves its video stream whole; the next run ends cleanly
// naming nothing: the stream alone is no download.
TEST(Ownership, ASingleStreamIsNeverADownload) {
  DlEnv e;
  const fs::path folder = e.downloads / "Chan";
  fakes::FakeRun audio_fails;
  audio_fails.lines = {{false, "[download] Destination: Clip.f137.mp4"},
                       {false, "[download] 100% of 1.00MiB"},
                       {false, "[download] Destination: Clip.f140.m4a"},
                       {true, "ERROR: unable to download video data: HTTP Error 404: Not Found"}};
  audio_fails.create_from_template = std::map<std::string, std::string>{{"ext", "f137.mp4"}};
  audio_fails.exit_code = 1;
  e.start_worker();
  run_queued(e, "a", "Clip", audio_fails);
  ASSERT_EQ(e.status("a"), "Failed");
  run_queued(e, "a", "Clip", fakes::FakeRun{});
  EXPECT_EQ(last_template(e), "Clip.%(ext)s");
  EXPECT_EQ(e.status("a"), "Failed") << e.item("a");
  EXPECT_EQ(e.records().load()->count("a"), 0u);
  EXPECT_TRUE(fs::exists(folder / "Clip.f137.mp4"));
}

// A run cancelled while it still checks its tools never started yt-dlp: the same video
// downloaded again does not wait for it.
TEST(Ownership, ARunStoppedBeforeItsYtDlpHoldsNothingUp) {
  DlEnv e;
  fakes::FakeRun slow_version;
  slow_version.out = "2024.03.10\n";
  slow_version.sleep = 12;
  e.fake.on_version(slow_version);
  e.fake.on_default(DlEnv::succeeding());
  e.add("w", "Window");
  e.start_worker();
  ASSERT_TRUE(eventually([&] {
    for (const auto& c : e.fake.calls())
      if (c == std::vector<std::string>{"--version"}) return true;
    return false;
  }));
  e.host.call_ok("cancel_download", {{"videoId", "w"}});
  e.fake.set_version("2024.03.10");
  auto again = e.host.call_async("download_video", immediate("w", "Window"));
  // The stopped run lets go of its name only once its version check ends, 12 s from now.
  ASSERT_TRUE(eventually([&] { return e.records().load()->count("w") == 1; }, 8s));
  auto answer = e.host.wait(again, "download_video");
  EXPECT_NE(answer.kind, InvokeAnswer::Kind::Error) << harness::describe(answer);
}

// A name read back from the leftovers' file goes to yt-dlp: one that would lead out of the
// folder is no entry, and it goes at the next write.
TEST(Ownership, AStoredNameNeverLeadsOutOfItsFolder) {
  DlEnv e;
  const fs::path folder = e.downloads / "Chan";
  fs::create_directories(folder);
  test_support::write_file(e.downloads / "Escape.mp4.part", "outside");
  auto id = identity_of(e.downloads / "Escape.mp4.part");
  ASSERT_TRUE(id);
  const fs::path store = e.host.data_dir() / "download_leftovers.json";
  json entry = {
      {"folder", fs::absolute(folder).string()},
      {"candidate", "../Escape"},
      {"video_id", "a"},
      {"files",
       {{{"name", "../Escape.mp4.part"},
         {"identity",
          {{"dev", id->dev}, {"ino", id->ino}, {"size", id->size}, {"mtime_ns", id->mtime_ns}}}}}}};
  test_support::write_file(store, json::array({entry}).dump());
  e.start_worker();
  run_queued(e, "a", "Clip", DlEnv::succeeding());
  EXPECT_EQ(last_template(e), "Clip.%(ext)s");
  EXPECT_EQ(e.status("a"), "Completed") << e.item("a");
  EXPECT_EQ(test_support::read_file(e.downloads / "Escape.mp4.part"), "outside");
  run_queued(e, "b", "Other", cut_half_way());
  EXPECT_EQ(test_support::read_file(store).find("Escape"), std::string::npos);
}

}  // namespace
}  // namespace vl::dl_test
