// The machinery behind the dispatcher: a command is declared once by its name, its argument keys
// and its body; reading the arguments and answering come from that declaration.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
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
#include "framework/core/invoke.h"

namespace vl::commands {

// A command's answer: the compact JSON text of its result ("null" for none), or an error whose
// outermost message becomes the error text.
using Answer = Result<std::string>;

// Reading one argument from the call's object. The errors carry the full text that the page
// receives: "invalid args `{key}` for command `{command}`: {reason}".
Result<std::string> read_string_arg(const nlohmann::json& args, std::string_view key,
                                    std::string_view command);
Result<bool> read_bool_arg(const nlohmann::json& args, std::string_view key,
                           std::string_view command);
// Absent key or null: none.
Result<std::optional<std::string>> read_optional_string_arg(const nlohmann::json& args,
                                                            std::string_view key,
                                                            std::string_view command);

namespace detail {

template <class T>
struct ArgReader;
template <>
struct ArgReader<std::string> {
  static Result<std::string> read(const nlohmann::json& a, std::string_view k, std::string_view c) {
    return read_string_arg(a, k, c);
  }
};
template <>
struct ArgReader<bool> {
  static Result<bool> read(const nlohmann::json& a, std::string_view k, std::string_view c) {
    return read_bool_arg(a, k, c);
  }
};
template <>
struct ArgReader<std::optional<std::string>> {
  static Result<std::optional<std::string>> read(const nlohmann::json& a, std::string_view k,
                                                 std::string_view c) {
    return read_optional_string_arg(a, k, c);
  }
};

template <class F>
struct BodyTraits;
template <class... A>
struct BodyTraits<Answer (*)(const AppHandle&, A...)> {
  using Values = std::tuple<std::optional<std::decay_t<A>>...>;
  static constexpr std::size_t arity = sizeof...(A);
};

template <class T>
bool read_into(std::optional<T>& slot, const nlohmann::json& args, std::string_view key,
               std::string_view command, std::optional<Error>& failure) {
  auto r = ArgReader<T>::read(args, key, command);
  if (!r) {
    failure = std::move(r).error();
    return false;
  }
  slot.emplace(std::move(r).value());
  return true;
}

template <auto Body, std::size_t N, std::size_t... I>
Answer run_body(const AppHandle& app, [[maybe_unused]] const nlohmann::json& args,
                [[maybe_unused]] std::string_view command,
                [[maybe_unused]] const std::array<std::string_view, N>& keys,
                std::index_sequence<I...>) {
  typename BodyTraits<decltype(Body)>::Values values;
  std::optional<Error> failure;
  // Arguments are read in declared order and the first failure ends the call; && keeps both.
  bool filled = (read_into(std::get<I>(values), args, keys[I], command, failure) && ...);
  if (!filled) return std::move(*failure);
  return Body(app, std::move(*std::get<I>(values))...);
}

}  // namespace detail

// One entry of a command table.
struct CommandSpec {
  std::string_view name;
  // Reads the arguments and runs the body, on the calling thread.
  std::function<Answer(const AppHandle&, const nlohmann::json& args)> run;
};

// Declares a command: `command<&body>("name", "key1", "key2")`, the keys in the order of the
// body's parameters after the application handle. Each parameter's type (std::string, bool,
// std::optional<std::string>) decides how its argument is read.
template <auto Body, class... Keys>
CommandSpec command(std::string_view name, Keys... keys) {
  using Traits = detail::BodyTraits<decltype(Body)>;
  static_assert(sizeof...(Keys) == Traits::arity, "one key per argument of the body");
  std::array<std::string_view, sizeof...(Keys)> key_list{std::string_view(keys)...};
  return CommandSpec{name, [name, key_list](const AppHandle& app, const nlohmann::json& args) {
                       return detail::run_body<Body>(app, args, name, key_list,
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

// The table of the application's commands.
const CommandTable& command_table();

// The dispatcher over any table: false, without starting or answering anything, for a name not
// in it; otherwise the call runs as its own task on the runtime's blocking pool and answers
// through `call.respond` exactly once, also when its body throws.
bool dispatch_with(const CommandTable& table, const AppHandle& app, CommandCall call);

// Runs one call to its answer on the calling thread (the inside of a dispatched task).
InvokeAnswer run_command(const CommandSpec& command, const AppHandle& app,
                         const nlohmann::json& args);

}  // namespace vl::commands
