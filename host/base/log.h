// Diagnostic lines on the standard error and standard output streams. Tests replace the sinks
// to read what was written.
//
// Writing a line never waits for the stream: a thread per stream writes what is queued, and a
// line that finds the queue full (nobody reads the output: a paused terminal, an unread pipe) is
// dropped and counted. Once the stream moves again, a line gives the number dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vl::log {

// Receives one line, without its line feed.
using Sink = std::function<void(std::string_view)>;

// Writes `line` and a line feed to standard error (or the installed sink). Thread-safe.
void error_line(std::string_view line);
// Writes `line` and a line feed to standard output (or the installed sink). Thread-safe.
void out_line(std::string_view line);

// Waits at most `limit` for the lines queued so far to reach the streams; false when they did
// not. For ends of the process that skip the usual exit.
bool flush(std::chrono::milliseconds limit = std::chrono::seconds(1));

// Installs a sink (an empty function restores the real stream); returns the previous one.
Sink set_error_sink(Sink sink);
Sink set_out_sink(Sink sink);

// Collects every standard-error and standard-output line while it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<std::string> error_lines() const;
  std::vector<std::string> out_lines() const;

 private:
  struct State {
    mutable std::mutex mu;
    std::vector<std::string> err, out;
  };
  std::shared_ptr<State> state_;
  Sink prev_err_, prev_out_;
};

}  // namespace vl::log
