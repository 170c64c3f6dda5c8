// Where a downloaded video and its MP3 companion are, and whether they are on disk.

#include "framework/core/fs_scope.h"
#include "src/commands/media_files.h"
#include "tests/commands/media_env.h"

namespace vl::media_test {
namespace {

using commands::media::mp3_path_for;

TEST(Mp3PathRule, Table) {
  struct Case {
    std::string video;
    std::optional<std::string> mp3;
  } cases[] = {
      {"/d/Ch/Clip.mp4", "/d/Ch/Clip.mp3"},
      {"/d/Ch/Clip.f137.mp4", "/d/Ch/Clip.f137.mp3"},
      {"/d/Ch/.hidden", "/d/Ch/.hidden.mp3"},
      {"/d/Ch/.a.b", "/d/Ch/.a.mp3"},
      {"/d/Ch/name.", "/d/Ch/name.mp3"},
      {"/d/Ch/noext", "/d/Ch/noext.mp3"},
      {"/d/Ch/Clip.mp4/", "/d/Ch/Clip.mp3"},
      {"/d/Ch/Clip.mp4/.", "/d/Ch/Clip.mp3"},
      {"/Clip.mp4", "/Clip.mp3"},
      {"Clip.mp4", "Clip.mp3"},
      {"-x/-clip.mp4", "-x/-clip.mp3"},
      {"/d/Ch/bad\xFF.mp4", "/d/Ch/bad\xEF\xBF\xBD.mp3"},
      {"/", std::nullopt},
      {"/d/..", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(mp3_path_for(c.video), c.mp3) << c.video;
}

struct Answers {
  json download_path, downloaded, mp3_path, has_mp3, verified;
  bool operator==(const Answers&) const = default;
};

void PrintTo(const Answers& a, std::ostream* os) {
  *os << a.download_path << " " << a.downloaded << " " << a.mp3_path << " " << a.has_mp3 << " "
      << a.verified;
}

// Every lookup for `id`; a failed call reads as {"error": text}.
Answers ask(const MediaEnv& e, const std::string& id) {
  auto one = [&](std::string_view name) {
    auto a = e.host().call(name, {{"videoId", id}});
    if (a.kind == InvokeAnswer::Kind::Error) return json{{"error", a.body}};
    return json::parse(a.body);
  };
  return {one("get_download_path"), one("is_video_downloaded"), one("get_mp3_path"),
          one("has_mp3_file"), one("verify_video_file")};
}

struct LookupEnv : MediaEnv {
  fs::path dir = env.host.temp_dir() / "files";
  LookupEnv() { fs::create_directories(dir); }
  std::string file(const std::string& name, bool create = true) const {
    if (create) write_file(dir / name, "x");
    return (dir / name).string();
  }
};

TEST(Lookups, MappedAndRecordedPaths) {
  LookupEnv e;
  const json null;
  // A row whose file is gone, and a record whose file exists elsewhere (with an MP3 beside it).
  e.map("v1", e.file("gone.mp4", false));
  e.record("v1", e.file("kept.mp4"));
  e.file("kept.mp3");
  EXPECT_EQ(ask(e, "v1"), (Answers{e.file("kept.mp4", false), false, null, false,
                                   fs::canonical(e.dir / "kept.mp4").string()}));

  // No row, a record whose file is missing.
  e.record("v2", e.file("missing.mp4", false));
  EXPECT_EQ(ask(e, "v2"), (Answers{e.file("missing.mp4", false), false, null, false, null}));

  // Known to neither store.
  EXPECT_EQ(ask(e, "v3"), (Answers{null, false, null, false, null}));

  // A mapped file with its MP3; the record points elsewhere and is not consulted.
  e.map("v4", e.file("Clip.mp4"));
  e.file("Clip.mp3");
  e.record("v4", e.file("other.mp4", false));
  EXPECT_EQ(ask(e, "v4"),
            (Answers{e.file("Clip.mp4", false), true, e.file("Clip.mp3", false), true, null}));

  // Only Clip2.mp4.mp3 beside the video: not its companion.
  e.map("v5", e.file("Clip2.mp4"));
  e.file("Clip2.mp4.mp3");
  EXPECT_EQ(ask(e, "v5").has_mp3, false);
  EXPECT_EQ(ask(e, "v5").mp3_path, null);

  // Names with a leading dot or a trailing dot.
  e.map("v6", e.file(".hidden"));
  e.file(".hidden.mp3");
  e.map("v7", e.file("ends."));
  e.file("ends.mp3");
  EXPECT_EQ(ask(e, "v6").mp3_path, e.file(".hidden.mp3", false));
  EXPECT_EQ(ask(e, "v7").mp3_path, e.file("ends.mp3", false));

  // A recorded folder exists; verify resolves a link to its target.
  fs::create_directories(e.dir / "folder");
  e.record("v8", (e.dir / "folder").string());
  EXPECT_EQ(ask(e, "v8").downloaded, true);
  fs::create_symlink(e.dir / "kept.mp4", e.dir / "link.mp4");
  e.record("v9", e.file("link.mp4", false));
  EXPECT_EQ(ask(e, "v9").verified, fs::canonical(e.dir / "kept.mp4").string());
}

TEST(Lookups, BrokenDownloadsFile) {
  LookupEnv e;
  write_file(e.downloads().file(), "{ broken");
  auto parse_error = e.downloads().get_file_path("x").error().message();
  const json failed{{"error", parse_error}};

  EXPECT_EQ(ask(e, "none"), (Answers{failed, false, failed, failed, failed}));

  e.map("m", e.file("Clip.mp4"));
  e.file("Clip.mp3");
  EXPECT_EQ(ask(e, "m"),
            (Answers{e.file("Clip.mp4", false), true, e.file("Clip.mp3", false), true, failed}));
}

TEST(Lookups, HandedOutPathsBecomeReadable) {
  LookupEnv e;
  e.use_download_dir();
  // Outside the download directory: readable only once handed out.
  e.record("v", e.file("Clip.mp4"));
  e.file("Clip.mp3");
  auto scope = fs_scope(e.app());
  EXPECT_FALSE(scoped_fs::read_file(*scope, e.file("Clip.mp4", false)).ok());
  EXPECT_FALSE(scoped_fs::read_file(*scope, e.file("Clip.mp3", false)).ok());

  EXPECT_EQ(e.env.ok("get_download_path", {{"videoId", "v"}}), e.file("Clip.mp4", false));
  EXPECT_TRUE(scoped_fs::read_file(*scope, e.file("Clip.mp4", false)).ok());
  EXPECT_FALSE(scoped_fs::read_file(*scope, e.file("Clip.mp3", false)).ok());
  // has_mp3_file hands nothing out; get_mp3_path does.
  EXPECT_EQ(e.env.ok("has_mp3_file", {{"videoId", "v"}}), true);
  EXPECT_FALSE(scoped_fs::read_file(*scope, e.file("Clip.mp3", false)).ok());
  EXPECT_EQ(e.env.ok("get_mp3_path", {{"videoId", "v"}}), e.file("Clip.mp3", false));
  EXPECT_TRUE(scoped_fs::read_file(*scope, e.file("Clip.mp3", false)).ok());
  // A neighbour stays out.
  EXPECT_FALSE(scoped_fs::read_file(*scope, e.file("other.mp4")).ok());
}

}  // namespace
}  // namespace vl::media_test
