/*
 * Drives the FFmpeg installer against a local HTTP server that serves archives built on the spot
 * with tar. A successful run fetches the archive, then its checksums, extracts the executable into
 * the data folder and clears the temporary folder, announcing its progress through the application
 * handle. Failing runs are stopped at different stages and must leave neither an executable nor
 * temporary files. The recursive search that finds the executable among extracted files is also
 * tested by itself.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/files.h"
#include "platform/process.h"
#include "src/tools/ffmpeg.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/silent_server.h"
#include "tests/fakes/tool_release.h"
#include "tests/tools/util.h"

namespace vl {
namespace {

namespace fs = std::filesystem;
using fakes::HttpServer;
using fakes::Reply;
using testing::msg;
using testing::read_file;
using testing::write_file;
using Strings = std::vector<std::string>;

constexpr const char* kEvent = "ffmpeg-progress";
// A shell script stands in for the executable, so the installed file can really be run and its
// output compared.
const std::string kBinary = "#!/bin/sh\necho fake ffmpeg\n";

class FFmpeg : public ::testing::Test {
 protected:
  // The initialisers rely on the declaration order below: dir comes first because data and tmp are
  // paths inside it, and app needs data.
  FFmpeg() : data(dir.path() / "data"), tmp(dir.path() / "tmp"), app(data) {
    fs::create_directories(data);
    fs::create_directories(tmp);
    // Sends the installer's downloads to the local server instead of the public site.
    hosts.code_web = server.origin();
  }

  // Builds a new manager from the current value of hosts, so a test that changes hosts must do so
  // before calling this.
  FFmpegManager manager(bool with_app = true) {
    FFmpegManager::Options o;
    if (with_app) o.app = app.app;
    o.ffmpeg_path = data / "ffmpeg";
    o.hosts = hosts;
    o.temp_dir = tmp;
    return FFmpegManager(o);
  }

  // A .tar.xz made with tar from the files under a fresh folder: {relative path, content}.
  std::string make_archive(const std::vector<std::pair<std::string, std::string>>& files) {
    // The counter gives each archive its own source folder, src1 with a1.tar.xz and so on, so
    // files from an earlier archive cannot slip into a later one.
    auto src = dir.path() / ("src" + std::to_string(++archives));
    for (const auto& [rel, content] : files) {
      fs::create_directories((src / rel).parent_path());
      write_file(src / rel, content);
      ::chmod((src / rel).c_str(), 0755);
    }
    auto out = dir.path() / ("a" + std::to_string(archives) + ".tar.xz");
    // Packing "." from inside the source folder keeps the test's own temporary path out of the
    // archive.
    auto r = platform::run_wait("tar", {"-cJf", out.string(), "-C", src.string(), "."});
    EXPECT_TRUE(r && r->success());
    return read_file(out);
  }

  Strings events() const { return app.messages(kEvent); }
  // The messages of a complete install, in order. A failed one must have sent a leading part of
  // this list.
  Strings all_events() const {
    return {msg("Downloading FFmpeg..."),
            msg("Downloading FFmpeg from " + server.origin() + fakes::kFFmpegArchivePath + "..."),
            msg("Extracting FFmpeg..."), msg("FFmpeg ready!")};
  }
  bool temp_is_empty() const { return fs::is_empty(tmp); }

  testing::TempFolder dir;
  fs::path data, tmp;
  testing::RecordingApp app;
  HttpServer server;
  ServiceHosts hosts;
  int archives = 0;
};

TEST_F(FFmpeg, PresentExecutableIsUsedAsItIs) {
  write_file(data / "ffmpeg", "");  // even empty
  ASSERT_TRUE(manager().ensure_ffmpeg());
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(FFmpeg, InstallsFromAVerifiedArchive) {
  fakes::serve_ffmpeg_archive(
      server, make_archive({{"ffmpeg-master-latest-linux64-gpl/bin/ffmpeg", kBinary},
                            {"ffmpeg-master-latest-linux64-gpl/bin/ffprobe", "probe"},
                            {"ffmpeg-master-latest-linux64-gpl/LICENSE.txt", "gpl"}}));
  // Each step is announced once it is done: the archive is saved before "Extracting", and the
  // executable is in place and the temporary files gone before "ready".
  Strings seen;
  // Runs while the install is still in progress, so each message is recorded together with what is
  // on disk at that moment.
  app.sink->on_emit = [&](const std::string&, const std::string& payload) {
    seen.push_back(payload + (fs::exists(data / "ffmpeg") ? " exe" : "") +
                   (temp_is_empty() ? "" : " temp"));
  };
  ASSERT_TRUE(manager().ensure_ffmpeg());
  // The callback holds a reference to the local list, so it is removed before that list goes out
  // of scope.
  app.sink->on_emit = nullptr;
  EXPECT_EQ(events(), all_events());
  EXPECT_EQ(seen, (Strings{all_events()[0], all_events()[1], all_events()[2] + " temp",
                           all_events()[3] + " exe"}));
  Strings paths;
  for (const auto& r : server.requests()) paths.push_back(r.target);
  // The archive is requested before its checksums, and nothing else is fetched.
  EXPECT_EQ(paths, (Strings{fakes::kFFmpegArchivePath, fakes::kFFmpegSumsPath}));
  EXPECT_EQ(server.requests()[0].headers.size(), 1u);  // Host alone
  EXPECT_EQ(read_file(data / "ffmpeg"), kBinary);
  struct stat st {};
  ASSERT_EQ(::stat((data / "ffmpeg").c_str(), &st), 0);
  // The mask keeps the permission bits alone, dropping the file type that stat also reports.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(temp_is_empty());

  auto run = platform::run_capture(data / "ffmpeg", {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "fake ffmpeg\n");

  app.sink->clear();
  ASSERT_TRUE(manager().ensure_ffmpeg());  // present now: nothing more
  EXPECT_TRUE(events().empty());
  // The server's record was not cleared, so a total still at 2 means that the second call sent no
  // request.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(FFmpeg, FailuresInstallNothingAndLeaveNoTemporaryFiles) {
  auto good = make_archive({{"x/bin/ffmpeg", kBinary}});
  // The events field says how many leading messages are expected: 2 when the run stops before
  // extraction, 3 when it fails during or after it.
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string error;
    size_t events;
  };
  // The cases share one server and run in order. Each sets up the routes it needs just before its
  // install, so a route removed by one case is put back by a later one that serves an archive.
  const Case cases[] = {
      {"not found", [&] { server.unroute(fakes::kFFmpegArchivePath); },
       "Failed to download FFmpeg: 404 Not Found", 2},
      {"mismatch", [&] { fakes::serve_ffmpeg_archive(server, good, platform::sha256_hex("x")); },
       "FFmpeg download failed verification: checksum mismatch", 2},
      {"no checksum file",
       [&] {
         // Serving the archive also adds its checksum file, so that route has to be removed
         // afterwards.
         fakes::serve_ffmpeg_archive(server, good);
         server.unroute(fakes::kFFmpegSumsPath);
       },
       "Failed to download FFmpeg checksums: 404 Not Found", 2},
      {"no ffmpeg inside",
       [&] {
         fakes::serve_ffmpeg_archive(server,
                                     make_archive({{"x/bin/ffprobe", "p"}, {"x/FFMPEG", "p"}}));
       },
       "FFmpeg binary not found in extracted archive", 3},
      {"not an archive", [&] { fakes::serve_ffmpeg_archive(server, "not a tar file"); },
       "Failed to extract FFmpeg archive: tar ended with exit code 2", 3},
  };
  for (const auto& c : cases) {
    // The recorder is shared by the cases, so without this the messages of the previous one would
    // be counted again.
    app.sink->clear();
    c.serve();
    auto r = manager().ensure_ffmpeg();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
    auto all = all_events();
    // With events at 2, for example, the two "Downloading" messages must be there and "Extracting
    // FFmpeg..." must not.
    EXPECT_EQ(events(), Strings(all.begin(), all.begin() + c.events)) << c.name;
    EXPECT_FALSE(fs::exists(data / "ffmpeg")) << c.name;
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
  // Without an app handle: the same install, no events.
  app.sink->clear();
  fakes::serve_ffmpeg_archive(server, good);
  // This has to follow the failing cases: it leaves an executable in the data folder, and a later
  // install would then return at once without downloading.
  ASSERT_TRUE(manager(false).ensure_ffmpeg());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(read_file(data / "ffmpeg"), kBinary);
}

TEST(FindFileRecursive, TakesRegularFilesOnlyAndFollowsNoLink) {
  testing::TempFolder dir;
  auto root = dir.path();
  auto nf = "FFmpeg binary not found in extracted archive";
  // A root that does not exist gives the ordinary not-found error, as does a root that is itself a
  // file.
  EXPECT_EQ(find_file_recursive(root / "missing", "ffmpeg").error().message(), nf);
  write_file(root / "plain", "x");
  EXPECT_EQ(find_file_recursive(root / "plain", "ffmpeg").error().message(), nf);

  fs::create_directories(root / "t" / "ffmpeg");  // a folder of that name is searched, not taken
  write_file(root / "t" / "FFMPEG", "upper case does not match");
  EXPECT_EQ(find_file_recursive(root / "t", "ffmpeg").error().message(), nf);

  fs::create_directories(root / "elsewhere" / "bin");
  write_file(root / "elsewhere" / "bin" / "ffmpeg", "outside");
  // A real file named ffmpeg lies behind this link, so a search that entered linked folders would
  // find it and fail the check below.
  fs::create_directory_symlink(root / "elsewhere", root / "t" / "linked-dir");
  fs::create_symlink(root / "elsewhere" / "bin" / "ffmpeg", root / "t" / "bin-link");
  fs::create_directories(root / "t" / "sub");
  // This link has the right name and points to a regular file, but the entry itself is a link and
  // must be passed over.
  fs::create_symlink(root / "elsewhere" / "bin" / "ffmpeg", root / "t" / "sub" / "ffmpeg");
  EXPECT_EQ(find_file_recursive(root / "t", "ffmpeg").error().message(), nf);

  // The first regular file of that name in the tree. It sits in the folder also called ffmpeg,
  // which shows that the folder was searched.
  write_file(root / "t" / "ffmpeg" / "ffmpeg", "nested");
  auto found = find_file_recursive(root / "t", "ffmpeg");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, root / "t" / "ffmpeg" / "ffmpeg");
}

TEST_F(FFmpeg, ASiteThatNeverAnswersEndsTheInstall) {
  fakes::SilentServer silent;
  hosts.code_web = silent.origin();
  // Short limits let the install give up within seconds; they are set before manager() copies
  // hosts.
  hosts.download_limits.connect = std::chrono::seconds(2);
  hosts.download_limits.low_speed_time = std::chrono::seconds(1);
  auto r = manager().ensure_ffmpeg();
  ASSERT_FALSE(r);
  // Only the start is compared, since the text after the address gives the cause of the failure.
  EXPECT_TRUE(r.error().message().starts_with("error sending request for url (" +
                                              silent.url(fakes::kFFmpegArchivePath) + "): "))
      << r.error().message();
  EXPECT_FALSE(fs::exists(data / "ffmpeg"));
  EXPECT_FALSE(silent.gave_up());
}

}  // namespace
}  // namespace vl
