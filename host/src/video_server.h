// The loopback HTTP server that streams registered downloaded files with byte ranges, and its
// registry of servable files (path hash to canonical path).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "framework/core/app_handle.h"

namespace vl {

// The origin under which the window serves the embedded page (its custom scheme). The server
// admits it across origins, and no other origin.
inline constexpr std::string_view kAppOrigin = "vidlarn://localhost";
// The development server that serves the page in a development build (VL_DEV_BUILD); admitted
// only in such a build.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

// The port that every handed-out video URL names.
inline constexpr uint16_t kVideoServerPort = 1422;

// Starts the server task on the application's runtime and returns at once. It binds
// 127.0.0.1:`port`, prints "Video server started on port {port}" and serves for the life of the
// runtime; a bind or serve failure prints one "Failed to start video server: ..." line to the
// standard error stream and the task ends.
void start_video_server(const AppHandle& app, uint16_t port);

// A response that the client takes no byte of for this long is dropped with its connection.
inline constexpr std::chrono::milliseconds kVideoSendStallTimeout = std::chrono::seconds(60);

// Like start_video_server, but binds before returning: the bound port (`port` 0 picks a free
// one), or the bind error (the failure line is printed too). For tests and the benchmark.
Result<uint16_t> start_video_server_bound(
    const AppHandle& app, uint16_t port,
    std::chrono::milliseconds stall_timeout = kVideoSendStallTimeout);

// An inclusive byte range inside a file.
struct ByteRange {
  uint64_t start = 0;
  uint64_t end = 0;
  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The one range of a Range header value ("bytes=a-b", "bytes=a-", "bytes=-n") that lies inside a
// file of `size` bytes, its end cut to the last byte; none when the value cannot be used.
std::optional<ByteRange> parse_range(std::string_view value, uint64_t size);

// The registry key of a canonical path: the text hash of its UTF-8 form, in lower-case hex.
std::string video_path_hash(const std::filesystem::path& canonical);

// Registers `canonical` (an absolute, link-free path) in the registry under its path hash and
// returns the URL under which the server streams it. Waits for the registry's write hold.
std::string register_video(const std::filesystem::path& canonical);

// The registered path of a hash, or none (reads the registry; for tests).
std::optional<std::filesystem::path> registered_video(std::string_view path_hash);

// The content type chosen by a file name's extension.
std::string_view video_content_type(const std::filesystem::path& path);

// A path in its quoted log form: "..." with backslashes, quotes and control characters escaped.
std::string quote_path(const std::filesystem::path& path);

}  // namespace vl
