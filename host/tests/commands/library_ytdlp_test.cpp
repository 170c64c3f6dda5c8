// get_ytdlp_version and update_ytdlp against the release site on loopback.

#include <string>
#include <vector>

#include "tests/commands/library_env.h"
#include "tests/fakes/tool_release.h"

namespace vl::library_test {
namespace {

using nlohmann::json;

// Event payloads are compared as text, so this gives the compact form, such as
// `{"message":"Installing yt-dlp..."}`.
std::string msg(const std::string& text) { return json{{"message", text}}.dump(); }

std::vector<std::string> progress(const Env& env) {
  std::vector<std::string> out;
  for (const auto& e : env.host.events().events_named("ytdlp-download-progress"))
    out.push_back(e.payload);
  return out;
}

// The messages of one complete install, in order. The second names the full asset address, which
// depends on the site of this `env`.
std::vector<std::string> download_messages(const Env& env) {
  return {msg("Downloading yt-dlp..."),
          msg("Downloading yt-dlp from " + env.site.url(fakes::kYtDlpAssetPath) + "..."),
          msg("Installing yt-dlp..."), msg("yt-dlp ready!")};
}

// Serves the fake's script as the release asset and takes the installed copy away; the
// fake's configuration stays in the data folder, so the downloaded copy answers like it.
fakes::FakeYtDlp serve_fake_as_asset(Env& env) {
  auto fake = fakes::FakeYtDlp::install(env.host.data_dir());
  fake.set_version("2024.03.10");
  // The script must be read before the next line deletes it. With the file gone, the manager finds
  // no copy and has to download one.
  fakes::serve_ytdlp_asset(env.site, read_file(fake.path()));
  fs::remove(fake.path());
  return fake;
}

TEST(LibraryYtDlp, VersionInstallsWhenMissing) {
  Env env(false);
  serve_fake_as_asset(env);
  EXPECT_EQ(env.ok("get_ytdlp_version"), "2024.03.10");
  EXPECT_EQ(progress(env), download_messages(env));
  // An install also counts as a version check, so it leaves the marker behind.
  EXPECT_TRUE(fs::exists(env.ytdlp->marker_path()));
}

TEST(LibraryYtDlp, VersionWithAFreshMarkerAsksNothing) {
  Env env;
  EXPECT_EQ(env.ok("get_ytdlp_version"), "2024.03.10");
  // The marker written by Env is what keeps the site unasked; the installed copy alone would not
  // show that its check is recent.
  EXPECT_TRUE(env.site.requests().empty());
  EXPECT_TRUE(progress(env).empty());
}

TEST(LibraryYtDlp, VersionIsNullWhenTheInstalledCopyCannotTellIt) {
  Env env(false);
  auto fake = serve_fake_as_asset(env);
  // Overrides the version set by the helper. The download itself still works, so this separates a
  // copy that cannot answer from a failed install.
  fake.on_version({.err = "broken", .exit_code = 1});
  EXPECT_EQ(env.host.call("get_ytdlp_version").body, "null");
  // One request means that a failing version query does not set off a second download.
  EXPECT_EQ(env.site.requests_to(fakes::kYtDlpAssetPath).size(), 1u);
}

TEST(LibraryYtDlp, UpdateReplacesThePresentCopy) {
  Env env;
  // The asset is the same script as the installed copy, so the file's content cannot show the
  // replacement. The progress messages and the marker have to.
  fakes::serve_ytdlp_asset(env.site, read_file(env.fake->path()));
  // A known old value, so that the check for anything but "0" below proves the update wrote the
  // marker.
  write_file(env.ytdlp->marker_path(), "0");
  EXPECT_EQ(env.ok("update_ytdlp"), nullptr);
  std::vector<std::string> expected = {msg("Removing old yt-dlp version...")};
  for (auto& m : download_messages(env)) expected.push_back(m);
  EXPECT_EQ(progress(env), expected);
  EXPECT_NE(read_file(env.ytdlp->marker_path()), "0");
  EXPECT_TRUE(env.ytdlp->checked_recently());
  EXPECT_EQ(env.ok("get_ytdlp_version"), "2024.03.10");
}

TEST(LibraryYtDlp, FailedUpdateKeepsTheWorkingCopy) {
  Env env;
  std::string working = read_file(env.ytdlp->ytdlp_path());
  // The asset is missing on the site.
  EXPECT_EQ(env.err("update_ytdlp"), "Failed to download yt-dlp: 404 Not Found");
  // A successful update announces the removal before the download, yet after a failed one the same
  // bytes must be in place. Deleting the old copy for good before the new one has arrived would
  // break this.
  EXPECT_EQ(read_file(env.ytdlp->ytdlp_path()), working);
  EXPECT_EQ(env.ok("get_ytdlp_version"), "2024.03.10");
}

TEST(LibraryYtDlp, UpdateWithoutACopyInstallsOne) {
  Env env(false);
  EXPECT_EQ(env.err("update_ytdlp"), "Failed to download yt-dlp: 404 Not Found");
  // The failed download must leave no partial file, which would pass for an installed copy.
  EXPECT_FALSE(fs::exists(env.ytdlp->ytdlp_path()));

  serve_fake_as_asset(env);
  // Drops anything the failed attempt reported, so only the second attempt is compared.
  env.host.events().clear();
  // Without a copy there is nothing to remove.
  EXPECT_EQ(env.ok("update_ytdlp"), nullptr);
  EXPECT_EQ(progress(env), download_messages(env));
  EXPECT_EQ(env.ok("get_ytdlp_version"), "2024.03.10");
}

}  // namespace
}  // namespace vl::library_test
