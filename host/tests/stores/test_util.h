// Small helpers shared by the store tests: a fresh folder per test and whole-file I/O.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/core/app_handle.h"
#include "tests/support/files.h"

namespace vl::testing {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// An application handle whose application-data folder is `dir`.
inline AppHandle app_on(const std::filesystem::path& dir) {
  AppHandle::Options opts;
  opts.data_dir = dir;
  return AppHandle(nullptr, nullptr, opts);
}

// Names in a folder other than `keep`, to catch stray temporary files.
inline std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vl::testing
