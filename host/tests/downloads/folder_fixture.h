// A test's own folder with files of given ages.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

namespace vl::test_support {

class FolderTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::filesystem::path dir = tmp.path() / "f";
  void SetUp() override { std::filesystem::create_directories(dir); }
  std::filesystem::path put(const std::string& name, std::string content = "data") {
    write_file(dir / name, content);
    return dir / name;
  }
  // Sets the file's modification time to `age` before `now` (negative: in the future).
  void age(const std::filesystem::path& p, std::chrono::system_clock::time_point now,
           std::chrono::nanoseconds age) {
    auto t = now - age;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }
};

}  // namespace vl::test_support
