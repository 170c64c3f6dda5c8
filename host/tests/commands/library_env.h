// A headless host for the library commands: the application on a fresh data folder, yt-dlp
// replaced by the fake (with a fresh update marker, so nothing asks the release site), and the
// code-hosting site served on loopback.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/lib.h"
#include "src/tools/service_hosts.h"
#include "src/tools/ytdlp.h"
#include "tests/fakes/fake_ytdlp.h"
#include "tests/fakes/http_server.h"
#include "tests/harness/harness.h"
#include "tests/support/files.h"

namespace vl::library_test {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

inline harness::HostOptions no_setup() {
  harness::HostOptions o;
  o.run_setup = false;
  return o;
}

// A yt-dlp stand-in in sh for tests that start yt-dlp many times: it starts in a few
// milliseconds, where the Python fake takes a few hundred on a busy machine. Its runs must not
// overlap (one counter file). "--version" prints 2024.03.10. Any other run is a listing run and
// gets the answer set for its listing number (from 1), else the one for its last argument, else
// the default answer (exit 0, no output). Every run's arguments are logged, "--version" too.
class ShellYtDlp {
 public:
  using Args = std::vector<std::string>;
  struct Run {
    std::string out;
    std::string err;
    int exit_code = 0;
  };

  explicit ShellYtDlp(fs::path program) : program_(std::move(program)) {
    write_file(program_, R"SH(#!/bin/sh
d="${0%/*}/sh-ytdlp"
n=0
[ -e "$d/count" ] && read -r n < "$d/count"
n=$((n + 1))
echo "$n" > "$d/count"
printf '%s\0' "$@" > "$d/calls/$n"
if [ "$1" = "--version" ]; then echo 2024.03.10; exit 0; fi
m=0
[ -e "$d/listings" ] && read -r m < "$d/listings"
m=$((m + 1))
echo "$m" > "$d/listings"
for last in "$@"; do :; done
a="$d/default"
if [ -e "$d/run$m.code" ]; then
  a="$d/run$m"
else
  for f in "$d"/url*.addr; do
    [ -e "$f" ] || continue
    IFS= read -r u < "$f"
    if [ "$u" = "$last" ]; then a="${f%.addr}"; break; fi
  done
fi
[ -e "$a.out" ] && cat "$a.out"
[ -e "$a.err" ] && cat "$a.err" >&2
c=0
[ -e "$a.code" ] && read -r c < "$a.code"
exit "$c"
)SH");
    ::chmod(program_.c_str(), 0755);
    fs::create_directories(dir() / "calls");
  }

  void on_run(int listing, const Run& run) { save("run" + std::to_string(listing), run); }
  void on_url(const std::string& url, const Run& run) {
    auto known = std::find(urls_.begin(), urls_.end(), url);
    size_t index = known - urls_.begin();
    if (known == urls_.end()) urls_.push_back(url);
    std::string name = "url" + std::to_string(index);
    write_file(dir() / (name + ".addr"), url + "\n");
    save(name, run);
  }
  void on_default(const Run& run) { save("default", run); }

  // Every run's argument list, oldest first.
  std::vector<Args> calls() const {
    std::vector<Args> out;
    for (int n = 1; fs::exists(dir() / "calls" / std::to_string(n)); ++n) {
      std::string text = read_file(dir() / "calls" / std::to_string(n));
      Args args;
      for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos;
           start = end + 1)
        args.push_back(text.substr(start, end - start));
      out.push_back(std::move(args));
    }
    return out;
  }
  void clear_calls() const {
    fs::remove_all(dir() / "calls");
    fs::create_directories(dir() / "calls");
    fs::remove(dir() / "count");
  }
  // Listing runs so far, counted from the stand-in's installation.
  int listings() const {
    std::string n = read_file(dir() / "listings");
    return n.empty() ? 0 : std::stoi(n);
  }

 private:
  fs::path dir() const { return program_.parent_path() / "sh-ytdlp"; }
  // Empty outputs get no file, which spares the run a "cat".
  void save(const std::string& name, const Run& run) const {
    for (const auto& [ext, text] : {std::pair{".out", &run.out}, std::pair{".err", &run.err}}) {
      fs::remove(dir() / (name + ext));
      if (!text->empty()) write_file(dir() / (name + ext), *text);
    }
    write_file(dir() / (name + ".code"), std::to_string(run.exit_code));
  }

  fs::path program_;
  std::vector<std::string> urls_;
};

struct Env {
  fakes::HttpServer site;  // the code-hosting site
  harness::Host host{no_setup()};
  std::shared_ptr<YtDlpManager> ytdlp;
  std::optional<fakes::FakeYtDlp> fake;

  // With `install_fake`, the fake answers "--version" with 2024.03.10 and the marker is fresh.
  // `hosts` gives the video service's addresses; the code-hosting site is always `site`.
  explicit Env(bool install_fake = true, ServiceHosts hosts = ServiceHosts::defaults()) {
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
  int runs_for(const std::string& url) const { return count_runs_for(fake->calls(), url); }

  static int count_runs_for(const std::vector<std::vector<std::string>>& calls,
                            const std::string& url) {
    int n = 0;
    for (const auto& args : calls)
      if (!args.empty() && args.back() == url) ++n;
    return n;
  }
};

// The host with the sh stand-in as its yt-dlp (and a fresh update marker).
struct ShellEnv : Env {
  ShellYtDlp sh{data("yt-dlp")};
  explicit ShellEnv(ServiceHosts hosts = ServiceHosts::defaults()) : Env(false, std::move(hosts)) {
    EXPECT_TRUE(ytdlp->record_version_check().ok());
  }
  int runs_for(const std::string& url) const { return count_runs_for(sh.calls(), url); }
};

}  // namespace vl::library_test
