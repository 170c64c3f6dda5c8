// The video server in a process of its own, started as the application starts it, for tests of
// what a process has alone: its descriptor limit and its standard streams.
//
//   vl_video_server_host FILE
//
// Registers FILE, serves on a free loopback port, writes "<port> <path hash>" to standard error
// and serves until it is killed.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "base/system.h"
#include "framework/core/app_handle.h"
#include "framework/core/runtime.h"
#include "src/video_server/video_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return 2;
  }
  // Ends with the test that started it, however that ends.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  (void)vl::sys::raise_open_file_limit();
  std::error_code ec;
  const auto file = std::filesystem::canonical(argv[1], ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s\n", argv[1], ec.message().c_str());
    return 1;
  }
  auto runtime = std::make_shared<vl::Runtime>(4);
  vl::AppHandle::Options options;
  options.data_dir = file.parent_path();
  vl::AppHandle app(runtime, nullptr, options);
  const std::string url = vl::register_video(file);
  auto bound = vl::start_video_server_bound(app, 0);
  if (!bound.ok()) return 1;
  std::fprintf(stderr, "%u %s\n", static_cast<unsigned>(*bound),
               url.substr(url.rfind('/') + 1).c_str());
  std::fflush(stderr);
  for (;;) ::pause();
}
