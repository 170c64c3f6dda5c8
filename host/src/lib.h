// Start-up of the host, independent of the window toolkit.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "src/downloads/queue_worker.h"
#include "src/tools/service_hosts.h"
#include "src/video_server/registry.h"

namespace vl {

// Which background tasks the setup step starts. Production starts all of them; tests turn them
// off so that many hosts can run side by side without a fixed port or the network.
struct SetupOptions {
  bool start_queue_worker = true;
  // Its intervals and stop signal (tests).
  QueueWorkerOptions queue_worker;
  bool start_video_server = true;
  std::uint16_t video_server_port = kVideoServerPort;
  bool start_tool_tasks = true;
  // Reads the followed channels' cached lists in the background, so the first view of All does
  // not wait for megabytes of cache files to be parsed.
  bool warm_video_cache = true;
  // Where the tool managers download from; none: service_hosts() (the environment).
  std::optional<ServiceHosts> hosts;

  // Every background task off: stores and managers only.
  static SetupOptions headless() {
    SetupOptions o;
    o.start_queue_worker = false;
    o.start_video_server = false;
    o.start_tool_tasks = false;
    o.warm_video_cache = false;
    return o;
  }
};

// The setup step without ending the process: creates and registers every store and manager in
// order, then starts the background tasks that `options` allows. When a store or manager cannot
// be created, nothing after it is created or started and the fatal error is returned; its
// with_causes() is the whole fatal line ("Failed to initialize file mapping: ...").
Result<void> try_setup_app(const AppHandle& app, const SetupOptions& options = {});

// The setup step: creates and registers every store and manager in order, then starts the
// background tasks. Runs once, on the main thread, after the window exists and before any
// command is handled. A store that cannot be created ends the process with its fatal message.
void setup_app(const AppHandle& app);

// Writes the fatal line of a failed setup to standard error and ends the process.
[[noreturn]] void exit_on_fatal_setup_error(const Error& error);

}  // namespace vl
