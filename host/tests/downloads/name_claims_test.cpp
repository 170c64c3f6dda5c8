// The names runs hold: in memory within this process, by a marker on disk between instances.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "src/downloads/name_claims.h"
#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;
using test_support::write_file;

TEST(NameClaims, ANameIsHeldInMemoryAndOnDiskUntilItsRunEnds) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "f";
  fs::create_directories(dir);
  auto first = NameClaim::claim(dir, "Title");
  auto second = NameClaim::claim(dir, "Title");
  EXPECT_EQ(first->name().candidate, "Title");
  EXPECT_EQ(second->name().candidate, "Title (2)");
  EXPECT_TRUE(fs::exists(dir / "Title.vidlarn-claim"));
  EXPECT_TRUE(fs::exists(dir / "Title (2).vidlarn-claim"));
  EXPECT_TRUE(second->stem_taken_by_other("title"));
  EXPECT_FALSE(second->stem_taken_by_other("Title (2)"));
  // The marker holds the host that made it, for the sweep.
  auto owner = claim_marker_owner(dir / "Title.vidlarn-claim");
  ASSERT_TRUE(owner && platform::this_process());
  EXPECT_EQ(owner->pid, platform::this_process()->pid);

  // A marker that is no longer the one it made (swept away, another's since) is left alone.
  ASSERT_TRUE(first->marker());
  fs::remove(dir / "Title.vidlarn-claim");
  write_file(dir / "Title.vidlarn-claim", "1 2 another-instance\n");
  first.reset();
  EXPECT_EQ(test_support::read_file(dir / "Title.vidlarn-claim"), "1 2 another-instance\n");
  fs::remove(dir / "Title.vidlarn-claim");
  second.reset();
  EXPECT_FALSE(fs::exists(dir / "Title (2).vidlarn-claim"));
  EXPECT_EQ(NameClaim::claim(dir, "Title")->name().candidate, "Title");

  // Another instance's marker takes the name, whatever this process knows; one that the video's
  // own killed run left is taken over.
  write_file(dir / "Clip.vidlarn-claim", "1 2 other-boot\n");
  EXPECT_EQ(NameClaim::claim(dir, "Clip")->name().candidate, "Clip (2)");
  auto own =
      NameClaim::claim(dir, "Clip", {"v", [](std::string_view, const fs::path&) { return true; }});
  EXPECT_EQ(own->name().candidate, "Clip");
  EXPECT_EQ(claim_marker_owner(dir / "Clip.vidlarn-claim")->pid, platform::this_process()->pid);
}

// A file is held by another run when it lies under a name that run holds (in this process or
// by its marker); where it lies under two, the longer one decides.
TEST(NameClaims, WhichRunHoldsAFile) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "f";
  fs::create_directories(dir);
  auto v2 = NameClaim::claim(dir, "Clip.v2");
  write_file(dir / "Other.vidlarn-claim", "1 2 b\n");
  struct Case {
    const char* candidate;
    const char* file;
    bool held;
  } cases[] = {
      {"Clip", "Clip.v2.mp4.part", true},  // the longer running name's
      {"Clip", "Clip.mp4.part", false},    // its own
      {"Clip.v2", "Clip.v2.mp4", false},   // its own, a shorter name aside
      {"", "Clip.v2.f137.mp4", true},      // no run's view: still the running one's
      {"Clip", "Other.mp4", true},         // another instance's marker
      {"Clip", "Others.mp4", false},       // not under that name
      {"Clip", "Clip.v2", false},          // no dot after the held name
  };
  for (const auto& c : cases)
    EXPECT_EQ(held_by_other_run(dir, c.candidate, dir / c.file), c.held)
        << c.candidate << " / " << c.file;
}

// A new run of a video waits for a stopped one only while that run's yt-dlp writes or it records
// what it left, and not past its own cancel.
TEST(NameClaims, AStoppedRunHoldsUpOnlyWhatItsYtDlpHolds) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "f";
  fs::create_directories(dir);
  auto waited = [&](const std::function<bool()>& cancelled = {}) {
    auto start = std::chrono::steady_clock::now();
    NameClaim::await_stopped(dir, "v", 3s, cancelled);
    return std::chrono::steady_clock::now() - start;
  };
  bool stopped = true;
  auto never_started = NameClaim::claim(dir, "Clip", {"v", {}, {}, [&] { return stopped; }});
  EXPECT_LT(waited(), 1s);

  never_started->writing();
  std::thread release([&] {
    std::this_thread::sleep_for(300ms);
    never_started.reset();
  });
  auto held = waited();
  release.join();
  EXPECT_GE(held, 250ms);
  EXPECT_LT(held, 2s);

  auto writing = NameClaim::claim(dir, "Clip", {"v", {}, {}, [&] { return stopped; }});
  writing->writing();
  auto start = std::chrono::steady_clock::now();
  EXPECT_LT(waited([&] { return std::chrono::steady_clock::now() - start > 200ms; }), 1s);
}

}  // namespace
}  // namespace vl
