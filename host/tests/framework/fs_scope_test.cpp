/*
 * Tests the scope that limits file access to the download folder plus single files handed out
 * earlier. The fixture builds a small tree with links leading into and out of that folder, and
 * gives the scope a provider that reports the current folder. Paths are checked first on their
 * own, then through the scoped_fs operations, which must refuse before touching the disk. Files
 * opened for reading in parts are tested against changes made after the open.
 */
#include "framework/core/fs_scope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <thread>

#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Member order matters here: `root_` is initialized from `tmp_`, so it must follow it, and
// `scope_` comes last so that it is destroyed before `dir_`, which its provider reads.
class FsScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(root_ / "dl" / "top.mp4", "top");
    // The explicit length keeps all three bytes; the first is zero, so a plain C string would be
    // empty.
    write_file(root_ / "dl" / "Channel A" / "v.mp4", std::string("\0\x01\xff", 3));
    write_file(root_ / "outside" / "secret.txt", "secret");
    write_file(root_ / "dl2" / "new.mp4", "new");
    fs::create_directory_symlink(root_ / "outside", root_ / "dl" / "link-out");
    fs::create_symlink(root_ / "dl" / "top.mp4", root_ / "outside" / "link-in.mp4");
    dir_ = root_ / "dl";
    // The provider reads `dir_` when called, so a test changes the folder just by assigning to the
    // member, without setting up the scope again.
    scope_.set_dir_provider([this]() -> std::optional<fs::path> { return dir_; });
  }
  std::string s(const fs::path& p) const { return p.string(); }

  test_support::TempDir tmp_{"vl-fsscope"};
  const fs::path root_ = tmp_.path();
  std::optional<fs::path> dir_;
  FsScope scope_;
};

// What counts is where a path ends up, not how it is spelled. For dl/link-out/../dl/top.mp4 the
// link leads to outside, ".." goes up to the root, and dl/top.mp4 lies inside. For
// dl/nothing/../link-out/secret.txt the missing part cancels out, and the link must still be
// followed to see that the file is outside.
TEST_F(FsScopeTest, ReadScopeTable) {
  struct Case {
    std::string path;
    bool inside;
  } cases[] = {
      {s(root_ / "dl"), true},
      {s(root_ / "dl") + "/", true},
      {s(root_ / "dl" / "top.mp4"), true},
      {s(root_ / "dl" / "Channel A" / "v.mp4"), true},
      {s(root_ / "dl" / "Channel A" / "not-yet.mp4"), true},  // below, not existing
      {s(root_ / "dl" / "." / "Channel A" / ".." / "top.mp4"), true},
      {s(root_ / "outside" / "secret.txt"), false},
      {s(root_ / "dl" / ".." / "outside" / "secret.txt"), false},
      {s(root_ / "dl" / "Channel A" / ".." / ".." / "outside" / "secret.txt"), false},
      {s(root_ / "dl" / "nothing" / ".." / ".." / "outside" / "secret.txt"), false},
      {s(root_ / "dl" / "link-out" / "secret.txt"), false},  // a link that leads out
      // A missing part and ".." must not bring the link back unresolved.
      {s(root_ / "dl" / "nothing" / ".." / "link-out" / "secret.txt"), false},
      {s(root_ / "dl" / "link-out" / ".." / "dl" / "top.mp4"), true},  // ".." after the link
      {s(root_ / "dl" / "loop" / "x.mp4"), false},                     // a link loop
      {s(root_ / "outside" / "link-in.mp4"), true},                    // a link that leads in
      {s(root_ / "dl-sibling"), false},  // prefix of a name, not a folder
      {s(root_ / "dl2" / "new.mp4"), false},
      {"/", false},
      {"", false},
  };
  // The rows above hold only text, so these two can be created now. dl-sibling exists so that its
  // refusal cannot come from a missing folder, and "loop" is a link that points to itself.
  fs::create_directories(root_ / "dl-sibling");
  fs::create_symlink(root_ / "dl" / "loop", root_ / "dl" / "loop");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = scope_.check(c.path);
    EXPECT_EQ(r.ok(), c.inside);
    if (!r.ok()) {
      // The message repeats the path as it was passed, not its resolved form.
      EXPECT_EQ(r.error().message(), "forbidden path: " + c.path);
    }
  }
}

