// Whose leftovers lie where: a file counts as its video's while it is as its run left them, a
// run is its video's while it goes on, and a run whose host died is settled at the next start.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/process.h"
#include "src/downloads/download_leftovers.h"
#include "src/downloads/file_owner.h"
#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

const auto all = [](const fs::path&) { return true; };

std::vector<std::string> names_of(const Leftovers& e) {
  std::vector<std::string> names;
  for (const auto& f : e.files) names.push_back(f.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(LeftoverOwners, AFileIsItsVideosWhileUnchanged) {
  test_support::TempDir tmp;
  const fs::path dir = tmp / "C";
  fs::create_directories(dir);
  const std::string folder = dir.string();
  LeftoverOwners owners(tmp / "download_leftovers.json");
  write_file(dir / "Clip.mp4.part", "half");
  write_file(dir / "Clip.f137.mp4", "stream");
  write_file(dir / "Clip.v2.mp4", "another run's");
  write_file(dir / "Clip (2).mp4.part", "another name's");
  ASSERT_TRUE(owners
                  .keep(folder, "Clip", "a",
                        [](const fs::path& p) { return p.filename() != "Clip.v2.mp4"; })
                  .ok());
  auto entries = owners.load();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(names_of(entries[0]), (std::vector<std::string>{"Clip.f137.mp4", "Clip.mp4.part"}));

  EXPECT_TRUE(is_own_leftover(entries, folder, "Clip", "a", dir / "Clip.mp4.part"));
  EXPECT_FALSE(is_own_leftover(entries, folder, "Clip", "b", dir / "Clip.mp4.part"));
  EXPECT_FALSE(is_own_leftover(entries, folder, "Clip", "a", dir / "Clip.v2.mp4"));
  EXPECT_FALSE(is_own_leftover(entries, folder + "x", "Clip", "a", dir / "Clip.mp4.part"));
  EXPECT_EQ(own_candidates(entries, folder, "a"), std::vector<std::string>{"Clip"});
  EXPECT_TRUE(own_candidates(entries, folder, "b").empty());

  // Written to since (another program took the name): no one's.
  write_file(dir / "Clip.mp4.part", "half and more");
  EXPECT_FALSE(is_own_leftover(entries, folder, "Clip", "a", dir / "Clip.mp4.part"));
  EXPECT_TRUE(is_own_leftover(entries, folder, "Clip", "a", dir / "Clip.f137.mp4"));

  // A finished run forgets its name; an entry whose files are all gone goes at the next write.
  ASSERT_TRUE(owners.keep(folder, "Clip (2)", "c", all).ok());
  EXPECT_EQ(owners.load().size(), 2u);
  ASSERT_TRUE(owners.forget(folder, "Clip").ok());
  ASSERT_EQ(owners.load().size(), 1u);
  EXPECT_EQ(owners.load()[0].video_id, "c");
  fs::remove(dir / "Clip (2).mp4.part");
  ASSERT_TRUE(owners.keep(folder, "Other", "d", all).ok());  // nothing under it: nothing kept
  EXPECT_TRUE(owners.load().empty());
  write_file(tmp / "download_leftovers.json", "not json");
  EXPECT_TRUE(owners.load().empty());
}

// A download folder on a drive or share that is away (its folder gone, or another folder at its
// path) keeps its owners while other videos fail elsewhere.
TEST(LeftoverOwners, AFolderThatIsAwayKeepsItsOwners) {
  test_support::TempDir tmp;
  const fs::path drive = tmp / "drive", elsewhere = tmp / "elsewhere";
  fs::create_directories(drive / "C");
  fs::create_directories(elsewhere);
  const std::string folder = (drive / "C").string();
  LeftoverOwners owners(tmp / "download_leftovers.json");
  write_file(drive / "C" / "Clip.mp4.part", "half");
  ASSERT_TRUE(owners.keep(folder, "Clip", "a", all).ok());

  fs::rename(drive, tmp / "unplugged");
  write_file(elsewhere / "Other.mp4.part", "half");
  ASSERT_TRUE(owners.keep(elsewhere.string(), "Other", "b", all).ok());
  fs::rename(tmp / "unplugged", drive);
  auto entries = owners.load();
  EXPECT_TRUE(is_own_leftover(entries, folder, "Clip", "a", drive / "C" / "Clip.mp4.part"));

  // Another folder in its place (an empty mount point, or a folder a download made under it):
  // not the entry's folder, whatever its path.
  fs::rename(drive / "C", tmp / "C.away");
  fs::create_directories(drive / "C");
  ASSERT_TRUE(
      owners.keep(folder, "Clip", "c", all).ok());  // another video's run there, nothing left
  ASSERT_TRUE(owners.forget(elsewhere.string(), "Other").ok());
  ASSERT_EQ(owners.load().size(), 1u);
  EXPECT_EQ(owners.load()[0].video_id, "a");
  fs::remove(drive / "C");
  fs::rename(tmp / "C.away", drive / "C");
  EXPECT_TRUE(is_own_leftover(owners.load(), folder, "Clip", "a", drive / "C" / "Clip.mp4.part"));

  // A run that fails while its folder is away keeps its name; its files are recorded once the
  // folder is back.
  write_file(elsewhere / "Run.mp4.part", "half");
  fs::rename(elsewhere, tmp / "elsewhere.away");
  ASSERT_TRUE(owners.keep(elsewhere.string(), "Run", "r", all).ok());
  fs::rename(tmp / "elsewhere.away", elsewhere);
  auto settled = owners.settle(std::chrono::seconds(1), std::make_shared<const RecordedFiles>());
  EXPECT_EQ(own_candidates(settled, elsewhere.string(), "r"), std::vector<std::string>{"Run"});
  ASSERT_TRUE(owners.forget(elsewhere.string(), "Run").ok());

  // Listed, its own folder, its files gone: dropped at the next write.
  fs::remove(drive / "C" / "Clip.mp4.part");
  ASSERT_TRUE(owners.keep(elsewhere.string(), "Nothing", "x", all).ok());
  EXPECT_TRUE(owners.load().empty());
}

// A run is its video's from the start of its yt-dlp. When its host has died, the next start
// stops that very yt-dlp and records what lies under its name; a run of a living host, and a
// yt-dlp whose number another process has now, are left alone.
TEST(LeftoverOwners, ARunWhoseHostDiedIsSettledAtTheNextStart) {
  test_support::TempDir tmp;
  const fs::path dir = tmp / "C";
  fs::create_directories(dir);
  const std::string folder = dir.string();
  LeftoverOwners owners(tmp / "download_leftovers.json");

  // A stand-in for the dead host's yt-dlp: it leads its own group and writes on.
  auto writer =
      platform::Child::spawn("python3",
                             {"-S", "-c",
                              "import time\n"
                              "while True:\n"
                              "  open('Clip.mp4.part', 'a').write('x'); time.sleep(0.01)\n"},
                             {.cwd = dir});
  ASSERT_TRUE(writer.ok()) << writer.error().message();
  auto ytdlp = platform::identify_process((*writer)->pid());
  ASSERT_TRUE(ytdlp);
  for (int i = 0; i < 1000 && !fs::exists(dir / "Clip.mp4.part"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  write_file(dir / "Clip.v2.mp4.part", "a longer name's");
  auto other = platform::Child::spawn("sleep", {"60"});
  ASSERT_TRUE(other.ok());
  auto other_id = platform::identify_process((*other)->pid());
  ASSERT_TRUE(other_id);
  ASSERT_TRUE(owners.start(folder, "Clip", "a", *ytdlp, std::nullopt).ok());
  ASSERT_TRUE(owners.start(folder, "Clip.v2", "v", *other_id, std::nullopt).ok());
  ASSERT_TRUE(owners.load()[0].running);
  EXPECT_TRUE(own_candidates(owners.load(), folder, "a").empty());  // still changing

  // Its host (this process) lives: nothing happens.
  owners.settle(std::chrono::seconds(5), std::make_shared<const RecordedFiles>());
  EXPECT_TRUE(platform::process_alive(*ytdlp));
  ASSERT_TRUE(owners.load()[0].running);

  // The host is gone (an identity no living process has).
  auto entries = owners.load();
  for (auto& e : entries) e.running->host_start_ticks += 1;
  // The longer name's yt-dlp number is another process's now: never signalled.
  entries[1].running->ytdlp_start_ticks += 1;
  write_file(tmp / "download_leftovers.json", json::to_string_pretty(entries));
  owners.settle(std::chrono::seconds(5), std::make_shared<const RecordedFiles>());
  EXPECT_FALSE(platform::process_alive(*ytdlp));
  EXPECT_TRUE(platform::process_alive(*other_id));
  (void)(*writer)->wait();
  entries = owners.load();
  ASSERT_EQ(entries.size(), 2u);
  ASSERT_FALSE(entries[0].running);
  EXPECT_EQ(names_of(entries[0]), std::vector<std::string>{"Clip.mp4.part"});
  EXPECT_TRUE(is_own_leftover(entries, folder, "Clip", "a", dir / "Clip.mp4.part"));
  EXPECT_EQ(own_candidates(entries, folder, "a"), std::vector<std::string>{"Clip"});
  EXPECT_FALSE(entries[1].running);
  EXPECT_EQ(names_of(entries[1]), std::vector<std::string>{"Clip.v2.mp4.part"});
}

// A drive that came back under another device number (shares get one per mount) keeps its
// entries and their resume; an entry whose own folder is back and whose files are gone goes, and
// no entry outlives a month.
TEST(LeftoverOwners, AnEntryKnowsItsOwnFolderAndNoEntryLivesForEver) {
  test_support::TempDir tmp;
  const fs::path dir = tmp / "C", elsewhere = tmp / "E";
  fs::create_directories(dir);
  fs::create_directories(elsewhere);
  const std::string folder = dir.string();
  LeftoverOwners owners(tmp / "download_leftovers.json");
  write_file(dir / "Clip.mp4.part", "half");
  ASSERT_TRUE(owners.keep(folder, "Clip", "a", all).ok());
  auto remounted = owners.load();
  ASSERT_EQ(remounted.size(), 1u);
  ASSERT_TRUE(remounted[0].folder_identity);
  remounted[0].folder_identity->dev += 1;
  remounted[0].files[0].identity.dev += 1;
  write_file(tmp / "download_leftovers.json", json::to_string_pretty(remounted));
  // Any write prunes.
  auto prune = [&] { ASSERT_TRUE(owners.keep(elsewhere.string(), "Nothing", "x", all).ok()); };

  EXPECT_TRUE(is_own_leftover(owners.load(), folder, "Clip", "a", dir / "Clip.mp4.part"));
  prune();
  ASSERT_EQ(owners.load().size(), 1u);
  fs::remove(dir / "Clip.mp4.part");
  prune();
  EXPECT_TRUE(owners.load().empty());

  // A month on, the entry goes whether its folder is back or not; an entry of an earlier
  // version (no time) is given the time of the next write.
  write_file(dir / "Clip.mp4.part", "half");
  ASSERT_TRUE(owners.keep(folder, "Clip", "a", all).ok());
  write_file(elsewhere / "New.mp4.part", "half");
  ASSERT_TRUE(owners.keep(elsewhere.string(), "New", "n", all).ok());
  auto entries = owners.load();
  ASSERT_EQ(entries.size(), 2u);
  *entries[0].entered_ns -=
      std::chrono::nanoseconds(kLeftoversKept + std::chrono::hours(1)).count();
  entries[1].entered_ns.reset();
  write_file(tmp / "download_leftovers.json", json::to_string_pretty(entries));
  fs::rename(dir, tmp / "away");
  prune();
  entries = owners.load();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].candidate, "New");
  EXPECT_TRUE(entries[0].entered_ns);

  // Entered while the clock was a year ahead: kept a month from now, no longer.
  const auto now_ns = [] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  };
  *entries[0].entered_ns =
      now_ns() + std::chrono::nanoseconds(std::chrono::hours(24 * 365)).count();
  write_file(tmp / "download_leftovers.json", json::to_string_pretty(entries));
  prune();
  entries = owners.load();
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_TRUE(entries[0].entered_ns);
  EXPECT_LE(*entries[0].entered_ns, now_ns());
}

// A name read back leads nowhere out of its folder: such an entry is none, and goes at the next
// write.
TEST(LeftoverOwners, AnEntryWhoseNamesLeaveItsFolderIsNone) {
  test_support::TempDir tmp;
  const fs::path dir = tmp / "C";
  fs::create_directories(dir);
  const std::string folder = dir.string();
  LeftoverOwners owners(tmp / "download_leftovers.json");
  write_file(dir / "Clip.mp4.part", "half");
  ASSERT_TRUE(owners.keep(folder, "Clip", "a", all).ok());
  const auto good = owners.load()[0];
  std::vector<Leftovers> entries;
  for (auto [candidate, file] :
       std::vector<std::pair<std::string, std::string>>{{"../Escape", "../Escape.mp4.part"},
                                                        {"", ".mp4.part"},
                                                        {"..", "...mp4.part"},
                                                        {"Clip", "../Clip.mp4.part"},
                                                        {"Clip", "Other.mp4.part"},
                                                        {"A/B", "A/B.mp4.part"}}) {
    Leftovers bad = good;
    bad.candidate = candidate;
    bad.files[0].name = file;
    entries.push_back(bad);
  }
  entries.push_back(good);
  write_file(tmp / "download_leftovers.json", json::to_string_pretty(entries));
  ASSERT_EQ(owners.load().size(), 1u);
  EXPECT_EQ(own_candidates(owners.load(), folder, "a"), std::vector<std::string>{"Clip"});
  ASSERT_TRUE(owners.keep(folder, "Nothing", "x", all).ok());
  EXPECT_EQ(test_support::read_file(tmp / "download_leftovers.json").find("Escape"),
            std::string::npos);
}

}  // namespace
}  // namespace vl
