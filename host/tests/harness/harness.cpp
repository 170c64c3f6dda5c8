/*
 * Runs commands against a headless application and turns their answers into values a test can
 * check. The constructor builds the application handle on a runtime and a recording sink and, if
 * asked, runs the setup; the destructor stops the runtime and then clears the state. A call goes
 * through call_async, which pairs a responder with a future and hands both name and arguments to a
 * dispatcher, then through wait, which applies the host's time-out. call_ok and call_error build
 * on call and report an answer of the wrong kind as a test failure.
 */
#include "tests/harness/harness.h"

#include <gtest/gtest.h>

#include <atomic>

#include "src/commands/dispatch.h"

namespace vl::harness {

ServiceHosts unreachable_hosts() {
  // Port 1 on the loopback interface: nothing listens there, so a connection fails at once.
  const std::string origin = "http://127.0.0.1:1";
  ServiceHosts h;
  h.video_web = origin;
  h.video_thumbnails = origin;
  h.video_avatars = origin;
  h.code_api = origin;
  h.code_web = origin;
  return h;
}

Host::Host() : Host(HostOptions{}) {}

// The initializers read options_ and temp_, not the moved-from parameter, so both members must
// stay declared before data_dir_ in the class.
Host::Host(HostOptions options)
    : options_(std::move(options)),
      data_dir_(options_.data_dir.value_or(temp_.path() / "data")),
      runtime_(std::make_shared<Runtime>()),
      sink_(std::make_shared<RecordingSink>()) {
  AppHandle::Options app_options;
  app_options.data_dir = data_dir_;
  app_ = std::make_unique<AppHandle>(runtime_, sink_, std::move(app_options));
  if (!options_.setup.hosts) options_.setup.hosts = unreachable_hosts();
  if (options_.run_setup) setup_result_ = try_setup_app(*app_, options_.setup);
}

Host::~Host() {
  // Shutdown comes first: from then on the runtime refuses new blocking jobs, so none can start on
  // state that is being cleared.
  runtime_->shutdown();
  app_->clear_state();
}

namespace {

// Sets the promise on the first answer only; a second answer is a fault of the caller.
std::pair<Responder, std::future<InvokeAnswer>> one_answer(std::string name) {
  auto promise = std::make_shared<std::promise<InvokeAnswer>>();
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto future = promise->get_future();
  Responder respond = [promise, answered, name](InvokeAnswer answer) {
    // exchange returns the earlier value in one atomic step, so of two threads answering together
    // one alone sets the promise. A second set_value would throw.
    if (answered->exchange(true)) {
      ADD_FAILURE() << "command " << name << " answered more than once";
      return;
    }
    promise->set_value(std::move(answer));
  };
  return {std::move(respond), std::move(future)};
}

std::future<InvokeAnswer> ready(InvokeAnswer answer) {
  std::promise<InvokeAnswer> p;
  p.set_value(std::move(answer));
  return p.get_future();
}

}  // namespace

std::future<InvokeAnswer> Host::call_async(std::string_view name, nlohmann::json args) const {
  auto [respond, future] = one_answer(std::string(name));
  CommandCall call{std::string(name), std::move(args), std::move(respond)};
  if (!dispatch_command(*app_, std::move(call)))
    return ready(InvokeAnswer::error("Command " + std::string(name) + " not found"));
  // The move is needed: a structured binding is not moved implicitly on return, and a future
  // cannot be copied.
  return std::move(future);
}

std::future<InvokeAnswer> Host::call_async(const commands::CommandTable& table,
                                           std::string_view name, nlohmann::json args) const {
  auto [respond, future] = one_answer(std::string(name));
  CommandCall call{std::string(name), std::move(args), std::move(respond)};
  if (!commands::dispatch_with(table, *app_, std::move(call)))
    return ready(InvokeAnswer::error("Command " + std::string(name) + " not found"));
  return std::move(future);
}

InvokeAnswer Host::wait(std::future<InvokeAnswer>& answer, std::string_view name) const {
  if (answer.wait_for(options_.call_timeout) != std::future_status::ready) {
    std::string text = "no answer from " + std::string(name) + " within " +
                       std::to_string(options_.call_timeout.count()) + " ms";
    ADD_FAILURE() << text;
    return InvokeAnswer::error(text);
  }
  // get() empties the future, so an answer can be waited for successfully once.
  return answer.get();
}

InvokeAnswer Host::call(std::string_view name, nlohmann::json args) const {
  auto future = call_async(name, std::move(args));
  return wait(future, name);
}

nlohmann::json Host::call_ok(std::string_view name, nlohmann::json args) const {
  InvokeAnswer a = call(name, std::move(args));
  if (a.kind != InvokeAnswer::Kind::Json) {
    ADD_FAILURE() << name << " failed: " << describe(a);
    return nullptr;
  }
  // With exceptions off, bad text gives a discarded value, which is reported with the body and
  // still returned.
  auto parsed = nlohmann::json::parse(a.body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) ADD_FAILURE() << name << " answered text that is not JSON: " << a.body;
  return parsed;
}

std::string Host::call_error(std::string_view name, nlohmann::json args) const {
  InvokeAnswer a = call(name, std::move(args));
  if (a.kind != InvokeAnswer::Kind::Error) {
    ADD_FAILURE() << name << " was expected to fail, got " << describe(a);
    return "";
  }
  return a.body;
}

std::string describe(const InvokeAnswer& answer) {
  switch (answer.kind) {
    case InvokeAnswer::Kind::Json:
      return "json: " + answer.body;
    case InvokeAnswer::Kind::Binary:
      return "binary: " + std::to_string(answer.body.size()) + " bytes";
    case InvokeAnswer::Kind::File:
      return "an open file";
    case InvokeAnswer::Kind::Error:
      return "error: " + answer.body;
  }
  return "?";
}

}  // namespace vl::harness
