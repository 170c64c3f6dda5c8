// The application without its window, for tests that end the process from outside: the setup
// step with the queue worker on a given data folder, optionally one command through the
// dispatcher (its answer printed on standard output as "json: <result>" or "error: <text>"),
// then nothing until it is killed.
//
//   vl_headless_host <data folder> [<command name> <JSON arguments>]

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/core/app_handle.h"
#include "src/commands/dispatch.h"
#include "src/lib.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s <data folder> [<command name> <JSON arguments>]\n", argv[0]);
    return 2;
  }
  nlohmann::json args;
  if (argc == 4) {
    args = nlohmann::json::parse(argv[3], nullptr, /*allow_exceptions=*/false);
    if (!args.is_object()) {
      std::fprintf(stderr, "the arguments are not a JSON object: %s\n", argv[3]);
      return 2;
    }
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
  if (argc == 4) {
    std::string name = argv[2];
    auto print = [](const vl::InvokeAnswer& a) {
      std::string line = a.kind == vl::InvokeAnswer::Kind::Error ? "error: " : "json: ";
      line += a.kind == vl::InvokeAnswer::Kind::Json || a.kind == vl::InvokeAnswer::Kind::Error
                  ? a.body
                  : "(not JSON)";
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    };
    if (!vl::dispatch_command(app, {name, std::move(args), print}))
      print(vl::InvokeAnswer::error("Command " + name + " not found"));
  }
  for (;;) ::pause();
}