TEST_F(FsScopeTest, RelativePathIsMadeAbsoluteFirst) {
  // The working directory belongs to the whole process, so it is put back at the end for the tests
  // that follow. The checks are EXPECTs, which carry on after a failure and so reach that last
  // line; a failing ASSERT would return before it.
  fs::path old = fs::current_path();
  fs::current_path(root_ / "dl" / "Channel A");
  EXPECT_TRUE(scope_.check("v.mp4").ok());
  EXPECT_TRUE(scope_.check("../top.mp4").ok());
  // From dl/Channel A, two steps up reach the root, so this names outside/secret.txt.
  EXPECT_FALSE(scope_.check("../../outside/secret.txt").ok());
  fs::current_path(old);
}

TEST_F(FsScopeTest, HandedOutPathStaysReadableAfterTheDirectoryChanges) {
  std::string handed = s(root_ / "dl" / "Channel A" / "v.mp4");
  std::string other = s(root_ / "dl" / "top.mp4");
  scope_.admit(handed);
  // Only the file admitted above survives the switch; admission is kept apart from the folder the
  // provider reports.
  dir_ = root_ / "dl2";
  EXPECT_TRUE(scope_.check(handed).ok());
  EXPECT_FALSE(scope_.check(other).ok());  // the rest of the old folder is out
  EXPECT_TRUE(scope_.check(s(root_ / "dl2" / "new.mp4")).ok());
  // The exact file only: its folder and its neighbours are not admitted with it.
  EXPECT_FALSE(scope_.check(s(root_ / "dl" / "Channel A")).ok());
  // No directory stored (or settings unreadable): only handed-out paths.
  dir_.reset();
  EXPECT_TRUE(scope_.check(handed).ok());
  EXPECT_FALSE(scope_.check(s(root_ / "dl2" / "new.mp4")).ok());
  // A path that is present but empty differs from no path at all: made absolute, it could turn
  // into the working directory and open that up, hence the check of current_path() below.
  dir_ = fs::path();  // an empty stored text admits nothing
  EXPECT_FALSE(scope_.check("/").ok());
  EXPECT_FALSE(scope_.check(s(fs::current_path())).ok());
}

TEST_F(FsScopeTest, OperationsAreLimitedToTheScope) {
  auto bytes = scoped_fs::read_file(scope_, s(root_ / "dl" / "Channel A" / "v.mp4"));
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, std::string("\0\x01\xff", 3));

  auto refused = scoped_fs::read_file(scope_, s(root_ / "dl" / "link-out" / "secret.txt"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "forbidden path: " + s(root_ / "dl" / "link-out" / "secret.txt"));
  // The missing part before the link must not hide it from the check; a read here would return the
  // text of secret.txt.
  std::string escape = s(root_ / "dl" / "nothing" / ".." / "link-out" / "secret.txt");
  refused = scoped_fs::read_file(scope_, escape);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "forbidden path: " + escape);
  // Outside the scope even a question about existence is an error, so the answer does not reveal
  // whether the path is there. Inside, a missing file is a success holding false, as two checks
  // further down show.
  EXPECT_FALSE(scoped_fs::exists(scope_, s(root_ / "outside")).ok());
  EXPECT_FALSE(scoped_fs::read_dir(scope_, s(root_ / "outside")).ok());
  EXPECT_FALSE(scoped_fs::mkdir(scope_, s(root_ / "outside" / "x"), true).ok());
  // An error alone would not prove that mkdir left the disk untouched.
  EXPECT_FALSE(fs::exists(root_ / "outside" / "x"));

  EXPECT_EQ(*scoped_fs::exists(scope_, s(root_ / "dl" / "top.mp4")), true);
  EXPECT_EQ(*scoped_fs::exists(scope_, s(root_ / "dl" / "gone.mp4")), false);
  EXPECT_FALSE(scoped_fs::read_file(scope_, s(root_ / "dl" / "gone.mp4")).ok());
  auto dir = scoped_fs::read_file(scope_, s(root_ / "dl" / "Channel A"));
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().message(),
            "failed to read file at path: " + s(root_ / "dl" / "Channel A") + ": Is a directory");
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here, so
  // a read that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo((root_ / "dl" / "pipe").c_str(), 0600), 0);
  auto pipe = scoped_fs::read_file(scope_, s(root_ / "dl" / "pipe"));  // answers, no wait
  ASSERT_FALSE(pipe.ok());
  EXPECT_EQ(pipe.error().message(),
            "failed to read file at path: " + s(root_ / "dl" / "pipe") + ": not a regular file");
  // Removed so that it is not counted in the listing below.
  fs::remove(root_ / "dl" / "pipe");

  // With `true` both missing levels are created; the call with `false` further down fails because
  // the folder already exists.
  ASSERT_TRUE(scoped_fs::mkdir(scope_, s(root_ / "dl" / "a" / "b"), true).ok());
  EXPECT_TRUE(fs::is_directory(root_ / "dl" / "a" / "b"));
  EXPECT_FALSE(scoped_fs::mkdir(scope_, s(root_ / "dl" / "a"), false).ok());  // exists

  auto entries = scoped_fs::read_dir(scope_, s(root_ / "dl"));
  ASSERT_TRUE(entries.ok());
  std::map<std::string, scoped_fs::DirEntry> by_name;
  // Directory order is not fixed, so entries are looked up by name.
  for (auto& e : *entries) by_name[e.name] = e;
  ASSERT_EQ(by_name.size(), 4u);  // top.mp4, Channel A, link-out, a
  EXPECT_TRUE(by_name["top.mp4"].is_file);
  EXPECT_TRUE(by_name["Channel A"].is_directory);
  // The link is listed as a link although its target lies outside; reading through it is what gets
  // refused.
  EXPECT_TRUE(by_name["link-out"].is_symlink);
}

