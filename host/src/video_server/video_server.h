// The loopback HTTP server that streams registered downloaded files with byte ranges, and its
// registry of servable files (path hash to canonical path). The pieces live in video_server/.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/video_server/log_forms.h"
#include "src/video_server/range.h"
#include "src/video_server/registry.h"

namespace vl {

// The window's custom scheme, and the origin under which it serves the embedded page
// (<scheme>://localhost). The server admits that origin across origins, and no other.
inline constexpr std::string_view kAppScheme = "vidlarn";
inline constexpr std::string_view kAppOrigin = "vidlarn://localhost";
static_assert(kAppOrigin.starts_with(kAppScheme) &&
              kAppOrigin.substr(kAppScheme.size()) == "://localhost");
// The development server that serves the page in a development build (VL_DEV_BUILD); admitted
// only in such a build.
inline constexpr std::string_view kDevServerOrigin = "http://localhost:1420";

// Starts the server task on the application's runtime and returns at once. It binds `port` on
// both loopback addresses (127.0.0.1 and ::1; `port` 0 picks a free one), prints "Video server
// started on port {port}" and serves for the life of the runtime; a bind or serve failure prints
// one "Failed to start video server: ..." line to the standard error stream and the task ends.
// Registers a VideoServerPort with `app`, so that handed-out URLs name the port really bound.
void start_video_server(const AppHandle& app, uint16_t port);

// A response that the client takes no byte of for this long is dropped with its connection.
inline constexpr std::chrono::milliseconds kVideoSendStallTimeout = std::chrono::seconds(60);

struct VideoServerOptions {
  std::chrono::milliseconds stall_timeout = kVideoSendStallTimeout;
  // Connections served at once; 0 takes the cap from the process's descriptor limit, keeping a
  // reserve for the rest of the application.
  size_t max_connections = 0;
};

// Like start_video_server, but binds before returning: the bound port, or the bind error (the
// failure line is printed too). For tests and the benchmark.
Result<uint16_t> start_video_server_bound(const AppHandle& app, uint16_t port,
                                          const VideoServerOptions& options = {});

}  // namespace vl
