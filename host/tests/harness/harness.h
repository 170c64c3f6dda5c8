// The headless host for tests: the application on a fresh temporary data folder with a recording
// event sink, and command calls by name with JSON arguments, the way the page makes them.
//
//   vl::harness::Host host;                          // setup done, background tasks off
//   auto r = host.call("get_settings");              // InvokeAnswer (Json / Error)
//   nlohmann::json s = host.call_ok("get_settings"); // parsed result, test failure on error
//   std::string e = host.call_error("set_download_directory", {});
//   host.events().events_named("queue-updated");
//
// Each Host has its own runtime and data folder, so tests run side by side. Background tasks are
// off and the tool managers' service addresses lead nowhere unless HostOptions says otherwise
// (point `setup.hosts` at a fake server). Lines on standard error/output: vl::log::Capture.
#pragma once

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "framework/core/invoke.h"
#include "framework/core/command_table.h"
#include "src/lib.h"
#include "tests/support/files.h"

namespace vl::harness {

// A fresh folder under the system temporary folder, removed with its contents on destruction.
using TempDir = test_support::TempDir;

// Service addresses that lead nowhere: a closed port on the loopback interface, so that a test
// never reaches out by accident. Point the ones a test needs at its fake server.
ServiceHosts unreachable_hosts();

struct HostOptions {
  // Background tasks off by default: no video server on a fixed port, no tool downloads, no
  // queue worker. Turn on what a test needs. The tool managers get unreachable_hosts() unless
  // `setup.hosts` is set.
  SetupOptions setup = SetupOptions::headless();
  // False: the application handle only; call vl::try_setup_app yourself.
  bool run_setup = true;
  // The data folder; default "<temp>/data", which does not exist until setup creates it.
  std::optional<std::filesystem::path> data_dir;
  // How long call() waits for an answer: a bound against hangs, generous because calls that run
  // the real yt-dlp (a Python program) take many seconds to start on a loaded or 2-core machine.
  std::chrono::milliseconds call_timeout{180000};
};

class Host {
 public:
  Host();
  explicit Host(HostOptions options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const AppHandle& app() const { return *app_; }
  RecordingSink& events() const { return *sink_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  // A scratch folder of this host (holds the default data folder), removed with it.
  const std::filesystem::path& temp_dir() const { return temp_.path(); }
  // What setup returned (success when it was not run).
  const Result<void>& setup_result() const { return setup_result_; }

  // One call through the application's dispatcher, waiting for its single answer. A name that
  // is not a command answers "Command {name} not found", as the window does. No answer within
  // the time-out: a test failure and an error answer.
  InvokeAnswer call(std::string_view name, nlohmann::json args = nlohmann::json::object()) const;
  // The parsed result of a call that must succeed; a test failure (and null) otherwise.
  nlohmann::json call_ok(std::string_view name,
                         nlohmann::json args = nlohmann::json::object()) const;
  // The error text of a call that must fail; a test failure (and "") otherwise.
  std::string call_error(std::string_view name,
                         nlohmann::json args = nlohmann::json::object()) const;

  // Starts a call and returns at once; the future holds its answer.
  std::future<InvokeAnswer> call_async(std::string_view name,
                                       nlohmann::json args = nlohmann::json::object()) const;
  // The same through another command table (test-only commands).
  std::future<InvokeAnswer> call_async(const commands::CommandTable& table, std::string_view name,
                                       nlohmann::json args = nlohmann::json::object()) const;
  // Waits for an answer of call_async for the host's time-out.
  InvokeAnswer wait(std::future<InvokeAnswer>& answer, std::string_view name) const;

 private:
  HostOptions options_;
  TempDir temp_;
  std::filesystem::path data_dir_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<RecordingSink> sink_;
  std::unique_ptr<AppHandle> app_;
  Result<void> setup_result_;
};

// A readable form of an answer for assertion messages: "json: ..." or "error: ...".
std::string describe(const InvokeAnswer& answer);

}  // namespace vl::harness
