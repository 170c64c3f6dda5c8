// The code-hosting site's side of the tool installs, on a loopback HttpServer: the yt-dlp
// release document, its asset and checksum file, and the FFmpeg build archive and its checksum
// file, at the paths the managers ask for. Point ServiceHosts::code_api and code_web at
// server.origin().
#pragma once

#include <string>

#include "tests/fakes/http_server.h"

namespace vl::fakes {

inline constexpr const char* kYtDlpReleasePath = "/repos/yt-dlp/yt-dlp/releases/latest";
inline constexpr const char* kYtDlpAssetPath =
    "/yt-dlp/yt-dlp/releases/latest/download/yt-dlp_linux";
inline constexpr const char* kYtDlpSumsPath =
    "/yt-dlp/yt-dlp/releases/latest/download/SHA2-256SUMS";
inline constexpr const char* kFFmpegArchivePath =
    "/yt-dlp/FFmpeg-Builds/releases/download/latest/ffmpeg-master-latest-linux64-gpl.tar.xz";
inline constexpr const char* kFFmpegSumsPath =
    "/yt-dlp/FFmpeg-Builds/releases/download/latest/checksums.sha256";

// Serves {"tag_name": tag} (plus a few other keys) as the latest release.
void serve_ytdlp_tag(HttpServer& server, const std::string& tag);
// Serves `asset` as "yt-dlp_linux" and a checksum file listing its SHA-256 (or `listed_hash`
// when given, to make the verification fail).
void serve_ytdlp_asset(HttpServer& server, const std::string& asset,
                       const std::string& listed_hash = "");
// The same for the FFmpeg archive.
void serve_ffmpeg_archive(HttpServer& server, const std::string& archive,
                          const std::string& listed_hash = "");

}  // namespace vl::fakes
