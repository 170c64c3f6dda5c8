#include "base/log.h"

#include <cstdio>
#include <string>

namespace vl::log {
namespace {

struct Sinks {
  std::mutex mu;
  Sink err, out;
};

Sinks& sinks() {
  static Sinks s;
  return s;
}

void write(Sink Sinks::*which, std::FILE* stream, std::string_view line) {
  auto& s = sinks();
  std::lock_guard lock(s.mu);
  if (s.*which) {
    (s.*which)(line);
    return;
  }
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void error_line(std::string_view line) { write(&Sinks::err, stderr, line); }
void out_line(std::string_view line) { write(&Sinks::out, stdout, line); }

Sink set_error_sink(Sink sink) {
  std::lock_guard lock(sinks().mu);
  std::swap(sinks().err, sink);
  return sink;
}

Sink set_out_sink(Sink sink) {
  std::lock_guard lock(sinks().mu);
  std::swap(sinks().out, sink);
  return sink;
}

Capture::Capture() : state_(std::make_shared<State>()) {
  auto st = state_;
  prev_err_ = set_error_sink([st](std::string_view l) {
    std::lock_guard lock(st->mu);
    st->err.emplace_back(l);
  });
  prev_out_ = set_out_sink([st](std::string_view l) {
    std::lock_guard lock(st->mu);
    st->out.emplace_back(l);
  });
}

Capture::~Capture() {
  set_error_sink(std::move(prev_err_));
  set_out_sink(std::move(prev_out_));
}

std::vector<std::string> Capture::error_lines() const {
  std::lock_guard lock(state_->mu);
  return state_->err;
}

std::vector<std::string> Capture::out_lines() const {
  std::lock_guard lock(state_->mu);
  return state_->out;
}

}  // namespace vl::log