// A file read a range at a time gives its bytes as they were at the open, or an error once it
// changed: never a mix of two versions.
TEST_F(FsScopeTest, RangesComeFromTheFileAsOpened) {
  fs::path f = root_ / "dl" / "big.mp3";
  const std::string bytes = "0123456789abcdefghij";
  // The mode decides the kind of change: "ab" appends, growing the file from 20 to 24 bytes, while
  // "r+b" writes over the start and gives "XY23456789abcdefghij", still 20 bytes long, so
  // comparing sizes would not notice it.
  auto put = [](const fs::path& p, const char* text, const char* mode) {
    std::FILE* out = std::fopen(p.c_str(), mode);
    std::fputs(text, out);
    std::fclose(out);
  };
  struct Case {
    const char* change;
    std::function<void()> apply;
    bool intact;
  } cases[] = {
      {"none", [] {}, true},
      {"truncated", [&] { fs::resize_file(f, 5); }, false},
      {"grown", [&] { put(f, "more", "ab"); }, false},
      {"written over in place", [&] { put(f, "XY", "r+b"); }, false},
      {"replaced",
       [&] {
         // The replacement holds the same bytes, so only the file's identity or times can give the
         // change away, and it must still be an error.
         write_file(root_ / "dl" / "new.mp3", bytes);
         fs::rename(root_ / "dl" / "new.mp3", f);
       },
       false},
      {"removed", [&] { fs::remove(f); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.change);
    // Written afresh for each case, since the previous change may have shortened, replaced or
    // removed it.
    write_file(f, bytes);
    auto file = scoped_fs::open_file(scope_, s(f));
    ASSERT_TRUE(file.ok()) << file.error().message();
    EXPECT_EQ(file->size(), bytes.size());
    // The change comes a clock tick later, as it would between two parts.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.apply();
    // Arguments are an offset and a length: 8 bytes from 0 and 12 bytes from 8 make up the 20
    // bytes.
    auto head = file->read_range(0, 8);
    auto tail = file->read_range(8, 12);
    if (c.intact) {
      ASSERT_TRUE(head.ok() && tail.ok());
      EXPECT_EQ(*head + *tail, bytes);
    } else {
      // Both ranges must fail, even where the bytes they cover are unchanged: after "more" is
      // appended, the first 20 bytes are still the old ones.
      for (const auto* r : {&head, &tail}) {
        ASSERT_FALSE(r->ok());
        EXPECT_EQ(r->error().message(),
                  "failed to read file at path: " + s(f) + ": the file changed while it was read");
      }
    }
  }
}

// The file is refused before it is admitted and allowed after, through separate fs_scope calls,
// which works only if they reach the same scope. The last check confirms that it is the one held
// as the application's state.
TEST(FsScopeApp, AdmitGoesToTheApplicationsScope) {
  AppHandle app(nullptr, nullptr, {});
  test_support::TempDir tmp("vl-admit");
  write_file(tmp / "f.mp4", "x");
  EXPECT_FALSE(fs_scope(app)->check((tmp / "f.mp4").string()).ok());
  admit_to_fs_scope(app, tmp / "f.mp4");
  EXPECT_TRUE(fs_scope(app)->check((tmp / "f.mp4").string()).ok());
  EXPECT_EQ(fs_scope(app), app.state<FsScope>());
}

}  // namespace
}  // namespace vl
