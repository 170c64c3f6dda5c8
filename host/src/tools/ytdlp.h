// The application's own yt-dlp: where it lives, the three queries other modules need, its
// install, the daily release check and the forced update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/version.h"
#include "framework/core/app_handle.h"
#include "src/tools/service_hosts.h"

namespace vl {

inline constexpr std::string_view kYtDlpFileName = "yt-dlp";
inline constexpr std::string_view kYtDlpAssetName = "yt-dlp_linux";
inline constexpr std::string_view kYtDlpChecksumsName = "SHA2-256SUMS";
inline constexpr std::string_view kYtDlpMarkerName = ".ytdlp_version_check";
inline constexpr std::string_view kYtDlpProgressEvent = "ytdlp-download-progress";
inline constexpr std::string_view kUserAgent = "vidlarn/" VL_VERSION;
inline constexpr std::int64_t kVersionCheckInterval = 86400;  // seconds
// How long one yt-dlp query (version, listing, video information) may run before its process
// group is killed: yt-dlp bounds each of its own requests, so only a stuck process gets there.
inline constexpr std::chrono::milliseconds kYtDlpQueryTimeLimit = std::chrono::minutes(10);

// Every operation blocks its caller until it is done (child processes, HTTP requests); run them
// on a blocking worker (Runtime::spawn_blocking), never on the main thread.
class YtDlpManager {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "ytdlp";

  using Clock = std::function<std::chrono::system_clock::time_point()>;

  struct Options {
    // Events go out through it; none are sent when absent.
    std::optional<AppHandle> app;
    // The executable; the marker lies beside it.
    std::filesystem::path ytdlp_path;
    ServiceHosts hosts = ServiceHosts::defaults();
    // The system clock when empty.
    Clock now;
    std::chrono::milliseconds query_time_limit = kYtDlpQueryTimeLimit;
  };

  // The data folder (created when missing) joined with "yt-dlp"; addresses from
  // service_hosts(). Nothing is checked or downloaded here.
  static Result<std::shared_ptr<YtDlpManager>> create(const AppHandle& app);
  static Result<std::shared_ptr<YtDlpManager>> create(const AppHandle& app, ServiceHosts hosts);

  explicit YtDlpManager(Options options);

  const std::filesystem::path& ytdlp_path() const { return ytdlp_path_; }
  std::filesystem::path marker_path() const;
  const ServiceHosts& hosts() const { return hosts_; }
  // The limit of one query run; other modules that run the executable use it too.
  std::chrono::milliseconds query_time_limit() const { return query_time_limit_; }

  // "--version": the trimmed first line. Errors: "yt-dlp binary not found",
  // "yt-dlp --version failed: {stderr}", "empty yt-dlp version output", or the start failure.
  // Each of the three queries fails with "{its prefix}{ytdlp_time_limit_message}" when it runs
  // past query_time_limit().
  Result<std::string> get_version() const;
  // "--flat-playlist -J --playlist-end 200 -- URL": standard output whole.
  Result<std::string> fetch_flat_playlist(const std::string& url) const;
  // "-J --no-playlist --no-warnings --socket-timeout 30 -- URL": standard output whole.
  Result<std::string> fetch_video_info(const std::string& url) const;

  // Writes the current Unix time to the marker.
  Result<void> record_version_check() const;
  // Whether the marker dates a check less than 86400 seconds ago.
  bool checked_recently() const;

  // Installs when missing or unreadable; at most daily, updates to a newer release. Installs of
  // concurrent callers (of any manager of the same path) are serialised: one download, and no
  // caller returns before the executable is complete. The release check holds no install lock
  // and runs once at a time; a caller that finds one under way uses the working executable.
  Result<void> ensure_ytdlp() const;
  // Downloads the latest asset, verifies it against the release's checksum file and installs it
  // (temporary file in the same folder, mode 0755, renamed into place).
  Result<void> download_ytdlp() const;
  // The latest release's "tag_name".
  Result<std::string> fetch_latest_version() const;
  // Downloads the executable again, installs it over the old one once verified (the old one
  // stays when the download fails) and writes the marker.
  Result<void> force_update() const;

  // The addresses used.
  std::string release_api_url() const;
  std::string asset_url() const;
  std::string checksums_url() const;

 private:
  // Which file stands at a path: replacing it (rename) changes the inode or the change time.
  struct FileStamp {
    std::uint64_t dev, ino;
    std::int64_t ctime_s, ctime_ns;
    bool operator==(const FileStamp&) const = default;
  };
  static std::optional<FileStamp> stamp(const std::filesystem::path& p);

  // Installs under the install lock, unless another caller replaced the file `seen` (none:
  // absent) with a working one while this one waited for the lock.
  Result<void> install_unless_replaced(std::optional<FileStamp> seen) const;
  Result<void> download_locked() const;
  void emit(const std::string& message) const;
  std::chrono::system_clock::time_point now() const;

  std::optional<AppHandle> app_;
  std::filesystem::path ytdlp_path_;
  ServiceHosts hosts_;
  Clock clock_;
  std::chrono::milliseconds query_time_limit_;
};

// "yt-dlp gave no answer within 600 seconds" (or "within 500 ms").
std::string ytdlp_time_limit_message(std::chrono::milliseconds limit);

// Trims white space at both ends, then drops one leading lower-case "v".
std::string strip_version_prefix(std::string_view text);
// The numeric parts of a version text split at "." and "-"; other parts are dropped.
std::vector<std::uint32_t> parse_version(std::string_view text);
// Whether `current` is older than `latest` (numbers padded with zeros; byte order of the texts
// when either has no number).
bool is_version_older(std::string_view current, std::string_view latest);

}  // namespace vl
