/*
 * Installs the FFmpeg executable from a published archive. Both public entry points take the lock
 * for the executable's path and then run download_locked(), which fetches the archive into memory,
 * compares its SHA-256 with the published checksum, and only then passes the bytes on for
 * unpacking. The unpacked tree is searched for the binary, which is copied to its final path. A
 * failing step returns its error at once, so the ready message is sent only after the install
 * succeeded.
 */
#include "src/tools/ffmpeg.h"

#include "base/http.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "src/tools/tool_support.h"

namespace vl {
namespace {

constexpr std::string_view kNotFound = "FFmpeg binary not found in extracted archive";

// The release folder of the FFmpeg builds on the code-hosting site's web host.
constexpr std::string_view kReleasePath = "/yt-dlp/FFmpeg-Builds/releases/download/latest/";

}  // namespace

Result<std::shared_ptr<FFmpegManager>> FFmpegManager::create(const AppHandle& app) {
  return create(app, service_hosts());
}

Result<std::shared_ptr<FFmpegManager>> FFmpegManager::create(const AppHandle& app,
                                                             ServiceHosts hosts) {
  return create_in_data_folder<FFmpegManager>(app, std::move(hosts), kFFmpegFileName,
                                              &Options::ffmpeg_path);
}

FFmpegManager::FFmpegManager(Options options)
    : app_(std::move(options.app)),
      ffmpeg_path_(std::move(options.ffmpeg_path)),
      hosts_(std::move(options.hosts)),
      temp_dir_(std::move(options.temp_dir)) {}

std::string FFmpegManager::archive_url() const {
  return hosts_.code_web + std::string(kReleasePath) + std::string(kFFmpegArchiveName);
}

std::string FFmpegManager::checksums_url() const {
  return hosts_.code_web + std::string(kReleasePath) + std::string(kFFmpegChecksumsName);
}

void FFmpegManager::emit(const std::string& message) const {
  if (!app_) return;
  app_->emit(kFFmpegProgressEvent, tool_progress_payload(message));
}

Result<void> FFmpegManager::ensure_ffmpeg() const {
  // The file is only ever put in place whole (rename), so a present one is complete and needs
  // no lock; a missing one is installed once, and a caller that waited sees it there.
  std::error_code ec;
  if (std::filesystem::exists(ffmpeg_path_, ec)) return ok();
  std::lock_guard lock(tool_install_lock(ffmpeg_path_));
  if (std::filesystem::exists(ffmpeg_path_, ec)) return ok();
  return download_locked();
}

Result<void> FFmpegManager::download_ffmpeg() const {
  std::lock_guard lock(tool_install_lock(ffmpeg_path_));
  return download_locked();
}

// The caller must already hold the tool's install lock. It is a std::mutex, which one thread may
// not lock twice, so ensure_ffmpeg() calls this rather than download_ffmpeg().
Result<void> FFmpegManager::download_locked() const {
  emit("Downloading FFmpeg...");
  std::string url = archive_url();
  emit("Downloading FFmpeg from " + url + "...");
  VL_TRY_ASSIGN(auto resp, http::get(url, {}, 10, hosts_.download_limits));
  if (!resp.is_success()) return Error("Failed to download FFmpeg: " + resp.status_line());

  // Verify against the checksum file of the same release before it is saved or unpacked.
  VL_TRY_ASSIGN(auto sums, http::get(checksums_url(), {}, 10, hosts_.document_limits));
  if (!sums.is_success())
    return Error("Failed to download FFmpeg checksums: " + sums.status_line());
  // The checksum is looked up by archive name, and a missing entry fails the install just as a
  // mismatch does.
  auto expected = platform::find_checksum(sums.body, kFFmpegArchiveName);
  if (!expected) return Error("FFmpeg checksum not found in " + std::string(kFFmpegChecksumsName));
  if (platform::sha256_hex(resp.body) != *expected)
    return Error("FFmpeg download failed verification: checksum mismatch");

  VL_TRY(unpack_and_install(resp.body));
  emit("FFmpeg ready!");
  return ok();
}

Result<void> FFmpegManager::unpack_and_install(const std::string& archive_bytes) const {
  // A private folder of our own: nobody else can plant files in it, and it goes on every path
  // (before "FFmpeg ready!" is announced).
  VL_TRY_ASSIGN(auto work,
                platform::TempDir::create(temp_dir_.empty() ? platform::temp_dir() : temp_dir_,
                                          "vidlarn-ffmpeg-"));
  auto archive = work.path() / kFFmpegArchiveName;
  // The archive is written with mode 0600, readable and writable by its owner alone, because tar
  // needs a file to read.
  VL_TRY(platform::install_file(archive, archive_bytes, 0600));
  emit("Extracting FFmpeg...");
  auto extract = work.path() / "extract";
  std::error_code ec;
  std::filesystem::create_directories(extract, ec);
  if (ec) return Error(ec.message());

  platform::SpawnOptions so;
  so.inherit_output = true;
  auto tar = platform::run_wait("tar", {"-xf", archive.string(), "-C", extract.string()}, so);
  // Two different failures: here tar could not be run at all, while below it ran but ended
  // unsuccessfully, for example on a damaged archive.
  if (!tar) return Error("Failed to run tar: " + tar.error().message());
  if (!tar->success())
    return Error("Failed to extract FFmpeg archive: tar ended with " + tar->describe());

  VL_TRY_ASSIGN(auto found, find_file_recursive(extract, kFFmpegFileName));
  // The source lies inside the temporary folder, so the copy has to finish before work goes out of
  // scope.
  return platform::install_copy(ffmpeg_path_, found, 0755);
}

Result<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder,
                                                  std::string_view name) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // symlink_status describes a link itself, not its target, so a link to a folder fails the
  // directory test and the search cannot leave the tree or loop through links.
  auto st = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(st)) return Error(std::string(kNotFound));
  fs::directory_iterator it(folder, ec);
  if (ec) return Error(ec.message());
  // A failed increment turns the iterator into the end iterator, so the loop stops without
  // reaching the check in its body; the test after the loop reports that error.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return Error(ec.message());
    const auto& entry = *it;
    auto est = entry.symlink_status(ec);
    if (ec) return Error(ec.message());
    if (fs::is_directory(est)) {
      // A directory is entered even when it bears the wanted name. If the search inside fails, for
      // lack of a match or on a read error, it goes on with the next entry here.
      auto inner = find_file_recursive(entry.path(), name);
      if (inner) return inner;
      continue;
    }
    if (fs::is_regular_file(est) && entry.path().filename() == name) return entry.path();
  }
  if (ec) return Error(ec.message());
  return Error(std::string(kNotFound));
}

}  // namespace vl
