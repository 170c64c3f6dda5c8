#include "framework/core/command_table.h"

#include <fmt/format.h>

#include <exception>

namespace vl::commands {

Error state_not_registered(std::string_view key, std::string_view command) {
  if (command.empty()) return Error(fmt::format("state `{}` is not registered", key));
  return Error(fmt::format("state `{}` is not registered for command `{}`", key, command));
}

CommandTable::CommandTable(std::vector<CommandSpec> specs) : specs_(std::move(specs)) {
  for (std::size_t i = 0; i < specs_.size(); ++i) index_.emplace(specs_[i].name, i);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &specs_[it->second];
}

InvokeAnswer run_command(const CommandSpec& command, const AppHandle& app,
                         const nlohmann::json& args) {
  try {
    Answer answer = command.run(app, args);
    if (!answer) return InvokeAnswer::error(answer.error().message());
    return InvokeAnswer::json(std::move(answer).value());
  } catch (const std::exception& e) {
    return InvokeAnswer::error(e.what());
  } catch (...) {
    return InvokeAnswer::error(fmt::format("Command {} failed", command.name));
  }
}

namespace {

// Holds a call's responder until its one answer. A task that the runtime drops without running
// it (refused, or still queued at shutdown) answers as it is destroyed, so that no call is left
// without an answer.
class PendingAnswer {
 public:
  explicit PendingAnswer(Responder respond) : respond_(std::move(respond)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    try {
      send(InvokeAnswer::error("The application is shutting down"));
    } catch (...) {
      // The page is gone with the application; nobody is left to tell.
    }
  }

  void send(InvokeAnswer answer) {
    Responder respond = std::move(respond_);
    respond_ = nullptr;
    if (respond) respond(std::move(answer));
  }

 private:
  Responder respond_;
};

}  // namespace

bool dispatch_with(const CommandTable& table, const AppHandle& app, CommandCall call) {
  const CommandSpec* found = table.find(call.name);
  if (!found) return false;
  auto pending = std::make_shared<PendingAnswer>(std::move(call.respond));
  // The task owns a copy of the entry, so a table may go away while its calls still run.
  auto task = [command = *found, app, args = std::move(call.args), pending] {
    pending->send(run_command(command, app, args));
  };
  // A refused task is destroyed unrun, and its answer goes out then.
  (void)app.runtime().spawn_blocking(std::move(task));
  return true;
}

}  // namespace vl::commands
