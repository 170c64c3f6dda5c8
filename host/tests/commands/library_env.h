// A headless host for the library commands: the application on a fresh data folder, yt-dlp
// replaced by the fake (with a fresh update marker, so nothing asks the release site), and the
// code-hosting site served on loopback.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/lib.h"
#include "src/service_hosts.h"
#include "src/ytdlp.h"
#include "tests/fakes/fake_ytdlp.h"
#include "tests/fakes/http_server.h"
#include "tests/harness/harness.h"

namespace vl::library_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_file(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

inline harness::HostOptions no_setup() {
  harness::HostOptions o;
  o.run_setup = false;
  return o;
}

struct Env {
  fakes::HttpServer site;  // the code-hosting site
  harness::Host host{no_setup()};
  std::shared_ptr<YtDlpManager> ytdlp;
  std::optional<fakes::FakeYtDlp> fake;

  // With `install_fake`, the fake answers "--version" with 2024.03.10 and the marker is fresh.
  explicit Env(bool install_fake = true) {
    ServiceHosts hosts = ServiceHosts::defaults();
    hosts.code_api = site.origin();
    hosts.code_web = site.origin();
    YtDlpManager::Options options;
    options.app = host.app();
    options.ytdlp_path = host.data_dir() / "yt-dlp";
    options.hosts = hosts;
    ytdlp = std::make_shared<YtDlpManager>(options);
    host.app().manage(ytdlp);  // setup keeps this one
    auto setup = try_setup_app(host.app(), SetupOptions::headless());
    EXPECT_TRUE(setup.ok()) << (setup.ok() ? "" : setup.error().with_causes());
    if (install_fake) {
      fake = fakes::FakeYtDlp::install(host.data_dir());
      fake->set_version("2024.03.10");
      EXPECT_TRUE(ytdlp->record_version_check().ok());
    }
  }

  fs::path data(const std::string& name) const { return host.data_dir() / name; }

  nlohmann::json ok(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    return host.call_ok(name, std::move(args));
  }
  std::string err(std::string_view name, nlohmann::json args = nlohmann::json::object()) {
    return host.call_error(name, std::move(args));
  }

  // Runs of the fake whose address (the last argument) is `url`.
  int runs_for(const std::string& url) const {
    int n = 0;
    for (const auto& args : fake->calls())
      if (!args.empty() && args.back() == url) ++n;
    return n;
  }
};

}  // namespace vl::library_test
