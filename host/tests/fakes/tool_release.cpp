/*
 * Registers canned answers on a test's HttpServer so that the tool managers find a release, a
 * download and its checksum list there. Each function replaces the routes it names, so a test can
 * call it again to publish a different tag or file.
 */
#include "tests/fakes/tool_release.h"

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace vl::fakes {

void serve_ytdlp_tag(HttpServer& server, const std::string& tag) {
  nlohmann::json doc = {{"url", "https://example.invalid/release"},
                        {"tag_name", tag},
                        {"name", "yt-dlp " + tag},
                        {"assets", nlohmann::json::array()}};
  server.route(kYtDlpReleasePath, Reply{200, {{"Content-Type", "application/json"}}, doc.dump()});
}

void serve_ytdlp_asset(HttpServer& server, const std::string& asset,
                       const std::string& listed_hash) {
  // With no hash given, the digest is taken from the very bytes served, so verification passes; a
  // given text is listed unchanged.
  std::string hash = listed_hash.empty() ? platform::sha256_hex(asset) : listed_hash;
  server.route(kYtDlpAssetPath, Reply{200, {{"Content-Type", "application/octet-stream"}}, asset});
  // The wanted entry sits between two with other digests, so a reader must pick its line by file
  // name, not by position.
  server.route(kYtDlpSumsPath,
               Reply{200,
                     {},
                     std::string(64, '0') + "  yt-dlp.exe\n" + hash + "  yt-dlp_linux\n" +
                         std::string(64, '1') + "  yt-dlp_macos\n"});
}

void serve_ffmpeg_archive(HttpServer& server, const std::string& archive,
                          const std::string& listed_hash) {
  std::string hash = listed_hash.empty() ? platform::sha256_hex(archive) : listed_hash;
  server.route(kFFmpegArchivePath, Reply{200, {}, archive});
  server.route(kFFmpegSumsPath,
               Reply{200,
                     {},
                     std::string(64, 'a') + "  ffmpeg-master-latest-win64-gpl.zip\n" + hash +
                         "  ffmpeg-master-latest-linux64-gpl.tar.xz\n"});
}

}  // namespace vl::fakes
