/*
 * Drives YtDlpManager with the executable, the sites and the clock replaced. FakeYtDlp answers as
 * configured and logs its calls, HttpServer plays both code hosts, and the time stands at kNow. A
 * test prepares the executable, the marker and the routes, then calls ensure_ytdlp(),
 * force_update() or a query, and checks the traces: events sent to the app, requests made, calls
 * logged, error lines and files left behind. Routes must be in place before the call that needs
 * them. The later tests add silent or held servers and threads to check time limits and locking.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "platform/files.h"
#include "src/tools/ytdlp.h"
#include "tests/fakes/fake_ytdlp.h"
#include "tests/fakes/http_server.h"
#include "tests/fakes/silent_server.h"
#include "tests/fakes/tool_release.h"
#include "tests/tools/util.h"

namespace vl {
namespace {

using fakes::FakeRun;
using fakes::FakeYtDlp;
using fakes::HttpServer;
using fakes::Reply;
using testing::msg;
using testing::read_file;
using testing::write_file;
using Strings = std::vector<std::string>;

// The fixed present. Markers are written relative to it: kNow - 10 is fresh, kNow - 86400 is just
// old enough for a new check.
constexpr std::int64_t kNow = 1800000000;
constexpr const char* kEvent = "ytdlp-download-progress";

class YtDlp : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the temporary folder must exist before the
  // path inside it, and the app handle needs that path. The server is also up before the body asks
  // for its origin.
  YtDlp() : data(dir.path() / "data"), app(data) {
    std::filesystem::create_directories(data);
    hosts.code_api = server.origin();
    hosts.code_web = server.origin();
  }

  // Managers made here share one executable path, so a test can use several and they meet in the
  // same file, marker and lock. The hosts are copied in at this point; change them before the
  // call.
  YtDlpManager manager(bool with_app = true,
                       std::chrono::milliseconds query_limit = kYtDlpQueryTimeLimit) {
    YtDlpManager::Options o;
    o.query_time_limit = query_limit;
    if (with_app) o.app = app.app;
    o.ytdlp_path = data / "yt-dlp";
    o.hosts = hosts;
    o.now = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); };
    return YtDlpManager(o);
  }

  // The fake, installed and answering "--version" with `version`.
  FakeYtDlp install_fake(const std::string& version) {
    // The fake takes its answers from a configuration file in its own folder, so they still hold
    // after an install replaces the script.
    auto fake = FakeYtDlp::install(data);
    fake.set_version(version);
    return fake;
  }
  void write_marker(std::int64_t secs) {
    write_file(data / ".ytdlp_version_check", std::to_string(secs));
  }
  // Gives nullopt for a missing marker, so that it can be told from an empty one.
  std::optional<std::string> marker() const {
    if (!std::filesystem::exists(data / ".ytdlp_version_check")) return std::nullopt;
    return read_file(data / ".ytdlp_version_check");
  }
  Strings events() const { return app.messages(kEvent); }
  // The messages of a complete install, in order. An install that fails while downloading or
  // verifying stops after the first two, which is why some tests compare with the start of this
  // list.
  static Strings download_events(const std::string& origin) {
    return {msg("Downloading yt-dlp..."),
            msg("Downloading yt-dlp from " + origin +
                "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux..."),
            msg("Installing yt-dlp..."), msg("yt-dlp ready!")};
  }
  Strings request_paths() const {
    Strings out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }

  testing::TempFolder dir;
  std::filesystem::path data;
  testing::RecordingApp app;
  HttpServer server;
  ServiceHosts hosts;
  // Collects log lines while the fixture lives, so a test can demand an exact error line or none.
  log::Capture captured;
};

TEST_F(YtDlp, GetVersionOutcomes) {
  auto m = manager();
  auto absent = m.get_version();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "yt-dlp binary not found");

  auto fake = FakeYtDlp::install(data);
  struct Case {
    FakeRun run;
    std::optional<std::string> version;
    std::string error;
  };
  // The first line alone counts, and it is trimmed. A blank first line is an error even when a
  // version follows on the second. Bad bytes in the output are replaced and do not fail the call.
  // A non-zero exit wins over usable output, and the error text is then passed on untrimmed, as
  // the two leading blanks show.
  const Case cases[] = {
      {{.out = "2024.03.10\r\nsecond line\n"}, "2024.03.10", ""},
      {{.out = " \t2024.03.10 \n"}, "2024.03.10", ""},
      {{.out = "2024.03.10"}, "2024.03.10", ""},
      {{.out = "   \n2024.03.10\n"}, std::nullopt, "empty yt-dlp version output"},
      {{.out = ""}, std::nullopt, "empty yt-dlp version output"},
      {{.out = "\xFF"
               "1\n"},
       "\xEF\xBF\xBD"
       "1",
       ""},
      {{.out = "2024.03.10\n", .err = "  broken \xFF\n", .exit_code = 2},
       std::nullopt,
       "yt-dlp --version failed:   broken \xEF\xBF\xBD\n"},
  };
  for (const auto& c : cases) {
    fake.on_version(c.run);
    auto v = m.get_version();
    if (c.version) {
      ASSERT_TRUE(v) << v.error().message();
      EXPECT_EQ(*v, *c.version);
    } else {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().message(), c.error);
    }
  }
  for (const auto& call : fake.calls()) EXPECT_EQ(call, Strings{"--version"});
}

TEST_F(YtDlp, QueriesPassExactArgumentsAndTheAddressAfterTheMarker) {
  auto m = manager();
  // Unlike get_version(), a query reports a missing executable with the system's own text for a
  // failed start.
  auto missing = m.fetch_flat_playlist("https://x/list");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");

  auto fake = FakeYtDlp::install(data);
  const std::string list = "-https://x/playlist?list=PL1";  // a leading dash stays an address
  const std::string video = "https://x/watch?v=abc";
  fake.on_url(list, {.out = "{\"entries\": []}\n"});
  fake.on_url(video, {.out = "{\"id\": \"abc\"}"});
  auto l = m.fetch_flat_playlist(list);
  ASSERT_TRUE(l) << l.error().message();
  // The output comes back byte for byte, final newline included; parsing is left to the caller.
  EXPECT_EQ(*l, "{\"entries\": []}\n");
  auto v = m.fetch_video_info(video);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "{\"id\": \"abc\"}");
  // Everything after "--" is an operand to yt-dlp, which keeps the leading dash of the list
  // address from being read as an option. The list query stops at 200 entries; the video query
  // asks for one video even if the address also names a playlist.
  EXPECT_EQ(fake.calls(),
            (std::vector<Strings>{
                {"--flat-playlist", "-J", "--playlist-end", "200", "--", list},
                {"-J", "--no-playlist", "--no-warnings", "--socket-timeout", "30", "--", video}}));

  struct Case {
    FakeRun run;
    std::string list_error, video_error;
  };
  // With nothing on the error stream the bare prefix remains. Output of a successful run must be
  // strict UTF-8, unlike the version text, where bad bytes are replaced. The index counts bytes:
  // the opening {"t":" takes 0 to 5, so the bad byte is at 6. A wrong byte is "invalid", a
  // sequence cut off by the end is "incomplete".
  const Case failures[] = {
      {{.exit_code = 1}, "Failed to fetch playlist: ", "Failed to fetch video info: "},
      {{.err = "ERROR: [generic] HTTP Error 404\n", .exit_code = 1},
       "Failed to fetch playlist: ERROR: [generic] HTTP Error 404\n",
       "Failed to fetch video info: ERROR: [generic] HTTP Error 404\n"},
      {{.out = "{\"t\":\"\xFF\"}"},
       "invalid utf-8 sequence of 1 bytes from index 6",
       "invalid utf-8 sequence of 1 bytes from index 6"},
      {{.out = "{\"t\":\"\xE2\x86"},
       "incomplete utf-8 byte sequence from index 6",
       "incomplete utf-8 byte sequence from index 6"},
  };
  for (const auto& f : failures) {
    fake.on_url(list, f.run);
    fake.on_url(video, f.run);
    auto le = m.fetch_flat_playlist(list);
    ASSERT_FALSE(le);
    EXPECT_EQ(le.error().message(), f.list_error);
    auto ve = m.fetch_video_info(video);
    ASSERT_FALSE(ve);
    EXPECT_EQ(ve.error().message(), f.video_error);
  }
}

TEST_F(YtDlp, AQueryThatNeverEndsIsStoppedAtItsLimit) {
  auto fake = FakeYtDlp::install(data);
  // This run has output configured and the next one has none, yet both must end with the same time
  // limit error.
  fake.on_url("https://x/list", {.out = "{", .sleep = 600});
  fake.on_url("https://x/video", {.sleep = 600});
  fake.on_version({.sleep = 600});
  // One limit of 500 ms covers both queries and the version call, each adding its own prefix to
  // the same message.
  auto m = manager(true, std::chrono::milliseconds(500));
  auto list = m.fetch_flat_playlist("https://x/list");
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(),
            "Failed to fetch playlist: yt-dlp gave no answer within 500 ms");
  auto video = m.fetch_video_info("https://x/video");
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().message(),
            "Failed to fetch video info: yt-dlp gave no answer within 500 ms");
  auto version = m.get_version();
  ASSERT_FALSE(version);
  EXPECT_EQ(version.error().message(),
            "yt-dlp --version failed: yt-dlp gave no answer within 500 ms");
  // The default limit is worded in seconds, where the 500 ms above stayed in milliseconds.
  EXPECT_EQ(ytdlp_time_limit_message(kYtDlpQueryTimeLimit),
            "yt-dlp gave no answer within 600 seconds");
}

TEST_F(YtDlp, EnsureInstallsWhenAbsent) {
  fakes::serve_ytdlp_asset(server, FakeYtDlp::script());
  ASSERT_TRUE(manager().ensure_ytdlp());
  EXPECT_EQ(events(), download_events(server.origin()));
  // With nothing installed there is no version to compare, so the release API is not asked. The
  // checksum list is fetched after the asset.
  EXPECT_EQ(request_paths(), (Strings{fakes::kYtDlpAssetPath, fakes::kYtDlpSumsPath}));
  EXPECT_EQ(server.requests()[0].header("User-Agent"), "vidlarn/0.3.4");
  EXPECT_EQ(server.requests()[0].headers.size(), 2u);  // Host, User-Agent
  EXPECT_EQ(marker(), std::to_string(kNow));
  EXPECT_EQ(read_file(data / "yt-dlp"), FakeYtDlp::script());
  struct stat st {};
  ASSERT_EQ(::stat((data / "yt-dlp").c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(captured.error_lines().empty());
  // Nothing but the executable and the marker is left in the folder.
  size_t entries = 0;
  // A download file left beside the executable would raise the count to three.
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(data)) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_F(YtDlp, EnsureWithFreshMarkerOnlyAsksTheVersion) {
  auto fake = install_fake("2024.03.10");
  write_marker(kNow - 10);
  ASSERT_TRUE(manager().ensure_ytdlp());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(events().empty());
  // A fresh marker saves the network request but not this one run, which shows that the executable
  // still works.
  EXPECT_EQ(fake.calls(), (std::vector<Strings>{{"--version"}}));
  // The marker is not renewed, so the window keeps running from the last real check.
  EXPECT_EQ(marker(), std::to_string(kNow - 10));
}

TEST_F(YtDlp, EnsureReinstallsAZeroByteExecutable) {
  // An empty file with execute permission exists but cannot be started, so this case shows that
  // finding the file is not enough.
  write_file(data / "yt-dlp", "");
  ::chmod((data / "yt-dlp").c_str(), 0755);
  // The fresh marker must not hold back the repair: it limits version checks, not reinstalls.
  write_marker(kNow - 10);
  fakes::serve_ytdlp_asset(server, FakeYtDlp::script());
  ASSERT_TRUE(manager().ensure_ytdlp());
  EXPECT_EQ(captured.error_lines(),
            Strings{"yt-dlp binary unreadable (Exec format error), re-downloading"});
  EXPECT_EQ(events(), download_events(server.origin()));
  EXPECT_EQ(marker(), std::to_string(kNow));
  EXPECT_EQ(read_file(data / "yt-dlp"), FakeYtDlp::script());
}

TEST_F(YtDlp, EnsureAsksAFailingVersionOnceThenReinstalls) {
  auto fake = FakeYtDlp::install(data);
  fake.on_version({.err = "boom", .exit_code = 1});
  // Fresh again, so the failing version call is the sole reason for the download.
  write_marker(kNow - 10);
  fakes::serve_ytdlp_asset(server, FakeYtDlp::script());
  ASSERT_TRUE(manager().ensure_ytdlp());
  EXPECT_EQ(captured.error_lines(),
            Strings{"yt-dlp binary unreadable (yt-dlp --version failed: boom), re-downloading"});
  // One call in all: the failure is not tried a second time, and the new executable is not asked
  // for its version after the install.
  EXPECT_EQ(fake.calls(), (std::vector<Strings>{{"--version"}}));
  EXPECT_EQ(events(), download_events(server.origin()));
  EXPECT_EQ(marker(), std::to_string(kNow));
}

TEST_F(YtDlp, EnsureSkipsTheCheckWhenTheReleaseApiRefuses) {
  install_fake("2024.03.10");
  // Exactly 86400 seconds old, the first age at which a check is due.
  write_marker(kNow - 86400);
  server.route(fakes::kYtDlpReleasePath, Reply{403, {}, "API rate limit exceeded"});
  auto m = manager();
  // A refused check is logged but does not fail the call, since a working executable is there.
  ASSERT_TRUE(m.ensure_ytdlp());
  ASSERT_TRUE(m.ensure_ytdlp());  // the marker was not written: asks again
  EXPECT_EQ(captured.error_lines(),
            Strings(2,
                    "yt-dlp version check skipped: GitHub API error: 403 Forbidden "
                    "API rate limit exceeded"));
  EXPECT_EQ(marker(), std::to_string(kNow - 86400));
  EXPECT_TRUE(events().empty());
  auto api = server.requests_to(fakes::kYtDlpReleasePath);
  ASSERT_EQ(api.size(), 2u);
  // This request carries an Accept header that the asset download does not send.
  EXPECT_EQ(api[0].header("Accept"), "application/vnd.github+json");
  EXPECT_EQ(api[0].header("User-Agent"), "vidlarn/0.3.4");
  EXPECT_EQ(api[0].headers.size(), 3u);  // Host, Accept, User-Agent
}

TEST_F(YtDlp, EnsureUpdatesAnOlderVersion) {
  install_fake("2024.03.10");
  fakes::serve_ytdlp_tag(server, "v2024.04.09");
  // The added comment line leaves the script working but makes it differ from the installed one,
  // so the file comparison below proves that it was replaced.
  std::string asset = FakeYtDlp::script() + "# 2024.04.09\n";
  fakes::serve_ytdlp_asset(server, asset);
  ASSERT_TRUE(manager().ensure_ytdlp());
  // The tag loses its "v" before it is shown, and the update message comes ahead of the usual
  // install messages.
  Strings want{msg("Updating yt-dlp (2024.03.10 \xE2\x86\x92 2024.04.09)...")};
  for (auto& e : download_events(server.origin())) want.push_back(e);
  EXPECT_EQ(events(), want);
  EXPECT_EQ(read_file(data / "yt-dlp"), asset);
  EXPECT_EQ(marker(), std::to_string(kNow));
  EXPECT_TRUE(captured.error_lines().empty());
}

TEST_F(YtDlp, EnsureWithTheLatestVersionOnlyWritesTheMarker) {
  // No marker exists yet, so the first call has to ask the site. The tag "v2024.03.10" equals the
  // installed version once its prefix is gone.
  install_fake("2024.03.10");
  fakes::serve_ytdlp_tag(server, "v2024.03.10");
  // A manager without an app handle behaves the same and sends nothing.
  ASSERT_TRUE(manager(false).ensure_ytdlp());
  ASSERT_TRUE(manager().ensure_ytdlp());
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(marker(), std::to_string(kNow));
  EXPECT_EQ(request_paths(), Strings{fakes::kYtDlpReleasePath});  // the second found it fresh
}

TEST_F(YtDlp, ReleaseDocumentIsReadStrictly) {
  struct Case {
    std::string body;
    std::optional<std::string> tag;
    std::string error;
  };
  // The tag is returned with its "v"; stripping happens elsewhere. A tag_name inside assets is
  // neither taken as the field nor counted as a duplicate, while a second one at the top level is
  // refused. White space may follow the document, other text may not. The case "[]" has no
  // expected text, so any error will do.
  const Case cases[] = {
      {R"({"name":"x","tag_name":"v1.2","assets":[{"tag_name":1}]})", "v1.2", ""},
      {"{\"tag_name\":\"2024.04.09\"}\n  ", "2024.04.09", ""},
      {R"({"name":"x"})", std::nullopt, "error decoding response body: missing field `tag_name`"},
      {R"({"tag_name":"a","tag_name":"b"})", std::nullopt,
       "error decoding response body: duplicate field `tag_name`"},
      {R"({"tag_name":5})", std::nullopt,
       "error decoding response body: invalid type: integer `5`, expected a string"},
      {R"({"tag_name":"v1"} x)", std::nullopt, "error decoding response body: trailing characters"},
      {"[]", std::nullopt, ""},
      {"5", std::nullopt,
       "error decoding response body: invalid type: integer `5`, expected struct "
       "GitHubLatestRelease"},
      // Hostile nesting in a field nobody reads is refused, not walked.
      {R"({"tag_name":"v1","assets":)" + std::string(200000, '[') + std::string(200000, ']') + "}",
       std::nullopt, "error decoding response body: recursion limit exceeded"},
  };
  auto m = manager();
  for (const auto& c : cases) {
    server.route(fakes::kYtDlpReleasePath, Reply{200, {}, c.body});
    auto r = m.fetch_latest_version();
    if (c.tag) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(*r, *c.tag);
    } else {
      // The nested case is over 400000 characters long, so a failure message shows just the start
      // of the body.
      ASSERT_FALSE(r) << c.body.substr(0, 80);
      if (!c.error.empty()) {
        EXPECT_EQ(r.error().message(), c.error);
      }
    }
  }
}

TEST_F(YtDlp, ChecksumMismatchInstallsNothingAndKeepsTheOldExecutable) {
  // The checksum served belongs to other contents, so the download itself succeeds and the
  // verification fails.
  fakes::serve_ytdlp_asset(server, "#!/bin/sh\necho evil\n", platform::sha256_hex("other"));
  auto absent = manager().ensure_ytdlp();
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(), "yt-dlp download failed verification: checksum mismatch");
  EXPECT_FALSE(std::filesystem::exists(data / "yt-dlp"));
  EXPECT_FALSE(marker());
  auto all = download_events(server.origin());
  // "Installing yt-dlp..." is not among the events: verification comes before the install step.
  EXPECT_EQ(events(), Strings(all.begin(), all.begin() + 2));

  // Second round: an older executable is present and a newer tag is offered, while the asset route
  // still has the wrong checksum.
  install_fake("2024.03.10");
  std::string old = read_file(data / "yt-dlp");
  fakes::serve_ytdlp_tag(server, "v2025.01.01");
  auto update = manager().ensure_ytdlp();
  ASSERT_FALSE(update);
  EXPECT_EQ(read_file(data / "yt-dlp"), old);
  // Without a marker the next call checks again, so a failed update is not put off for a day.
  EXPECT_FALSE(marker());

  server.unroute(fakes::kYtDlpSumsPath);  // no checksum file at all: also refused
  auto unsigned_asset = manager().ensure_ytdlp();
  ASSERT_FALSE(unsigned_asset);
  EXPECT_EQ(unsigned_asset.error().message(), "Failed to download yt-dlp checksums: 404 Not Found");
  EXPECT_EQ(read_file(data / "yt-dlp"), old);
}

TEST_F(YtDlp, ConcurrentEnsureCallsMakeOneDownload) {
  std::string asset = FakeYtDlp::script();
  // The 300 ms delay keeps the first download running while the second thread arrives; without a
  // shared lock both would send a request.
  server.route(fakes::kYtDlpAssetPath, Reply{200, {}, asset, std::chrono::milliseconds(300)});
  server.route(fakes::kYtDlpSumsPath,
               Reply{200, {}, platform::sha256_hex(asset) + "  yt-dlp_linux\n"});
  // The configuration alone goes into `data`: the executable there is what gets installed.
  FakeYtDlp::install(dir.path() / "config-only").set_version("2024.03.10");
  // The caller that waited asks the new executable for its version. If that got no proper answer
  // it would count as unreadable and be downloaded again, which would break the count of one.
  std::filesystem::copy_file(dir.path() / "config-only" / "fake_ytdlp.json",
                             data / "fake_ytdlp.json");
  auto m1 = manager();
  auto m2 = manager();  // a second manager of the same executable shares the lock
  Result<void> r1, r2;
  std::string seen_by_second;
  std::thread a([&] { r1 = m1.ensure_ytdlp(); });
  std::thread b([&] {
    r2 = m2.ensure_ytdlp();
    // Read as soon as the second call returns: by then the complete file must be in place,
    // whichever thread installed it.
    seen_by_second = read_file(data / "yt-dlp");
  });
  a.join();
  b.join();
  EXPECT_TRUE(r1);
  EXPECT_TRUE(r2);
  EXPECT_EQ(seen_by_second, asset);
  EXPECT_EQ(server.requests_to(fakes::kYtDlpAssetPath).size(), 1u);
}

TEST_F(YtDlp, ForceUpdate) {
  fakes::serve_ytdlp_asset(server, FakeYtDlp::script());
  auto m = manager();
  // With no executable there, the "Removing old" message is left out.
  ASSERT_TRUE(m.force_update());  // nothing to remove
  EXPECT_EQ(events(), download_events(server.origin()));
  EXPECT_EQ(marker(), std::to_string(kNow));

  // Drops the events of the first update so that the next comparison sees the second one alone.
  app.sink->clear();
  ASSERT_TRUE(m.force_update());  // up to date or not, it downloads again
  Strings want{msg("Removing old yt-dlp version...")};
  for (auto& e : download_events(server.origin())) want.push_back(e);
  EXPECT_EQ(events(), want);
}

TEST_F(YtDlp, FailedForcedUpdateKeepsTheWorkingExecutable) {
  auto fake = install_fake("2024.03.10");
  const std::string working = read_file(data / "yt-dlp");
  auto m = manager();
  // The old file must outlive this failure, so it may go only once a verified replacement is at
  // hand, whatever the "Removing old" event says.
  auto missing = m.force_update();  // no asset on the site
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Failed to download yt-dlp: 404 Not Found");
  EXPECT_EQ(read_file(data / "yt-dlp"), working);

  fakes::serve_ytdlp_asset(server, "#!/bin/sh\necho evil\n", platform::sha256_hex("other"));
  auto refused = m.force_update();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "yt-dlp download failed verification: checksum mismatch");
  EXPECT_EQ(read_file(data / "yt-dlp"), working);
  EXPECT_FALSE(marker());

  // Both attempts announce the removal and the two download steps, then stop: the first on the
  // missing asset, the second on the checksum. That makes three events each, six in all.
  Strings want;
  for (int i = 0; i < 2; ++i) {
    want.push_back(msg("Removing old yt-dlp version..."));
    auto all = download_events(server.origin());
    want.insert(want.end(), all.begin(), all.begin() + 2);
  }
  EXPECT_EQ(events(), want);
  // The kept executable must still run, not just have the same bytes.
  auto version = m.get_version();
  ASSERT_TRUE(version) << version.error().message();
  EXPECT_EQ(*version, "2024.03.10");
}

// Limits short enough that a silent site costs a test about a second.
ServiceHosts short_limits(ServiceHosts hosts) {
  http::Limits l;
  l.connect = std::chrono::seconds(2);
  l.low_speed_time = std::chrono::seconds(1);
  hosts.download_limits = l;
  // Set after the download limits were copied, so they keep the default total and rely on the
  // low-speed time. A large download may take long as long as data flows; a small document must be
  // done within a second.
  l.total = std::chrono::seconds(1);
  hosts.document_limits = l;
  return hosts;
}

TEST_F(YtDlp, ASiteThatNeverAnswersEndsTheCheckAndTheDownload) {
  fakes::SilentServer silent;
  hosts.code_api = silent.origin();
  hosts.code_web = silent.origin();
  // Must come before manager(), which copies the hosts with their limits.
  hosts = short_limits(hosts);
  install_fake("2024.03.10");
  write_marker(kNow - 86400);
  ASSERT_TRUE(manager().ensure_ytdlp());  // the check is skipped; the working copy is used
  ASSERT_EQ(captured.error_lines().size(), 1u);
  EXPECT_EQ(captured.error_lines()[0].rfind("yt-dlp version check skipped: error sending request "
                                            "for url (" +
                                                silent.url(fakes::kYtDlpReleasePath) + "): ",
                                            0),
            0u)
      << captured.error_lines()[0];

  // Without an executable there is nothing to fall back on, so the same silence that was just
  // logged above is now returned as an error.
  std::filesystem::remove(data / "yt-dlp");
  auto install = manager().ensure_ytdlp();
  ASSERT_FALSE(install);
  EXPECT_EQ(install.error().message().rfind(
                "error sending request for url (" + silent.url(fakes::kYtDlpAssetPath) + "): ", 0),
            0u)
      << install.error().message();
  EXPECT_FALSE(silent.gave_up());
}

// The release route answers only when the test lets it (or after 10 s, which the test reports).
class HeldRelease {
 public:
  // The handler keeps a pointer to this object, so the object must stay alive for as long as the
  // route can be called.
  explicit HeldRelease(HttpServer& server) {
    server.route(fakes::kYtDlpReleasePath, [this](const fakes::LoggedRequest&) {
      std::unique_lock lock(mu_);
      // Counted before the wait and under the mutex, so wait_arrived() can see the request while
      // it is being held.
      ++arrived_;
      cv_.notify_all();
      // Waiting gives up the mutex, which lets the test call the other methods meanwhile. The
      // condition is tested first, so a release() that came earlier is not missed.
      if (!cv_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; }))
        timed_out_ = true;
      return Reply{200, {}, R"({"tag_name":"v2024.03.10"})"};
    });
  }
  bool wait_arrived() {
    std::unique_lock lock(mu_);
    // Returns at once if a request has already arrived, and false if none comes within 10 seconds.
    return cv_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_ > 0; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  bool timed_out() {
    std::lock_guard lock(mu_);
    return timed_out_;
  }
  int arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  bool released_ = false, timed_out_ = false;
};

TEST_F(YtDlp, AReleaseCheckUnderWayHoldsUpNeitherOtherCallersNorAnInstall) {
  install_fake("2024.03.10");
  // A check is due, so the first thread is certain to reach the held route.
  write_marker(kNow - 86400);
  HeldRelease release(server);
  auto checking = manager();
  Result<void> first;
  std::thread a([&] { first = checking.ensure_ytdlp(); });
  // From here on the first thread is inside its release check; starting the other calls earlier
  // would not prove that they pass it.
  ASSERT_TRUE(release.wait_arrived());

  // A second caller goes on with the working executable instead of waiting for the answer.
  auto other = manager();
  EXPECT_TRUE(other.ensure_ytdlp());
  // Still one request: the second caller neither waited for the check under way nor began its own.
  EXPECT_EQ(release.arrived(), 1);
  // A forced update is not kept waiting by the check either.
  fakes::serve_ytdlp_asset(server, FakeYtDlp::script());
  EXPECT_TRUE(other.force_update());
  // Had one of the two calls above waited for the check, the handler would have run out its 10
  // seconds and set this flag.
  bool held_up = release.timed_out();
  // Must come before the join, which would otherwise last until the handler gives up.
  release.release();
  a.join();
  EXPECT_FALSE(held_up);
  EXPECT_TRUE(first);
  // The one download is the forced update: the held answer names 2024.03.10, which is no newer, so
  // the first thread installs nothing.
  EXPECT_EQ(server.requests_to(fakes::kYtDlpAssetPath).size(), 1u);
  EXPECT_EQ(marker(), std::to_string(kNow));
}

}  // namespace
}  // namespace vl
