// The application's own FFmpeg: where it lives, and its install from a published build.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/tools/service_hosts.h"

namespace vl {

inline constexpr std::string_view kFFmpegFileName = "ffmpeg";
inline constexpr std::string_view kFFmpegArchiveName = "ffmpeg-master-latest-linux64-gpl.tar.xz";
inline constexpr std::string_view kFFmpegChecksumsName = "checksums.sha256";
inline constexpr std::string_view kFFmpegProgressEvent = "ffmpeg-progress";

// Operations block their caller; run them on a blocking worker.
class FFmpegManager {
 public:
  // Names this state in errors.
  static constexpr std::string_view kStateKey = "ffmpeg";

  struct Options {
    std::optional<AppHandle> app;  // events go out through it; none when absent
    std::filesystem::path ffmpeg_path;
    ServiceHosts hosts = ServiceHosts::defaults();
    // Where the private unpacking folder is made; the system temporary folder when empty.
    std::filesystem::path temp_dir;
  };

  // The data folder (created when missing) joined with "ffmpeg"; addresses from service_hosts().
  static Result<std::shared_ptr<FFmpegManager>> create(const AppHandle& app);
  static Result<std::shared_ptr<FFmpegManager>> create(const AppHandle& app, ServiceHosts hosts);

  explicit FFmpegManager(Options options);

  const std::filesystem::path& ffmpeg_path() const { return ffmpeg_path_; }

  // Success at once when the executable exists; otherwise download_ffmpeg(). Concurrent callers
  // are serialised: one download, and no caller returns before the file is complete.
  Result<void> ensure_ffmpeg() const;
  // Downloads the archive, verifies it against the release's checksum file, unpacks it in a
  // private temporary folder and installs its ffmpeg (mode 0755, renamed into place).
  Result<void> download_ffmpeg() const;

  std::string archive_url() const;
  std::string checksums_url() const;

 private:
  Result<void> download_locked() const;
  // Unpacks the verified archive in a private temporary folder, installs its ffmpeg and removes
  // the folder.
  Result<void> unpack_and_install(const std::string& archive_bytes) const;
  void emit(const std::string& message) const;

  std::optional<AppHandle> app_;
  std::filesystem::path ffmpeg_path_;
  ServiceHosts hosts_;
  std::filesystem::path temp_dir_;
};

// Depth first, in listing order: the first regular file named exactly `name` (links are neither
// followed nor returned). Fails with "FFmpeg binary not found in extracted archive".
Result<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                  std::string_view name);

}  // namespace vl
