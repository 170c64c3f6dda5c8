// Deleting a download with its records, and sweeping leftovers of broken downloads.

#include <chrono>
#include <cstdint>

#include "base/log.h"
#include "src/downloads/active_downloads.h"
#include "src/downloads/name_claims.h"
#include "src/stores/settings.h"
#include "tests/commands/media_env.h"

namespace vl::media_test {
namespace {

struct DeleteEnv : MediaEnv {
  fs::path dir = env.host.temp_dir() / "files";
  DeleteEnv() { fs::create_directories(dir); }
  std::string file(const std::string& name) const {
    write_file(dir / name, "x");
    return (dir / name).string();
  }
  void queue_item(const std::string& id, DownloadStatus status) const {
    ASSERT_TRUE(queue()
                    .add_item({.video_id = id,
                               .video_url = "u",
                               .video_title = "t",
                               .channel_id = "c",
                               .channel_name = "n",
                               .status = status,
                               .progress = "p"})
                    .ok());
  }
  bool knows(const std::string& id) const {
    bool queued = false;
    std::vector<QueueItem> items = queue().load().value_or({});
    for (const auto& item : items) queued |= item.video_id == id;
    return mapping().get_file_path(id)->has_value() || downloads().get_file_path(id)->has_value() ||
           queued;
  }
};

// Notes at "queue-updated" what is still on disk and in the stores.
class OrderSink : public EventSink {
 public:
  std::function<void()> on_queue_updated;
  void emit(const std::string& event, const std::string&) override {
    if (event == "queue-updated" && on_queue_updated) on_queue_updated();
  }
};

TEST(DeleteDownloadedVideo, Mp3ThenRecordsThenVideo) {
  DeleteEnv e;
  e.map("v", e.file("Clip.mp4"));
  e.record("v", e.file("Clip.mp4"));
  e.file("Clip.mp3");
  e.queue_item("v", DownloadStatus::Completed);
  e.queue_item("w", DownloadStatus::Queued);

  auto sink = std::make_shared<OrderSink>();
  bool seen = false;
  sink->on_queue_updated = [&] {
    seen = true;
    EXPECT_FALSE(fs::exists(e.dir / "Clip.mp3"));
    EXPECT_FALSE(e.knows("v"));
    EXPECT_TRUE(fs::exists(e.dir / "Clip.mp4"));
  };
  e.app().set_event_sink(sink);

  EXPECT_TRUE(e.env.ok("delete_downloaded_video", {{"videoId", "v"}}).is_null());
  EXPECT_TRUE(seen);
  EXPECT_FALSE(fs::exists(e.dir / "Clip.mp4"));
  EXPECT_TRUE(e.knows("w"));
}

TEST(DeleteDownloadedVideo, TargetIsTheMappedPathElseTheRecordedOne) {
  DeleteEnv e;
  // A row whose file is gone: only the MP3 beside it goes; the recorded file stays.
  e.map("a", (e.dir / "Gone.mp4").string());
  e.file("Gone.mp3");
  e.record("a", e.file("Elsewhere.mp4"));
  // No row: the recorded file and its MP3.
  e.record("b", e.file("Rec.webm"));
  e.file("Rec.mp3");

  EXPECT_TRUE(e.env.ok("delete_downloaded_video", {{"videoId", "a"}}).is_null());
  EXPECT_TRUE(e.env.ok("delete_downloaded_video", {{"videoId", "b"}}).is_null());
  EXPECT_TRUE(e.env.ok("delete_downloaded_video", {{"videoId", "never"}}).is_null());

  EXPECT_FALSE(fs::exists(e.dir / "Gone.mp3"));
  EXPECT_TRUE(fs::exists(e.dir / "Elsewhere.mp4"));
  EXPECT_FALSE(fs::exists(e.dir / "Rec.webm"));
  EXPECT_FALSE(fs::exists(e.dir / "Rec.mp3"));
  EXPECT_FALSE(e.knows("a"));
  EXPECT_FALSE(e.knows("b"));
  EXPECT_EQ(e.host().events().events_named("queue-updated").size(), 3u);
}

TEST(DeleteDownloadedVideo, AStaleRecordOfAFreedNameNeverReachesTheNewFile) {
  DeleteEnv e;
  // A was downloaded to Title.mp4; the user deleted it; B of the same title took the name.
  const std::string path = (e.dir / "Title.mp4").string();
  e.map("a", path);
  e.record("a", path);
  e.map("keep", (e.dir / "Keep.mp4").string());
  e.record("keep", e.file("Keep.mp4"));
  e.file("Title.mp4");
  e.map("b", path);
  e.record("b", path);

  EXPECT_FALSE(e.knows("a"));
  EXPECT_EQ(e.env.ok("get_download_path", {{"videoId", "a"}}), nullptr);
  EXPECT_EQ(e.env.ok("is_video_downloaded", {{"videoId", "a"}}), false);
  EXPECT_TRUE(e.env.ok("delete_downloaded_video", {{"videoId", "a"}}).is_null());
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(e.env.ok("get_download_path", {{"videoId", "b"}}), path);
  EXPECT_EQ(e.env.ok("get_download_path", {{"videoId", "keep"}}), (e.dir / "Keep.mp4").string());
}

TEST(DeleteDownloadedVideo, AFolderAtTheRecordedPathStays) {
  DeleteEnv e;
  fs::create_directories(e.dir / "Dir.mp4" / "inner");
  write_file(e.dir / "Dir.mp4" / "inner" / "keep", "x");
  e.record("d", (e.dir / "Dir.mp4").string());
  log::Capture capture;
  EXPECT_TRUE(e.env.ok("delete_downloaded_video", {{"videoId", "d"}}).is_null());
  EXPECT_TRUE(fs::exists(e.dir / "Dir.mp4" / "inner" / "keep"));
  EXPECT_FALSE(e.knows("d"));
  EXPECT_EQ(capture.error_lines(),
            std::vector<std::string>{"Failed to delete file " + (e.dir / "Dir.mp4").string() +
                                     ": Is a directory (os error 21)"});
}

TEST(DeleteOrphanFiles, DirectorySettingCases) {
  DeleteEnv e;
  EXPECT_EQ(e.env.err("delete_orphan_files"),
            "Download directory not set. Please configure it in settings.");
  // A cleared field is stored as "", which counts as not set too.
  e.env.ok("set_download_directory", {{"directory", ""}});
  EXPECT_EQ(e.env.err("delete_orphan_files"),
            "Download directory not set. Please configure it in settings.");
  e.env.ok("set_download_directory", {{"directory", (e.dir / "absent").string()}});
  EXPECT_EQ(e.env.ok("delete_orphan_files"), 0);
  e.env.ok("set_download_directory", {{"directory", e.file("plain.part")}});
  EXPECT_EQ(e.env.ok("delete_orphan_files"), 0);
  EXPECT_TRUE(fs::exists(e.dir / "plain.part"));
  write_file(e.app().state<SettingsStore>()->file(), "{");
  EXPECT_EQ(e.env.err("delete_orphan_files"),
            e.app().state<SettingsStore>()->load().error().message());
}

TEST(DeleteOrphanFiles, SweepsEveryDepthOnceAndSparesRunningDownloads) {
  DeleteEnv e;
  e.use_download_dir();
  const fs::path root = e.downloads_dir();
  auto put = [&](const fs::path& rel) { write_file(root / rel, "x"); };
  // A download of this process runs under "Run" (claimed through another spelling of its
  // folder, before it writes).
  fs::create_directories(root / "Chan");
  fs::create_directories(root / "Other");
  fs::create_directory_symlink(root / "Chan", root / "again");
  auto running = NameClaim::claim(root / "again" / ".." / "Other", "Run");
  ASSERT_EQ(running->name().candidate, "Run");
  put("A.mp4.part");
  put("Chan/B.ytdl");
  put("Chan/C.PART");
  put("Chan/deep/er/D.part-Frag1");
  put("Chan/deep/er/E.mp4");
  put("Chan/deep/.part");
  put("Chan/deep/er/F.f137.mp4.part");
  put("Other/Run.mp4.part");        // the running download's partial file
  put("Other/Run.f251.webm.ytdl");  // and its state file
  put("Other/Running.mp4.part");    // another name: a leftover
  // A link back to the top and a second way into Chan: each folder is swept once.
  fs::create_directory_symlink(root, root / "Chan/deep/loop");
  fs::create_symlink(root / "nowhere", root / "broken.part");

  log::Capture capture;
  EXPECT_EQ(e.env.ok("delete_orphan_files"), 4);
  EXPECT_TRUE(capture.error_lines().empty());
  for (const char* gone :
       {"A.mp4.part", "Chan/B.ytdl", "Chan/deep/er/F.f137.mp4.part", "Other/Running.mp4.part"})
    EXPECT_FALSE(fs::exists(root / gone)) << gone;
  for (const char* kept : {"Chan/C.PART", "Chan/deep/er/D.part-Frag1", "Chan/deep/er/E.mp4",
                           "Chan/deep/.part", "Other/Run.mp4.part", "Other/Run.f251.webm.ytdl"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  EXPECT_TRUE(fs::is_symlink(root / "broken.part"));

  // Once the download has ended its leftovers go like any other.
  running.reset();
  EXPECT_EQ(e.env.ok("delete_orphan_files"), 2);
}

TEST(DeleteOrphanFiles, StaysInsideTheDownloadDirectory) {
  DeleteEnv e;
  e.use_download_dir();
  const fs::path root = e.downloads_dir();
  // Another program's folder, reached through a link (and through a link to a link).
  const fs::path outside = e.env.host.temp_dir() / "elsewhere";
  fs::create_directories(outside / "inner");
  write_file(outside / "Their.mp4.part", "x");
  write_file(outside / "inner" / "Deep.part", "x");
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(root / "out" / "inner", root / "in-out");
  // A link that leads back inside is followed.
  fs::create_directories(root / "Chan");
  write_file(root / "Chan" / "Mine.part", "x");
  fs::create_directory_symlink(root / "Chan", root / "alias");
  fs::create_directory_symlink("../Chan", root / "Chan" / "self");

  EXPECT_EQ(e.env.ok("delete_orphan_files"), 1);
  EXPECT_FALSE(fs::exists(root / "Chan" / "Mine.part"));
  EXPECT_TRUE(fs::exists(outside / "Their.mp4.part"));
  EXPECT_TRUE(fs::exists(outside / "inner" / "Deep.part"));

  // The download directory itself may be reached through a link.
  fs::create_directory_symlink(root, e.dir / "dl-link");
  write_file(root / "Chan" / "Again.ytdl", "x");
  e.env.ok("set_download_directory", {{"directory", (e.dir / "dl-link").string()}});
  EXPECT_EQ(e.env.ok("delete_orphan_files"), 1);
  EXPECT_TRUE(fs::exists(outside / "Their.mp4.part"));
}

// Every run of this process holds its name until it ends, whatever became of its entry among
// the running downloads (a newer download of the same video replaces it there).
TEST(DeleteOrphanFiles, SparesEveryRunOfThisProcessUntilItEnds) {
  DeleteEnv e;
  e.use_download_dir();
  const fs::path folder = e.downloads_dir() / "Chan";
  fs::create_directories(folder);
  auto first = NameClaim::claim(folder, "Title");
  auto newer = NameClaim::claim(folder, "Title");
  ASSERT_EQ(newer->name().candidate, "Title (2)");
  write_file(folder / "Title.mp4.part", "x");
  write_file(folder / "Title (2).mp4.part", "x");
  write_file(folder / "Stale.mp4.part", "x");

  EXPECT_EQ(e.env.ok("delete_orphan_files"), 1);
  EXPECT_TRUE(fs::exists(folder / "Title.mp4.part"));
  EXPECT_TRUE(fs::exists(folder / "Title (2).mp4.part"));

  // Once the first has ended, its leftovers go; the newer download's stay.
  first.reset();
  EXPECT_EQ(e.env.ok("delete_orphan_files"), 1);
  EXPECT_FALSE(fs::exists(folder / "Title.mp4.part"));
  EXPECT_TRUE(fs::exists(folder / "Title (2).mp4.part"));
}

// A name's claim marker, and the partial files under that name, go once the host that made it is
// gone, or is this host with no run writing under the name. Another living host's run still
// writes there; so may one that this machine cannot check (another boot, or a marker not yet
// written) while the marker or a file under its name has changed lately.
TEST(DeleteOrphanFiles, AClaimMarkerAndItsFilesGoWithItsHost) {
  DeleteEnv e;
  e.use_download_dir();
  const fs::path folder = e.downloads_dir() / "Chan";
  fs::create_directories(folder);
  const auto& self = platform::this_process();
  ASSERT_TRUE(self);
  auto identity = [](const platform::ProcessIdentity& p) {
    return std::to_string(p.pid) + " " + std::to_string(p.start_ticks) + " " + p.boot_id + "\n";
  };
  auto other = platform::Child::spawn("sleep", {"60"});
  ASSERT_TRUE(other.ok());
  auto other_id = platform::identify_process((*other)->pid());
  ASSERT_TRUE(other_id);
  platform::ProcessIdentity dead = *self;
  dead.start_ticks += 1;
  platform::ProcessIdentity away = *other_id;
  away.boot_id = "another-boot";

  using std::chrono::minutes;
  const minutes fresh{0}, lately = kUncheckableMarkerKept - minutes(1),
                          old = kUncheckableMarkerKept + minutes(1), ahead{-60};
  struct Case {
    const char* name;
    std::string marker;
    minutes marker_age, part_age, ytdl_age;
    bool kept;
  } cases[] = {
      {"Dead", identity(dead), fresh, fresh, fresh, false},
      {"Living", identity(*other_id), old, old, old, true},
      {"Ours", identity(*self), fresh, fresh, fresh, false},
      {"Running", identity(*self), old, old, old, true},
      {"Away", identity(away), lately, old, old, true},
      {"AwayWriting", identity(away), old, fresh, old, true},
      {"AwayAhead", identity(away), ahead, old, old, true},
      {"AwayStale", identity(away), old, old, old, false},
      {"Unsigned", "", fresh, fresh, fresh, true},
      {"UnsignedStale", "", old, old, old, false},
  };
  auto put = [](const fs::path& file, const std::string& text, minutes age) {
    write_file(file, text);
    fs::last_write_time(file, fs::file_time_type::clock::now() - age);
  };
  // A run of this process writes under "Running".
  auto running = NameClaim::claim(folder, "Running");
  ASSERT_EQ(running->name().candidate, "Running");
  std::uint32_t swept = 0;
  for (const auto& c : cases) {
    const std::string n = c.name;
    put(folder / (n + ".vidlarn-claim"), c.marker, c.marker_age);
    put(folder / (n + ".mp4.part"), "x", c.part_age);
    put(folder / (n + ".mp4.ytdl"), "x", c.ytdl_age);
    swept += c.kept ? 0 : 3;
  }
  // A file under a longer name lies under the shorter one too.
  put(folder / "Living.v2.mp4.part", "x", old);

  EXPECT_EQ(e.env.ok("delete_orphan_files"), swept);
  for (const auto& c : cases)
    for (const char* ext : {".vidlarn-claim", ".mp4.part", ".mp4.ytdl"})
      EXPECT_EQ(fs::exists(folder / (std::string(c.name) + ext)), c.kept) << c.name << ext;
  EXPECT_TRUE(fs::exists(folder / "Living.v2.mp4.part"));
  (void)(*other)->kill_group();
  (void)(*other)->wait();
}

}  // namespace
}  // namespace vl::media_test
