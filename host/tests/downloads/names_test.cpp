// File naming, the unique-name rule, the normalised rename, the format selector and the yt-dlp
// command lines.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "src/downloads/download_names.h"
#include "src/tools/ytdlp_args.h"
#include "tests/downloads/folder_fixture.h"
#include "tests/support/files.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"My Video: Part 1/2", "My Video_ Part 1_2"},
      {"two  blanks between", "two blanks between"},
      {"a__b", "a_b"},
      {"a_ _b", "a_ _b"},
      {"tab\tbetween", "tab_between"},
      {"line\nbreak\r\n", "line_break_"},
      {"Gr\xC3\xB6\xC3\x9F"
       "e 2\xC2\xB2",
       "Gr\xC3\xB6\xC3\x9F"
       "e 2\xC2\xB2"},  // letters, No
      {"What?!?", "What_"},
      {"  padded  ", "padded"},
      {"no\xC2\xA0"
       "break",
       "no_break"},  // no-break space is not kept
      {"emoji \xF0\x9F\x98\x80 here", "emoji _ here"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},  // CJK letters stay
      {"\xE2\x85\xA0 roman", "\xE2\x85\xA0 roman"},              // Nl
      {"..", ".."},
      {"", ""},
      {"!!!", "_"},
      {"bad \xFF byte", "bad _ byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
}

TEST(DownloadNames, FoldersBaseNamesAndLengths) {
  EXPECT_EQ(queued_folder_name("adhoc", "Whatever"), "Ad-hoc downloads");
  EXPECT_EQ(queued_folder_name("Adhoc", "My: Chan"), "My_ Chan");
  EXPECT_EQ(queued_folder_name("UC1", "   "), "");
  // Only dots would name the download directory itself or its parent.
  EXPECT_EQ(channel_folder_name(".."), "_");
  EXPECT_EQ(channel_folder_name("."), "_");
  EXPECT_EQ(channel_folder_name("..."), "_");
  EXPECT_EQ(channel_folder_name("a.."), "a..");

  EXPECT_EQ(download_base_name("", "abc-DEF_1"), "abc-DEF_1");
  EXPECT_EQ(download_base_name("   ", "id?x"), "id_x");
  EXPECT_EQ(download_base_name("\t", "id"), "_");
  EXPECT_EQ(download_base_name("", ""), "_");
  // Only dots would give a hidden file ("..mp4"): named as an empty title is.
  EXPECT_EQ(download_base_name("..", "abc"), "abc");
  EXPECT_EQ(download_base_name(".", "abc"), "abc");
  EXPECT_EQ(download_base_name("...", ".."), "_");
  EXPECT_EQ(download_base_name(" .. ", ""), "_");
  EXPECT_EQ(download_base_name("a..", "abc"), "a..");
  EXPECT_EQ(download_base_name(std::string(300, '.'), "abc"), "abc");
  // Nor may any other name start with a dot: hidden files are not shown by file managers.
  EXPECT_EQ(download_base_name(". .", "abc"), "_ .");
  EXPECT_EQ(download_base_name(".hidden talk", "abc"), "_hidden talk");
  EXPECT_EQ(download_base_name("..two", "abc"), "_.two");
  EXPECT_EQ(download_base_name("._x", "abc"), "_x");
  EXPECT_EQ(download_base_name("", ".id"), "_id");

  // 90 CJK characters are 270 bytes: cut at a character boundary within the limit.
  std::string cjk;
  for (int i = 0; i < 90; ++i) cjk += "\xE6\x97\xA5";
  std::string base = download_base_name(cjk, "id");
  EXPECT_LE(base.size(), kMaxBaseNameBytes);
  EXPECT_EQ(base.size() % 3, 0u);
  EXPECT_EQ(base, cjk.substr(0, base.size()));
  std::string folder = channel_folder_name(cjk);
  EXPECT_LE(folder.size(), 255u);
  EXPECT_EQ(folder.size() % 3, 0u);
  EXPECT_EQ(fit_name("ab cd", 3), "ab");
}

TEST(DownloadNames, FormatSelector) {
  const std::string def = "best[height<=1080]/best[height<=720]/best";
  EXPECT_EQ(build_format_selector(std::nullopt), def);
  EXPECT_EQ(build_format_selector(""), def);
  EXPECT_EQ(build_format_selector("best"), def);
  EXPECT_EQ(build_format_selector(" best "), "best/" + def);
  EXPECT_EQ(build_format_selector("   "), "/" + def);
  EXPECT_EQ(build_format_selector("137+140"), "137+140/" + def);
  EXPECT_EQ(build_format_selector("\xE2\x80\x83"
                                  "22\n"),
            "22/" + def);
}

