// What yt-dlp's output says it wrote, and the searches for a run's download.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "src/downloads/download_names.h"
#include "src/downloads/download_output.h"
#include "tests/downloads/folder_fixture.h"
#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Checks the two ways a run's download is found: from what yt-dlp printed, and from how recent the
// files in the folder are. output_named_in_line reads one line on its own, while OutputReport
// carries state from line to line to tell finished files from merely named ones. named_output
// looks printed names up in the folder, and search_output goes by modification time. Both take a
// predicate for the files the caller accepts, and this one accepts whatever it is given, so a
// refusal seen with it comes from the search itself.
auto any_file = [](const fs::path&) { return true; };

using OutputFolder = test_support::FolderTest;

// Which files a run may take is the rule's (file_owner.h): the search brings the newest recent one.
TEST_F(OutputFolder, OutputSearchBringsTheNewestRecentFileTaken) {
  // One time serves both for setting the ages and for searching, so the 300 s limit is tested to
  // the second however slowly the test runs.
  auto now = std::chrono::system_clock::now();
  using std::chrono::seconds;
  auto recent = put("A.mp4"), newer = put("B.mp4"), empty = put("C.mp4", "");
  auto old = put("Old.mp4"), future = put("Future.mp4"), edge = put("Edge.txt");
  age(recent, now, seconds(10));
  age(newer, now, seconds(5));
  // Empty and, at 1 s, younger than B.mp4 at 5 s: it would win if the search did not skip files
  // without content.
  age(empty, now, seconds(1));
  age(old, now, seconds(301));
  // A negative age puts the file 5 s ahead of `now`; by time alone it would count as the newest.
  age(future, now, -seconds(5));
  age(edge, now, seconds(300));
  fs::create_directory(dir / "D.dir");

  // A (10 s), B (5 s) and Edge (300 s) qualify, so B wins.
  EXPECT_EQ(search_output(dir, now, any_file), newer);
  // With the newest refused, the search goes on to the next one, A at 10 s, instead of giving up.
  EXPECT_EQ(search_output(dir, now, [&](const fs::path& p) { return p != newer; }), recent);
  // Exactly 300 s is inside.
  EXPECT_EQ(search_output(dir, now, [&](const fs::path& p) { return p == edge; }), edge);
  // The predicate accepts all three, yet each fails on its own ground: 301 s is one second too
  // old, one lies in the future, one is empty.
  EXPECT_EQ(search_output(dir, now,
                          [&](const fs::path& p) { return p == old || p == future || p == empty; }),
            std::nullopt);
  // A folder that does not exist means nothing found, not an error.
  EXPECT_EQ(search_output(dir / "missing", now, any_file), std::nullopt);
}

