// Small helpers for the tool tests: a fresh folder per test and an app handle that records.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/core/app_handle.h"
#include "tests/support/files.h"

namespace vl::testing {

// A fresh private folder, removed with its contents at the end of the test.
using TempFolder = test_support::TempDir;
using test_support::read_file;
using test_support::write_file;

// Records every event and, when set, calls `on_emit` as each one goes out (to look at the state
// of things at that moment).
class ProbingSink : public RecordingSink {
 public:
  void emit(const std::string& event, const std::string& payload_json) override {
    RecordingSink::emit(event, payload_json);
    if (on_emit) on_emit(event, payload_json);
  }
  std::function<void(const std::string&, const std::string&)> on_emit;
};

struct RecordingApp {
  explicit RecordingApp(const std::filesystem::path& data_dir)
      : sink(std::make_shared<ProbingSink>()),
        app(std::make_shared<Runtime>(1), sink, AppHandle::Options{data_dir}) {}
  std::shared_ptr<ProbingSink> sink;
  AppHandle app;

  // The "message" texts of every event named `name`, in order.
  std::vector<std::string> messages(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& e : sink->events_named(name)) out.push_back(e.payload);
    return out;
  }
};

// {"message":"..."} as the managers send it.
inline std::string msg(const std::string& text) { return R"({"message":")" + text + R"("})"; }

}  // namespace vl::testing