TEST(YtDlpArgs, EveryCommandLine) {
  using K = YtDlpOptions::Kind;
  using V = std::vector<std::string>;
  EXPECT_EQ(ytdlp_args({K::Version}), V{"--version"});
  EXPECT_EQ(ytdlp_args({K::VideoInfo, "-x"}),
            (V{"-J", "--no-playlist", "--no-warnings", "--socket-timeout", "30", "--", "-x"}));
  EXPECT_EQ(ytdlp_args({K::FlatPlaylist, "u"}),
            (V{"--flat-playlist", "-J", "--playlist-end", "200", "--", "u"}));
  EXPECT_EQ(ytdlp_args({K::PageListing, "ytsearch10:a"}),
            (V{"-J", "--flat-playlist", "--no-warnings", "--socket-timeout", "30", "--",
               "ytsearch10:a"}));
  YtDlpOptions d;
  d.kind = K::Download;
  d.target = "--exec=rm";
  d.format_selector = "best";
  d.output_template = "/d/C/T.%(ext)s";
  d.ffmpeg_folder = "/data";
  EXPECT_EQ(ytdlp_args(d), (V{"-f",
                              "best",
                              "-o",
                              "/d/C/T.%(ext)s",
                              "--newline",
                              "--no-playlist",
                              "--no-warnings",
                              "--socket-timeout",
                              "30",
                              "--retries",
                              "3",
                              "--concurrent-fragments",
                              "1",
                              "--ffmpeg-location",
                              "/data",
                              "--remux-video",
                              "mp4",
                              "--no-mtime",
                              "--",
                              "--exec=rm"}));
  EXPECT_EQ(escape_template_literal("/a%b/100%%"), "/a%%b/100%%%%");
}

using Folder = test_support::FolderTest;

TEST_F(Folder, UniqueNames) {
  EXPECT_EQ(unique_name(dir, "Title").candidate, "Title");
  EXPECT_EQ(unique_name(dir, "Title").output_template, "Title.%(ext)s");
  put("Title.webm");
  EXPECT_EQ(unique_name(dir, "Title").candidate, "Title (2)");
  put("Title (2).part");
  fs::create_directory(dir / "Title (3)");  // folders count too
  EXPECT_EQ(unique_name(dir, "Title").candidate, "Title (4)");
  EXPECT_EQ(unique_name(dir, "Title").output_template, "Title (4).%(ext)s");
  // Letter case aside: on a drive that ignores it "title.webm" is "Title.webm".
  EXPECT_EQ(unique_name(dir, "title").candidate, "title (4)");
  EXPECT_EQ(unique_name(dir, "TITLE (2)").candidate, "TITLE (2) (2)");
  put("\xC3\x89t\xC3\xA9.mp4.part");  // "Été.mp4.part"
  EXPECT_EQ(unique_name(dir, "\xC3\xA9T\xC3\x89").candidate, "\xC3\xA9T\xC3\x89 (2)");

  // What a run left under a name takes it: yt-dlp would continue a partial file and reuse a
  // single stream. Only the run's own video (`own`) may have the name again.
  for (const char* leftover : {"Other.mp4.part", "Other.f137.mp4", "Other.mp4.ytdl",
                               "Other.temp.mp4", "Other.f140.m4a.part-Frag3"}) {
    SCOPED_TRACE(leftover);
    auto p = put(leftover);
    put("Others.mp4.part");  // another name that begins the same
    put("Other (2).mp4.part");
    EXPECT_EQ(unique_name(dir, "Other").candidate, "Other (3)");
    auto mine = [&](std::string_view candidate, const fs::path& file) {
      return candidate == "Other" && file == p;
    };
    EXPECT_EQ(unique_name(dir, "Other", {}, mine).candidate, "Other");
    EXPECT_EQ(unique_name(dir, "Other", {}, [](auto, auto&) { return false; }).candidate,
              "Other (3)");
    // The name under which its own leftovers lie comes first, before a lower free one.
    fs::remove(dir / "Other (2).mp4.part");
    auto later = put("Other (4).mp4.part");
    auto mine_later = [&](std::string_view candidate, const fs::path& file) {
      return candidate == "Other (4)" && file == later;
    };
    EXPECT_EQ(unique_name(dir, "Other", {}, mine_later, {"Other (4)"}).candidate, "Other (4)");
    EXPECT_EQ(unique_name(dir, "Other", {}, mine, {"Other (4)"}).candidate, "Other");
    EXPECT_EQ(unique_name(dir, "Other", [](std::string_view c) { return c == "Other (4)"; },
                          mine_later, {"Other (4)"})
                  .candidate,
              "Other (2)");
    fs::remove(later);
    fs::remove(p);
    EXPECT_EQ(unique_name(dir, "Other").candidate, "Other");
  }
  // A whole file a stopped run left is given back to its video too: yt-dlp takes it as it is.
  auto whole = put("Whole.webm");
  EXPECT_EQ(unique_name(dir, "Whole").candidate, "Whole (2)");
  EXPECT_EQ(unique_name(dir, "Whole", {},
                        [&](std::string_view, const fs::path& file) { return file == whole; })
                .candidate,
            "Whole");
  EXPECT_EQ(unique_name(dir, "X", [](std::string_view c) { return c == "X"; }).candidate, "X (2)");
  // A folder that cannot be listed: the plain name.
  EXPECT_EQ(unique_name(dir / "Title.webm", "Title").candidate, "Title");
  // The folder stays out of the template (yt-dlp runs in it); a "%" of the name is literal.
  EXPECT_EQ(unique_name(tmp.path() / "100%", "T").output_template, "T.%(ext)s");
  EXPECT_EQ(unique_name(dir, "5%").output_template, "5%%.%(ext)s");
}

