// The machinery behind a dispatcher: a command is declared once by its name, its argument keys
// and its body; reading the arguments and answering come from that declaration. The
// application's table of names and its bodies live with the application.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "framework/core/app_handle.h"
#include "framework/core/command_args.h"
#include "framework/core/invoke.h"

namespace vl::commands {

// A command's answer: the compact JSON text of its result ("null" for none), or an error whose
// outermost message becomes the error text.
using Answer = Result<std::string>;

// What a body knows of its call: the application, and the command's name (empty for work that
// no command started).
struct Call {
  const AppHandle& app;
  std::string_view command;
};

// "state `{key}` is not registered", followed by " for command `{command}`" inside a command.
Error state_not_registered(std::string_view key, std::string_view command);

// The registered state of type T, which names its key in `T::kStateKey`; the error above when
// start-up registered none.
template <class T>
Result<std::shared_ptr<T>> need(const Call& call) {
  if (std::shared_ptr<T> value = call.app.state<T>()) return value;
  return state_not_registered(T::kStateKey, call.command);
}

namespace detail {

template <class F>
struct BodyTraits;
template <class... A>
struct BodyTraits<Answer (*)(const Call&, A...)> {
  using Values = std::tuple<std::optional<std::decay_t<A>>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class T>
bool read_into(std::optional<T>& slot, const nlohmann::json& args, std::string_view key,
               std::string_view command, std::optional<Error>& failure) {
  auto r = read_arg<T>(args, key, command);
  if (!r) {
    failure = std::move(r).error();
    return false;
  }
  slot.emplace(std::move(r).value());
  return true;
}

template <auto Body, std::size_t N, std::size_t... I>
Answer run_body(const Call& call, [[maybe_unused]] const nlohmann::json& args,
                [[maybe_unused]] const std::array<std::string_view, N>& keys,
                std::index_sequence<I...>) {
  typename BodyTraits<decltype(Body)>::Values values;
  std::optional<Error> failure;
  // Arguments are read in declared order and the first failure ends the call; && keeps both.
  bool filled = (read_into(std::get<I>(values), args, keys[I], call.command, failure) && ...);
  if (!filled) return std::move(*failure);
  return Body(call, std::move(*std::get<I>(values))...);
}

}  // namespace detail

// One entry of a command table.
struct CommandSpec {
  std::string_view name;
  // Reads the arguments and runs the body, on the calling thread.
  std::function<Answer(const AppHandle&, const nlohmann::json& args)> run;
};

// Declares a command: `command<&body>("name", "key1", "key2")`, the keys in the order of the
// body's parameters after the call. Each parameter's type (std::string, bool,
// std::optional<std::string>) decides how its argument is read (read_arg).
template <auto Body, class... Keys>
CommandSpec command(std::string_view name, Keys... keys) {
  using Traits = detail::BodyTraits<decltype(Body)>;
  static_assert(sizeof...(Keys) == Traits::arity, "one key per argument of the body");
  std::array<std::string_view, sizeof...(Keys)> key_list{std::string_view(keys)...};
  return CommandSpec{name, [name, key_list](const AppHandle& app, const nlohmann::json& args) {
                       return detail::run_body<Body>(Call{app, name}, args, key_list,
                                                     std::make_index_sequence<Traits::arity>{});
                     }};
}

// Names to commands, exact and case-sensitive.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandSpec> specs);
  const CommandSpec* find(std::string_view name) const;
  const std::vector<CommandSpec>& specs() const { return specs_; }

 private:
  std::vector<CommandSpec> specs_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

// The dispatcher over any table: false, without starting or answering anything, for a name not
// in it; otherwise the call runs as its own task on the runtime's blocking pool and answers
// through `call.respond` exactly once, also when its body throws.
bool dispatch_with(const CommandTable& table, const AppHandle& app, CommandCall call);

// Runs one call to its answer on the calling thread (the inside of a dispatched task).
InvokeAnswer run_command(const CommandSpec& command, const AppHandle& app,
                         const nlohmann::json& args);

}  // namespace vl::commands
