#include "platform/atomic_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "src/stores/downloads.h"
#include "tests/stores/test_util.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A store file that is a symbolic link (a relative one, through a second link) stays a link; the
// file at the end of the chain gets the new content.
TEST(AtomicFile, WritesThroughSymbolicLinks) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directories(tmp / "data");
  write_file(tmp / "real" / "downloads.json", "{}");
  fs::create_symlink("../real/downloads.json", tmp / "real" / "hop");
  fs::create_symlink("../real/hop", tmp / "data" / "downloads.json");

  DownloadsStore store(tmp / "data" / "downloads.json");
  auto added = store.add_record({"a", "c", "/a", "t"});
  ASSERT_TRUE(added.ok()) << added.error().message();
  EXPECT_TRUE(fs::is_symlink(tmp / "data" / "downloads.json"));
  EXPECT_TRUE(fs::is_symlink(tmp / "real" / "hop"));
  EXPECT_NE(read_file(tmp / "real" / "downloads.json").find("\"/a\""), std::string::npos);
  EXPECT_EQ(store.get_file_path("a").value(), std::optional<std::string>("/a"));
  EXPECT_EQ(names_in(tmp / "data"), std::vector<std::string>{"downloads.json"});
  EXPECT_EQ(names_in(tmp / "real"), (std::vector<std::string>{"downloads.json", "hop"}));

  // A link whose target does not exist yet: the target is created.
  fs::create_symlink(tmp / "real" / "later.json", tmp / "data" / "later.json");
  ASSERT_TRUE(platform::write_file_atomically(tmp / "data" / "later.json", "x").ok());
  EXPECT_TRUE(fs::is_symlink(tmp / "data" / "later.json"));
  EXPECT_EQ(read_file(tmp / "real" / "later.json"), "x");

  // A loop of links is refused, nothing written.
  fs::create_symlink("loop-b", tmp / "data" / "loop-a");
  fs::create_symlink("loop-a", tmp / "data" / "loop-b");
  auto looped = platform::write_file_atomically(tmp / "data" / "loop-a", "x");
  ASSERT_FALSE(looped.ok());
  EXPECT_EQ(looped.error().message(), "Too many levels of symbolic links");
}

TEST(AtomicFile, ModeIsGivenOrKept) {
  TempDir tmp;
  ASSERT_TRUE(platform::install_file(tmp / "tool", "#!/bin/sh\n", 0755).ok());
  EXPECT_EQ(fs::status(tmp / "tool").permissions(), fs::perms(0755));
  write_file(tmp / "private.json", "{}");
  fs::permissions(tmp / "private.json", fs::perms(0600));
  ASSERT_TRUE(platform::write_file_atomically(tmp / "private.json", "{\"a\":1}").ok());
  EXPECT_EQ(fs::status(tmp / "private.json").permissions(), fs::perms(0600));
  EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"private.json", "tool"}));
}

// Tool installs and stores name their temporaries alike, so one start-up sweep finds both; the
// temporaries of this process (a write under way) and other files are kept.
TEST(AtomicFile, OneTemporaryNameSchemeForTheSweep) {
  TempDir tmp;
  const std::string own = std::to_string(::getpid());
  const std::vector<std::string> kept = {
      ".yt-dlp.tmp-" + own + "-3",
      ".yt-dlp.tmp-AbC123",
      "notes.tmp-12-3",
      "yt-dlp",
  };
  for (const auto& n : kept) write_file(tmp / n, "");
  write_file(tmp / ".yt-dlp.tmp-999999999-0", "partial");
  write_file(tmp / ".settings.json.tmp-999999999-12", "{");
  platform::remove_stale_temporaries(tmp.path(), "yt-dlp");
  EXPECT_TRUE(fs::exists(tmp / ".settings.json.tmp-999999999-12"));  // another file's
  EXPECT_FALSE(fs::exists(tmp / ".yt-dlp.tmp-999999999-0"));
  platform::remove_stale_temporaries(tmp.path());
  auto expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(tmp.path()), expected);
}

}  // namespace
}  // namespace vl