TEST_F(Folder, NormalisedRename) {
  auto keep = put("Title.mp4");
  EXPECT_EQ(*normalised_rename(keep, dir, "Title"), keep);

  auto two = put("Title (2).mp4", "second");
  EXPECT_EQ(*normalised_rename(two, dir, "Title"), dir / "Title (1).mp4");
  EXPECT_EQ(test_support::read_file(dir / "Title (1).mp4"), "second");
  EXPECT_EQ(test_support::read_file(dir / "Title.mp4"), "data");

  auto f = put("Title.f137.mp4");
  EXPECT_EQ(*normalised_rename(f, dir, "Title"), dir / "Title (2).mp4");
  EXPECT_FALSE(fs::exists(f));

  // The first free name may be the one the file has: it keeps it.
  put("Own (1).webm");
  put("Own.mkv");
  auto own = put("Own (2).mp4", "own");
  EXPECT_EQ(*normalised_rename(own, dir, "Own"), own);
  EXPECT_EQ(test_support::read_file(own), "own");

  auto bare = put("NoExt");
  EXPECT_EQ(*normalised_rename(bare, dir, "Bare"), dir / "Bare.mp4");

  // A stem another running download will write is not taken.
  auto mine = put("Mine (2).mkv");
  EXPECT_EQ(*normalised_rename(mine, dir, "Mine", [](std::string_view s) { return s == "Mine"; }),
            dir / "Mine (1).mkv");

  // A stem in use under another extension is taken: two videos would share one MP3.
  put("Same.mkv");
  auto same = put("Same (2).mp4", "same");
  EXPECT_EQ(*normalised_rename(same, dir, "Same"), dir / "Same (1).mp4");
  put("Song.mp3");
  auto song = put("Song (2).webm");
  EXPECT_EQ(*normalised_rename(song, dir, "Song"), dir / "Song (1).webm");
  EXPECT_FALSE(fs::exists(dir / "Song.webm"));

  // No final name under which a leftover lies that is not this download's own (another
  // instance's running download would finish over it), letter case aside.
  put("Clip.mp4.part");
  auto clip = put("Clip (2).mp4", "clip");
  EXPECT_EQ(*normalised_rename(clip, dir, "Clip"), dir / "Clip (1).mp4");
  put("Case (1).mp4.part");
  put("case.MP4");
  auto cased = put("Case (3).mp4");
  EXPECT_EQ(*normalised_rename(cased, dir, "Case"), dir / "Case (2).mp4");
  put("Mine.mp4.part");
  auto mine_two = put("Mine (2).mp4");
  EXPECT_EQ(*normalised_rename(mine_two, dir, "Mine", {},
                               [&](std::string_view stem, const fs::path& file) {
                                 return stem == "Mine" && file.filename() == "Mine.mp4.part";
                               }),
            dir / "Mine.mp4");

  auto gone = normalised_rename(dir / "missing.mp4", dir, "X");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error().message().find("No such file"), std::string::npos);
  EXPECT_EQ(original_file_name(dir / "a\xFF.mp4"), "unknown");
  EXPECT_EQ(original_file_name(dir / "a.mp4"), "a.mp4");
}

// File systems that refuse RENAME_NOREPLACE (network shares, FUSE), and some links as well: the
// move still never replaces a file, and leaves one name for the moved file.
TEST_F(Folder, NoReplaceRenameWhereTheFlagIsRefused) {
  struct Case {
    platform::NoReplaceRefusals refused;
    const char* what;
  } cases[] = {
      {{EINVAL, 0}, "flag refused: link and unlink"},
      {{EOPNOTSUPP, EPERM}, "links refused too: exclusive create, then rename"},
      {{ENOSYS, EMLINK}, "no renameat2, link limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    platform::set_no_replace_refusals_for_tests(c.refused);
    put("Title.mp4", "other video");
    auto found = put("Title.f137.mp4", "mine");
    auto moved = normalised_rename(found, dir, "Title");
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(*moved, dir / "Title (1).mp4");
    EXPECT_EQ(read_file(dir / "Title (1).mp4"), "mine");
    EXPECT_EQ(read_file(dir / "Title.mp4"), "other video");
    EXPECT_FALSE(fs::exists(found));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    // A name taken after the check is never replaced.
    auto late = put("Late.mkv", "late");
    EXPECT_EQ(platform::rename_no_replace(late, dir / "Title.mp4"), EEXIST);
    EXPECT_EQ(read_file(dir / "Title.mp4"), "other video");
    EXPECT_EQ(read_file(late), "late");
  }
  // Any other failure is the download's error; the file stays where it is.
  platform::set_no_replace_refusals_for_tests({EACCES, 0});
  auto found = put("X.webm");
  auto failed = normalised_rename(found, dir, "Y");
  platform::set_no_replace_refusals_for_tests({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "Permission denied (os error 13)");
  EXPECT_TRUE(fs::exists(found));
}

}  // namespace
}  // namespace vl
