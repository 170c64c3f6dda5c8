// Log lines on a stream that nobody reads.
#include "base/log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace vl {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  if (start != text.size()) lines.push_back("unended: " + text.substr(start));
  return lines;
}

TEST(Log, AStreamNobodyReadsNeverHoldsTheWriter) {
  struct Case {
    int fd;
    void (*write)(std::string_view);
  };
  for (const Case& c :
       {Case{STDOUT_FILENO, &log::out_line}, Case{STDERR_FILENO, &log::error_line}}) {
    SCOPED_TRACE(c.fd);
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::fflush(nullptr);
    const int saved = ::dup(c.fd);
    ::dup2(p[1], c.fd);
    ::close(p[1]);

    // Far more than the pipe and the writer's queue hold together.
    constexpr int kLines = 30000;
    const std::string pad(90, 'x');
    auto line = [&](int i) { return "line " + std::to_string(i) + " " + pad; };
    auto writing = std::async(std::launch::async, [&] {
      for (int i = 0; i < kLines; ++i) c.write(line(i));
    });
    const bool returned = writing.wait_for(10s) == std::future_status::ready;

    // Now the output is read, which also lets go of a writer that did wait.
    std::string got;
    std::thread reader([&] {
      char buf[1 << 16];
      for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<size_t>(n));
    });
    writing.wait();
    // Once the output has taken what was queued, a line goes through again.
    bool flushed = log::flush(10s);
    c.write("after");
    flushed = log::flush(10s) && flushed;
    ::dup2(saved, c.fd);
    ::close(saved);
    reader.join();
    ::close(p[0]);

    EXPECT_TRUE(returned);
    EXPECT_TRUE(flushed);
    // Whole lines in order; where some were dropped, one line says how many.
    const auto lines = split_lines(got);
    int next = 0;
    int notes = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      int dropped = 0;
      char tail[64] = {};
      if (std::sscanf(lines[i].c_str(), "(%d %63[^\n]", &dropped, tail) == 2) {
        EXPECT_EQ(std::string(tail), "log lines dropped: the output was not taking them)");
        EXPECT_GT(dropped, 0);
        next += dropped;
        ++notes;
        continue;
      }
      ASSERT_EQ(lines[i], line(next)) << "line " << i;
      ++next;
    }
    EXPECT_EQ(next, kLines);
    EXPECT_GE(notes, 1);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "after");
  }
}

}  // namespace
}  // namespace vl