// A name needs a leading tag and must not be empty. Quotes inside a name belong to it, so a quoted
// name runs to the last quote, not the next one. A move names two paths, and the target is the one
// that counts. "The file" in the last row is yt-dlp's wording when it gives no name.
TEST(OutputNamedInLine, Table) {
  struct Case {
    const char* line;
    std::optional<std::string> named;
  } cases[] = {
      {"[download] Destination: Title.f137.mp4", "Title.f137.mp4"},
      {"[download] Destination: /d/C/A \"q\"; x.mp4", "/d/C/A \"q\"; x.mp4"},
      {"[download] Title.mp4 has already been downloaded", "Title.mp4"},
      {"[Merger] Merging formats into \"Title \"x\".mp4\"", "Title \"x\".mp4"},
      {"[VideoRemuxer] Remuxing video from webm to mp4; Destination: Title.mp4", "Title.mp4"},
      {"[ExtractAudio] Destination: Title.mp3", "Title.mp3"},
      {"[VideoRemuxer] Not remuxing media file \"Title.mp4\"; already is in target format mp4",
       "Title.mp4"},
      {"[MoveFiles] Moving file \"/t/Title.mp4\" to \"/d/Title.mp4\"", "/d/Title.mp4"},
      {"[download]  45.3% of 12.34MiB at 1.00MiB/s ETA 00:10", std::nullopt},
      {"[download] 100% of 1.00MiB", std::nullopt},
      {"[generic] Extracting URL: http://127.0.0.1/Destination: x", std::nullopt},
      {"Destination: no tag.mp4", std::nullopt},
      {"[download] Destination: ", std::nullopt},
      {"[download] The file has already been downloaded", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(output_named_in_line(c.line), c.named) << c.line;
}

// Which files yt-dlp reported finished: a download once it reached its end, a merge or a
// conversion once it went on past it.
TEST(OutputReport, FinishedFiles) {
  using V = std::vector<std::string>;
  // "100.0%" with an ETA is still progress; the closing line reads "100%" without decimals. A
  // merge or conversion stays pending until a later line shows it went on: "Deleting original
  // file" confirms T.mp4, while a list that ends on the Merger line leaves it out. "Not remuxing"
  // needs no such line, as nothing is being written.
  struct Case {
    const char* what;
    V lines;
    V finished;
  } cases[] = {
      {"a download cut half way",
       {"[download] Destination: T.mp4", "[download]  50.0% of 1.00MiB at 1.00MiB/s ETA 00:01",
        "[download] 100.0% of 1.00MiB at 1.00MiB/s ETA 00:00"},
       {}},
      {"a download that reached its end",
       {"[download] Destination: T.mp4", "[download] 100% of    1.00MiB in 00:00:01 at 1MiB/s"},
       {"T.mp4"}},
      {"two streams, the second cut",
       {"[download] Destination: T.f137.mp4", "[download] 100% of 1.00MiB",
        "[download] Destination: T.f140.m4a", "[download]  10.0% of 1.00MiB"},
       {"T.f137.mp4"}},
      {"downloaded already, then merged, then a remux that failed",
       {"[download] T.f137.mp4 has already been downloaded", "[download] Destination: T.f140.m4a",
        "[download] 100% of 1.00MiB", "[Merger] Merging formats into \"T.webm\"",
        "Deleting original file T.f137.mp4",
        "[VideoRemuxer] Remuxing video from webm to mp4; Destination: T.mp4"},
       {"T.f137.mp4", "T.f140.m4a", "T.webm"}},
      {"a merge it went on past",
       {"[Merger] Merging formats into \"T.mp4\"",
        "Deleting original file T.f137.mp4 (pass -k to keep)"},
       {"T.mp4"}},
      // FFmpeg refused: yt-dlp prints nothing more on standard output.
      {"a merge FFmpeg refused",
       {"[download] Destination: T.f137.mp4", "[download] 100% of 1.00MiB",
        "[Merger] Merging formats into \"T.mp4\""},
       {"T.f137.mp4"}},
      {"a conversion given up on", {"[ExtractAudio] Destination: T.mp3"}, {}},
      {"a conversion it went on past, a file left as it was",
       {"[ExtractAudio] Destination: T.mp3", "Deleting original file T.webm",
        "[VideoRemuxer] Not remuxing media file \"T.mp4\"; already is in target format mp4"},
       {"T.mp3", "T.mp4"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new report for each case, since a pending name would otherwise carry over into the next
    // one.
    OutputReport report;
    // Order matters: a "100%" line holds no name and finishes the destination announced before it.
    for (const auto& line : c.lines) report.read(line);
    EXPECT_EQ(report.finished(), c.finished);
  }
}

TEST_F(OutputFolder, NamedOutputIsTheLatestNamedFileThatIsThere) {
  put("Title.f137.mp4", "part one");
  put("Title.mp4", "merged");
  put("Empty.mp4", "");
  put("Title.mp4.part", "partial");
  fs::create_directories(tmp.path() / "elsewhere");
  write_file(tmp.path() / "elsewhere" / "Title.mp4", "not here");
  using V = std::vector<std::string>;
  // Both files exist; the later name wins, because the earlier one is only a stream that went into
  // the merge.
  EXPECT_EQ(named_output(dir, V{"Title.f137.mp4", "Title.mp4"}, any_file), dir / "Title.mp4");
  // Read from the end: the partial file is refused by the predicate, Empty.mp4 has no content and
  // Gone.mp4 is missing, which leaves the first name.
  EXPECT_EQ(named_output(dir, V{"Title.mp4", "Gone.mp4", "Empty.mp4", "Title.mp4.part"},
                         [](const fs::path& p) { return !is_partial_file(p); }),
            dir / "Title.mp4");
  // A full path is accepted as long as it lies in the folder.
  EXPECT_EQ(named_output(dir, V{(dir / "Title.f137.mp4").string()}, any_file),
            dir / "Title.f137.mp4");
  // This file exists and has content, so it is its place outside the folder that rules it out,
  // here by a relative path and next by a full one.
  EXPECT_EQ(named_output(dir, V{"../elsewhere/Title.mp4"}, any_file), std::nullopt);
  EXPECT_EQ(named_output(dir, V{(tmp.path() / "elsewhere" / "Title.mp4").string()}, any_file),
            std::nullopt);
  // Title.f137.mp4 would pass this predicate but is not among the names: there is no falling back
  // to unnamed files.
  EXPECT_EQ(named_output(dir, V{"Title.mp4"},
                         [](const fs::path& p) { return p.filename() != "Title.mp4"; }),
            std::nullopt);
}

}  // namespace
}  // namespace vl
