// Whose file it is: the one rule, case by case, and the facts a folder gives it.

#include <gtest/gtest.h>

#include <filesystem>

#include "src/downloads/file_owner.h"
#include "src/downloads/name_claims.h"
#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::write_file;

// Pins the rule for what a run may do with a file in a folder it shares with other runs, then
// checks how the facts behind it are gathered. file_use_allowed decides from a use and a set of
// boolean facts alone. FolderOwners works those facts out for a real path and a given run, from
// leftover entries and download records, and its allows() joins both steps. Leftovers count only
// while unchanged, so the second test writes its files before recording them and alters one at the
// very end.
TEST(FileOwner, TheRule) {
  // Sets just the listed flags; the table relies on the others being false, so a row shows
  // everything that speaks for or against the file.
  auto facts = [](std::initializer_list<bool FileFacts::*> set) {
    FileFacts f;
    for (auto m : set) f.*m = true;
    return f;
  };
  using F = FileFacts;
  // Continue, Take, TakeFailed, Record, RecordKilled.
  struct Case {
    // Some facts shut out every use, however good the rest looks: another video's record or
    // leftover, a name held by another run, a lost name. The one exception is `identified`, which
    // gives back Take, and nothing else, after a lost name. A file there before the run is
    // likewise closed to it unless it is the video's own leftover.
    const char* what;
    FileFacts facts;
    bool cont, take, take_failed, record, record_killed;
  } cases[] = {
      {"a whole file under its name, yt-dlp's lines naming nothing",
       facts({&F::under_candidate, &F::whole}), false, true, false, true, true},
      {"a whole file under its name, not reported finished by lines that named files",
       facts({&F::under_candidate, &F::whole, &F::run_named_files}), false, true, false, false,
       true},
      {"a whole file yt-dlp reported finished",
       facts({&F::under_candidate, &F::whole, &F::named, &F::reported_finished}), false, true, true,
       true, true},
      {"a whole file yt-dlp named but did not finish",
       facts({&F::under_candidate, &F::whole, &F::named, &F::run_named_files}), false, true, false,
       false, true},
      {"its partial file", facts({&F::under_candidate, &F::partial}), false, false, false, true,
       true},
      {"its video's own partial file, as left",
       facts({&F::under_candidate, &F::partial, &F::own_leftover, &F::there_before}), true, false,
       false, true, true},
      {"a single stream, even named", facts({&F::under_candidate, &F::single_stream, &F::named}),
       false, false, false, true, true},
      {"its claim marker", facts({&F::under_candidate, &F::claim_marker}), false, false, false,
       true, true},
      {"its video's own claim marker, its run gone",
       facts({&F::under_candidate, &F::claim_marker, &F::own_leftover, &F::there_before}), true,
       false, false, true, true},
      {"its video's own claim marker, its run alive",
       facts({&F::under_candidate, &F::claim_marker, &F::own_leftover, &F::there_before,
              &F::marker_in_use}),
       false, false, false, true, true},
      {"a file of another stem that yt-dlp named", facts({&F::named}), false, true, false, false,
       false},
      {"a file of another stem that yt-dlp did not name", facts({}), false, false, false, false,
       false},
      {"a whole file there before the run",
       facts({&F::under_candidate, &F::whole, &F::there_before}), false, false, false, false,
       false},
      {"its video's own whole file, found downloaded already",
       facts({&F::under_candidate, &F::whole, &F::there_before, &F::own_leftover, &F::named,
              &F::reported_finished}),
       true, true, true, true, true},
      {"its video's own single stream, there before",
       facts({&F::under_candidate, &F::single_stream, &F::there_before, &F::own_leftover}), true,
       false, false, true, true},
      {"a file another video's record points at",
       facts({&F::under_candidate, &F::whole, &F::named, &F::reported_finished, &F::own_leftover,
              &F::recorded_for_other}),
       false, false, false, false, false},
      {"under a name another run holds",
       facts({&F::under_candidate, &F::whole, &F::named, &F::held_by_other_run}), false, false,
       false, false, false},
      {"another video's leftover",
       facts({&F::under_candidate, &F::whole, &F::named, &F::others_leftover}), false, false, false,
       false, false},
      {"under its name after its marker was swept away",
       facts({&F::under_candidate, &F::whole, &F::named, &F::reported_finished, &F::name_lost}),
       false, false, false, false, false},
      {"the file its journal identified, its marker swept away",
       facts({&F::under_candidate, &F::whole, &F::name_lost, &F::identified}), false, true, false,
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Granted only for the video's own leftovers, and withdrawn from a claim marker while its run
    // is alive.
    EXPECT_EQ(file_use_allowed(FileUse::Continue, c.facts), c.cont);
    // Partial files, single streams and markers are never taken, even when named. A file of
    // another stem needs to be named by yt-dlp.
    EXPECT_EQ(file_use_allowed(FileUse::Take, c.facts), c.take);
    // Stricter than Take: being whole and under the right name is not enough, the file must have
    // been reported finished.
    EXPECT_EQ(file_use_allowed(FileUse::TakeFailed, c.facts), c.take_failed);
    EXPECT_EQ(file_use_allowed(FileUse::Record, c.facts), c.record);
    // Differs from Record in two rows, both with `run_named_files` set and the file not reported
    // finished: Record refuses those whole files, RecordKilled accepts them.
    EXPECT_EQ(file_use_allowed(FileUse::RecordKilled, c.facts), c.record_killed);
  }
}

// What a folder says of a file: the download records, the leftovers' owners, the running runs.
TEST(FileOwner, FactsOfAFolder) {
  test_support::TempDir tmp;
  const fs::path dir = tmp / "C";
  fs::create_directories(dir);
  const std::string folder = dir.string();
  for (const char* name : {"Clip.mp4.part", "Clip.v2.mp4", "Clip.v2.mp4.part", "Clip.f137.mp4"})
    write_file(dir / name, name);
  LeftoverOwners owners(tmp / "download_leftovers.json");
  // The predicate picks what is recorded under the name. "Clip.v2.mp4.part" also starts with
  // "Clip." but belongs to the longer name, kept for "b" below.
  ASSERT_TRUE(owners
                  .keep(folder, "Clip", "a",
                        [](const fs::path& p) { return p.filename() == "Clip.mp4.part"; })
                  .ok());
  ASSERT_TRUE(owners
                  .keep(folder, "Clip.v2", "b",
                        [](const fs::path& p) { return p.filename() == "Clip.v2.mp4.part"; })
                  .ok());
  DownloadMap records;
  records["v"] = {"v", "UC", (dir / "Clip.v2.mp4").string(), "2026-01-01T00:00:00+00:00"};
  // Entries and records are fixed here, but the files themselves are looked at on each call, which
  // the last check depends on.
  const FolderOwners view(dir, owners.load(), std::make_shared<RecordedFiles>(records));

  // Same name, different video: where the answers for these two differ, the video alone is the
  // reason.
  const RunName run_a{"Clip", "a", {}}, run_b{"Clip", "b", {}};
  auto a = [&](const char* name) { return view.facts(dir / name, run_a); };
  EXPECT_TRUE(a("Clip.mp4.part").own_leftover);
  EXPECT_FALSE(a("Clip.mp4.part").others_leftover);
  EXPECT_TRUE(a("Clip.v2.mp4").recorded_for_other);
  // The record is the video's own here, so it does not count against it.
  EXPECT_FALSE(view.facts(dir / "Clip.v2.mp4", RunName{"Clip.v2", "v", {}}).recorded_for_other);
  EXPECT_TRUE(a("Clip.v2.mp4.part").others_leftover);
  // No entry or record mentions this file; the format tag in its name is enough.
  EXPECT_TRUE(a("Clip.f137.mp4").single_stream);
  EXPECT_TRUE(view.facts(dir / "Clip.mp4.part", run_b).others_leftover);
  // Sharing the name is not enough to resume: "b" would be adding to the partial file of "a".
  EXPECT_FALSE(view.allows(FileUse::Continue, dir / "Clip.mp4.part", run_b));
  EXPECT_TRUE(view.allows(FileUse::Continue, dir / "Clip.mp4.part", run_a));
  // A record whose file was gone when a run under its name began holds nothing that comes
  // under the name later; one the run had not looked at holds its file as it finds it.
  DownloadMap stale;
  stale["s"] = {"s", "UC", (dir / "Same.mp4").string(), "2026-01-01T00:00:00+00:00"};
  stale["t"] = {"t", "UC", (dir / "Other.mp4").string(), "2026-01-01T00:00:00+00:00"};
  const RecordedFiles at_start(stale);
  // Has to come before the files are written: Same.mp4 is looked for and found missing, which
  // releases its record. Other.mp4 is missing too, but nobody asks about "Other".
  at_start.see_under("Same");
  write_file(dir / "Same.mp4", "another video's");
  write_file(dir / "Other.mp4", "t's");
  // Takes over what the first look saw. Built from the records alone, it could not tell that
  // Same.mp4 appeared later.
  const RecordedFiles at_end(stale, &at_start);
  EXPECT_FALSE(at_end.holds(dir / "Same.mp4", "b"));
  EXPECT_TRUE(at_end.holds(dir / "Other.mp4", "b"));
  // A record holds its file against other videos, not against its own.
  EXPECT_FALSE(at_end.holds(dir / "Other.mp4", "t"));

  // Written to since it was left: no one's.
  write_file(dir / "Clip.mp4.part", "more");
  // The content went from 13 bytes to 4, so the file no longer matches what was recorded, although
  // the view and its entries are the same as before.
  EXPECT_FALSE(a("Clip.mp4.part").own_leftover);
}

}  // namespace
}  // namespace vl
