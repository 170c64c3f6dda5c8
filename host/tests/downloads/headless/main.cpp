// The application without its window, for tests that end the process from outside: the setup
// step with the queue worker on a given data folder, then nothing until it is killed.
//
//   vl_headless_host <data folder>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "framework/core/app_handle.h"
#include "src/lib.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
    return 2;
  }
  auto runtime = std::make_shared<vl::Runtime>(1);
  vl::AppHandle::Options options;
  options.data_dir = argv[1];
  vl::AppHandle app(runtime, nullptr, options);
  vl::SetupOptions setup = vl::SetupOptions::headless();
  setup.start_queue_worker = true;
  setup.queue_worker.busy_poll = std::chrono::milliseconds(50);
  setup.queue_worker.idle_poll = std::chrono::milliseconds(50);
  setup.queue_worker.rest = std::chrono::milliseconds(50);
  setup.queue_worker.max_backoff = std::chrono::milliseconds(400);
  // The tool managers download nothing here: yt-dlp and FFmpeg are in place.
  vl::ServiceHosts nowhere;
  nowhere.code_api = nowhere.code_web = "http://127.0.0.1:9";
  setup.hosts = nowhere;
  if (auto r = vl::try_setup_app(app, setup); !r) vl::exit_on_fatal_setup_error(r.error());
  for (;;) ::pause();
}
