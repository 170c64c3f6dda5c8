/*
 * Runs the application's yt-dlp for queries and keeps that executable installed and up to date.
 * Queries start the child process under a time limit and hand back its text, with each failure
 * turned into an Error. ensure_ytdlp is the entry before use: it tests the executable, installs it
 * when it is absent or does not run, and otherwise compares its version with the latest release
 * unless the marker file dates a recent check. Downloads pass through download_locked, which
 * checks the SHA-256 before replacing the file. Managers of one path share two process-wide locks,
 * one for installs and one for release checks.
 */
#include "src/tools/ytdlp.h"

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "base/http.h"
#include "base/json/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "platform/process.h"
#include "src/tools/tool_support.h"
#include "src/tools/ytdlp_args.h"

namespace vl {
namespace {

// Standard output must be valid UTF-8 and is refused otherwise, with an error that carries no
// prefix; standard error only feeds a message, so its bad bytes are replaced instead. The output
// is not parsed here.
Result<std::string> run_query(const std::filesystem::path& exe, std::vector<std::string> args,
                              std::chrono::milliseconds time_limit,
                              const std::string& failure_prefix) {
  platform::SpawnOptions options;
  options.time_limit = time_limit;
  VL_TRY_ASSIGN(auto run, platform::run_capture(exe, args, options));
  // Tested before the exit status, so that a run stopped by the limit is reported as such and not
  // as an ordinary failure with whatever it had written to standard error.
  if (run.timed_out) return Error(failure_prefix + ytdlp_time_limit_message(time_limit));
  if (!run.status.success()) return Error(failure_prefix + utf8::to_valid_lossy(run.err));
  if (auto why = utf8::first_error(run.out)) return Error(*why);
  return std::move(run.out);
}

// The release document: only "tag_name" is read; it must be there once, as a text, and
// nothing but white space may follow the object.
struct GitHubLatestRelease {
  std::string tag_name;
  static constexpr auto json_fields() {
    return json::record<GitHubLatestRelease>(
        "GitHubLatestRelease", json::field("tag_name", &GitHubLatestRelease::tag_name));
  }
};

Result<std::string> parse_release(const std::string& body) {
  json::Reader reader(body);
  auto release = json::read<GitHubLatestRelease>(reader);
  // expect_end() runs only after a successful read, so after a failed read the message below is
  // still the one that read left.
  if (release && reader.expect_end()) return std::move(release->tag_name);
  // The reader's own words, without its position.
  return Error("error decoding response body: " + reader.message());
}

}  // namespace

std::string ytdlp_time_limit_message(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  // 600000 ms reads "600 seconds", while 1500 ms stays "1500 ms", so no fraction is ever rounded
  // away.
  return "yt-dlp gave no answer within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms");
}

std::string strip_version_prefix(std::string_view text) {
  std::string_view t = utf8::trim(text);
  if (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  return std::string(t);
}

// "v2025.10.22-beta" gives {2025, 10, 22}. A dropped part leaves no gap: "1.x.2" gives {1, 2}, so
// the numbers after it move one place to the left.
std::vector<std::uint32_t> parse_version(std::string_view text) {
  std::string s = strip_version_prefix(text);
  std::vector<std::uint32_t> out;
  size_t start = 0;
  // Runs one step past the last character, so that the final part, which no separator follows, is
  // taken too.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.' || s[i] == '-') {
      if (auto v =
              parse_digits<std::uint32_t>(std::string_view(s).substr(start, i - start), UINT32_MAX))
        out.push_back(*v);
      start = i + 1;
    }
  }
  return out;
}

bool is_version_older(std::string_view current, std::string_view latest) {
  auto a = parse_version(current);
  auto b = parse_version(latest);
  if (!a.empty() && !b.empty()) {
    // A vector that is a prefix of another compares as less, so without padding "2025.10" would
    // count as older than "2025.10.0". Padded, those two are equal, while "2025.10.22" is still
    // older than "2025.10.22.1".
    size_t n = std::max(a.size(), b.size());
    a.resize(n, 0);
    b.resize(n, 0);
    return a < b;
  }
  return current < latest;  // byte order, shorter first when one is a prefix
}

