// The journal of running queued downloads, and how a restart recognises the finished file of an
// interrupted one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "src/downloads/download_journal.h"
#include "src/downloads/file_owner.h"
#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

std::uint64_t now_ns() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

void set_mtime_ns(const fs::path& p, std::uint64_t ns) {
  timespec t{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  timespec times[2] = {t, t};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(DownloadJournal, EntriesLiveUntilDroppedOrCleared) {
  test_support::TempDir tmp;
  DownloadJournal journal(tmp / "download_journal.json");
  EXPECT_TRUE(journal.load().empty());
  JournalEntry a{"/d/C", "T (2)", "T", 5, std::nullopt};
  JournalEntry b{"/d/C", "U", "U", 6, FileIdentity{1, 2, 3, 4}};
  ASSERT_TRUE(journal.put("a", a).ok());
  ASSERT_TRUE(journal.put("b", b).ok());
  auto entries = journal.load();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries["a"].candidate, "T (2)");
  EXPECT_EQ(entries["b"].file->ino, 2u);
  ASSERT_TRUE(journal.drop("a").ok());
  EXPECT_EQ(journal.load().count("a"), 0u);
  ASSERT_TRUE(journal.clear().ok());
  EXPECT_TRUE(journal.load().empty());
  write_file(tmp / "download_journal.json", "not json");
  EXPECT_TRUE(journal.load().empty());
}

TEST(DownloadJournal, InterruptedOutput) {
  test_support::TempDir tmp;
  fs::path dir = tmp / "C";
  fs::create_directories(dir);
  const std::uint64_t start = now_ns() - 60'000'000'000ull;
  JournalEntry entry{dir.string(), "T (2)", "T", start, std::nullopt};
  // What a clean run may take, with nothing known of the folder's owners.
  const FolderOwners owners(dir, {}, nullptr);
  auto found = [&] {
    return interrupted_output(entry, [&](const fs::path& p) {
      RunSight seen;
      seen.identified = entry.file;
      return owners.allows(FileUse::Take, p, RunName{entry.candidate, "v", {}}, &seen);
    });
  };

  // Before yt-dlp finished: partial and per-format files only, or a file older than the run.
  write_file(dir / "T (2).mp4.part", "partial");
  write_file(dir / "T (2).f137.mp4", "one format");
  write_file(dir / "T (2).webm", "older");
  set_mtime_ns(dir / "T (2).webm", start - 1);
  write_file(dir / "T (2).mkv", "");
  write_file(dir / "T.mp4", "another video");
  EXPECT_EQ(found(), std::nullopt);

  // yt-dlp's finished name.
  write_file(dir / "T (2).mp4", "the download");
  EXPECT_EQ(found(), dir / "T (2).mp4");

  // Once found, the file is known by what it is, under whichever name.
  entry.file = identity_of(dir / "T (2).mp4");
  ASSERT_TRUE(entry.file);
  fs::rename(dir / "T (2).mp4", dir / "T (1).mp4");
  EXPECT_EQ(found(), dir / "T (1).mp4");
  fs::remove(dir / "T (1).mp4");
  write_file(dir / "T (2).mp4", "the download");  // same name and size, another file
  EXPECT_EQ(found(), std::nullopt);
}

}  // namespace
}  // namespace vl
