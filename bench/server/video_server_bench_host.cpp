// Runs the local video server alone for bench/server/run.sh: registers one file, serves it on the
// given loopback port and prints "<port> <path hash>" on standard error once it listens. Ends on
// SIGINT or SIGTERM. IO_THREADS sets the runtime's event-loop threads (4 by default, as in the
// application).
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/core/app_handle.h"
#include "framework/core/runtime.h"
#include "src/video_server/video_server.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [PORT]\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  const auto file = std::filesystem::canonical(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  const auto port = static_cast<uint16_t>(argc > 2 ? std::stoi(argv[2]) : 0);

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // inherited by every thread started below

  // The same runtime shape as the application's.
  auto runtime = std::make_shared<vl::Runtime>(
      std::getenv("IO_THREADS") ? std::atoi(std::getenv("IO_THREADS")) : 4);
  vl::AppHandle::Options options;
  options.data_dir = std::filesystem::temp_directory_path();
  vl::AppHandle app(runtime, nullptr, options);

  const std::string url = vl::register_video(file);
  auto bound = vl::start_video_server_bound(app, port);
  if (!bound.ok()) return 1;
  std::fprintf(stderr, "%u %s\n", static_cast<unsigned>(*bound),
               url.substr(url.rfind('/') + 1).c_str());
  std::fflush(stderr);

  int sig = 0;
  sigwait(&stop, &sig);
  runtime->shutdown();
  return 0;
}