Result<std::shared_ptr<YtDlpManager>> YtDlpManager::create(const AppHandle& app) {
  return create(app, service_hosts());
}

Result<std::shared_ptr<YtDlpManager>> YtDlpManager::create(const AppHandle& app,
                                                           ServiceHosts hosts) {
  // The member pointer tells the shared template which option receives the executable's path.
  return create_in_data_folder<YtDlpManager>(app, std::move(hosts), kYtDlpFileName,
                                             &Options::ytdlp_path);
}

YtDlpManager::YtDlpManager(Options options)
    : app_(std::move(options.app)),
      ytdlp_path_(std::move(options.ytdlp_path)),
      hosts_(std::move(options.hosts)),
      clock_(std::move(options.now)),
      query_time_limit_(options.query_time_limit) {}

// Any stat failure gives no stamp, so a file that cannot be examined is treated like an absent
// one. The change time is compared along with the inode because a file system may give a freed
// inode number to the new file.
std::optional<YtDlpManager::FileStamp> YtDlpManager::stamp(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::filesystem::path YtDlpManager::marker_path() const {
  return ytdlp_path_.parent_path() / kYtDlpMarkerName;
}

std::chrono::system_clock::time_point YtDlpManager::now() const {
  return clock_ ? clock_() : std::chrono::system_clock::now();
}

void YtDlpManager::emit(const std::string& message) const {
  if (app_) app_->emit(kYtDlpProgressEvent, tool_progress_payload(message));
}

std::string YtDlpManager::release_api_url() const {
  return hosts_.code_api + "/repos/yt-dlp/yt-dlp/releases/latest";
}
// Names no version, so download_locked can install without asking the release API first.
std::string YtDlpManager::asset_url() const {
  return hosts_.code_web + "/yt-dlp/yt-dlp/releases/latest/download/" +
         std::string(kYtDlpAssetName);
}
std::string YtDlpManager::checksums_url() const {
  return hosts_.code_web + "/yt-dlp/yt-dlp/releases/latest/download/" +
         std::string(kYtDlpChecksumsName);
}

// An error while looking for the file also counts as "not found". Besides reporting the version,
// this is the test of whether the executable works at all: ensure_ytdlp and
// install_unless_replaced rely on it.
Result<std::string> YtDlpManager::get_version() const {
  std::error_code ec;
  if (!std::filesystem::exists(ytdlp_path_, ec)) return Error("yt-dlp binary not found");
  platform::SpawnOptions options;
  options.time_limit = query_time_limit_;
  VL_TRY_ASSIGN(auto run, platform::run_capture(
                              ytdlp_path_, ytdlp_args({YtDlpOptions::Kind::Version}), options));
  if (run.timed_out)
    return Error("yt-dlp --version failed: " + ytdlp_time_limit_message(query_time_limit_));
  if (!run.status.success())
    return Error("yt-dlp --version failed: " + utf8::to_valid_lossy(run.err));
  std::string out = utf8::to_valid_lossy(run.out);
  std::string_view first(out);
  // Only the first line counts: "2025.10.22\r\nnote" gives "2025.10.22", and a blank first line is
  // an error even when text follows.
  if (auto nl = first.find('\n'); nl != std::string_view::npos) {
    first = first.substr(0, nl);
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  }
  first = utf8::trim(first);
  if (first.empty()) return Error("empty yt-dlp version output");
  return std::string(first);
}

Result<std::string> YtDlpManager::fetch_flat_playlist(const std::string& url) const {
  return run_query(ytdlp_path_, ytdlp_args({YtDlpOptions::Kind::FlatPlaylist, url}),
                   query_time_limit_, "Failed to fetch playlist: ");
}

Result<std::string> YtDlpManager::fetch_video_info(const std::string& url) const {
  return run_query(ytdlp_path_, ytdlp_args({YtDlpOptions::Kind::VideoInfo, url}), query_time_limit_,
                   "Failed to fetch video info: ");
}

Result<void> YtDlpManager::record_version_check() const {
  auto t = now();
  std::int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A clock set before 1970 would give a negative count, which checked_recently could not read
  // back as an unsigned number.
  if (t < std::chrono::system_clock::time_point{}) secs = 0;
  std::error_code ec;
  std::filesystem::create_directories(ytdlp_path_.parent_path(), ec);
  if (ec) return Error(ec.message());
  return platform::install_file(marker_path(), std::to_string(secs), 0644);
}

// A missing, unreadable or malformed marker means "not recently", so damage to it costs one more
// release check and never an error.
bool YtDlpManager::checked_recently() const {
  std::ifstream in(marker_path(), std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  std::string text = ss.str();
  if (!utf8::is_valid(text)) return false;
  auto stored = parse_digits<std::uint64_t>(utf8::trim(text), UINT64_MAX);
  if (!stored) return false;
  auto t = now();
  if (t < std::chrono::system_clock::time_point{}) return true;
  auto secs = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  // A marker dated in the future gives age 0 instead of wrapping round to a huge unsigned value.
  // With 1000 stored, the check is recent at 87399 (age 86399) and no longer at 87400 (age 86400).
  std::uint64_t age = secs > *stored ? secs - *stored : 0;
  return age < static_cast<std::uint64_t>(kVersionCheckInterval);
}

Result<std::string> YtDlpManager::fetch_latest_version() const {
  VL_TRY_ASSIGN(auto resp, http::get(release_api_url(),
                                     {{"Accept", "application/vnd.github+json"},
                                      {"User-Agent", std::string(kUserAgent)}},
                                     10, hosts_.document_limits));
  if (!resp.is_success())
    return Error("GitHub API error: " + resp.status_line() + " " + resp.text());
  return parse_release(resp.body);
}

// Leaves the marker alone, unlike force_update, so a later ensure_ytdlp may still ask for the
// latest release.
Result<void> YtDlpManager::download_ytdlp() const {
  std::lock_guard lock(tool_install_lock(ytdlp_path_));
  return download_locked();
}

// The caller must hold the install lock; taking it again here would deadlock, since std::mutex is
// not recursive. The download stays in memory until its checksum matches, so each earlier return
// leaves the installed file untouched.
Result<void> YtDlpManager::download_locked() const {
  emit("Downloading yt-dlp...");
  std::string url = asset_url();
  emit("Downloading yt-dlp from " + url + "...");
  http::Headers headers{{"User-Agent", std::string(kUserAgent)}};
  VL_TRY_ASSIGN(auto resp, http::get(url, headers, 10, hosts_.download_limits));
  if (!resp.is_success()) return Error("Failed to download yt-dlp: " + resp.status_line());

  // Verify against the checksum file of the same release before anything is written.
  VL_TRY_ASSIGN(auto sums, http::get(checksums_url(), headers, 10, hosts_.document_limits));
  if (!sums.is_success())
    return Error("Failed to download yt-dlp checksums: " + sums.status_line());
  // The list is searched for the published name "yt-dlp_linux", not for the local file name
  // "yt-dlp".
  auto expected = platform::find_checksum(sums.body, kYtDlpAssetName);
  if (!expected) return Error("yt-dlp checksum not found in " + std::string(kYtDlpChecksumsName));
  if (platform::sha256_hex(resp.body) != *expected)
    return Error("yt-dlp download failed verification: checksum mismatch");

  emit("Installing yt-dlp...");
  VL_TRY(platform::install_file(ytdlp_path_, resp.body, 0755));
  emit("yt-dlp ready!");
  return ok();
}

// A failed install or update is returned to the caller, but a failed release check is only logged,
// because the executable at hand has just been shown to work.
Result<void> YtDlpManager::ensure_ytdlp() const {
  // The common case takes no lock, so that quick callers never queue behind each other: the
  // executable is only ever replaced whole (rename), so this sees the old or the new file.
  std::optional<Result<std::string>> early;
  std::optional<FileStamp> early_file;
  // Stamped before the version run, so that a replacement during that run shows up as a different
  // stamp afterwards.
  std::optional<FileStamp> seen = stamp(ytdlp_path_);
  if (seen && checked_recently()) {
    early_file = seen;
    early = get_version();
    if (*early) return ok();
  }
  if (!seen) return install_unless_replaced(seen);

  // The failure seen above stands unless the file was replaced meanwhile: no second run.
  seen = stamp(ytdlp_path_);
  Result<std::string> version =
      early && early_file && seen == early_file ? std::move(*early) : get_version();
  if (!version) {
    log::error_line("yt-dlp binary unreadable (" + version.error().message() + "), re-downloading");
    return install_unless_replaced(seen);
  }
  if (checked_recently()) return ok();

  // Whether an update is needed is asked without the install lock, and by one caller at a time:
  // a caller that finds a check under way goes on with the working executable rather than
  // waiting for a distant server.
  std::unique_lock check(tool_check_lock(ytdlp_path_), std::try_to_lock);
  // The marker is read again because another caller may have finished its check between the test
  // above and this lock.
  if (!check.owns_lock() || checked_recently()) return ok();
  auto latest = fetch_latest_version();
  // No marker is written on this path, so the next call asks the server again instead of waiting a
  // day.
  if (!latest) {
    log::error_line("yt-dlp version check skipped: " + latest.error().message());
    return ok();
  }
  std::string current_s = strip_version_prefix(*version);
  std::string latest_s = strip_version_prefix(*latest);
  if (!is_version_older(current_s, latest_s)) return record_version_check();

  // The check lock is still held here and stays held until the marker is written. The order is
  // check lock, then install lock; code that holds the install lock must not wait for the check
  // lock, or the two could deadlock.
  std::lock_guard install(tool_install_lock(ytdlp_path_));
  // A forced update may have put a new enough executable in place while this one checked.
  if (stamp(ytdlp_path_) != seen) {
    auto now_version = get_version();
    if (now_version && !is_version_older(strip_version_prefix(*now_version), latest_s))
      return record_version_check();
  }
  emit("Updating yt-dlp (" + current_s + " \xE2\x86\x92 " + latest_s + ")...");
  VL_TRY(download_locked());
  return record_version_check();
}

Result<void> YtDlpManager::install_unless_replaced(std::optional<FileStamp> seen) const {
  // One install at a time per executable; a caller that waited here uses what the one before it
  // installed.
  std::lock_guard lock(tool_install_lock(ytdlp_path_));
  auto now_file = stamp(ytdlp_path_);
  // All three conditions matter: a file is present, it is not the one already found missing or
  // broken, and it runs. If `seen` is empty, any file now present counts as new.
  if (now_file && now_file != seen && get_version()) return ok();
  VL_TRY(download_locked());
  return record_version_check();
}

Result<void> YtDlpManager::force_update() const {
  std::lock_guard lock(tool_install_lock(ytdlp_path_));
  std::error_code ec;
  // The old executable stays in use until the new one is verified and renamed over it, so that a
  // failed or refused download never leaves no yt-dlp at all.
  if (std::filesystem::exists(ytdlp_path_, ec)) emit("Removing old yt-dlp version...");
  // No versions are compared, so the same release is installed again if it is still the latest.
  // The marker follows only a successful install and so puts off the next daily check.
  VL_TRY(download_locked());
  return record_version_check();
}

}  // namespace vl
