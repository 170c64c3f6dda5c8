/*
 * Reads single arguments out of a call's JSON object and turns each failure into one error format.
 * The read_arg specializations look the key up with find_arg, then pass the value to convert,
 * which wraps the JSON reader's message through invalid_args. They differ only in what an absent
 * key means: an error for std::string and bool, an empty optional for the optional string.
 */
#include "framework/core/command_args.h"

#include <fmt/format.h>

#include <utility>

#include "base/json/json.h"

namespace vl::commands {

namespace {

// The value under `key`, or null when the arguments hold none.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key) {
  // Arguments that are not an object count as holding no keys, so a required read reports a
  // missing key. The pointer returned below points into `args` and is valid only while that lives
  // unchanged.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  return it == args.end() ? nullptr : &*it;
}

// A present value converted by the JSON reader, whose mismatch texts become the reason.
template <class T>
Result<T> convert(const nlohmann::json& value, std::string_view key, std::string_view command) {
  auto r = json::from_value<T>(value);
  if (!r) return invalid_args(command, key, r.error().message());
  return std::move(r).value();
}

}  // namespace

Error invalid_args(std::string_view command, std::string_view key, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

Error missing_key(std::string_view command, std::string_view key) {
  // The command and key appear twice in the text: for key "path" of "open" it reads "invalid args
  // `path` for command `open`: command open missing required key path".
  return invalid_args(command, key,
                      fmt::format("command {} missing required key {}", command, key));
}

Error args_not_an_object(std::string_view command) {
  return Error(
      fmt::format("invalid args for command `{}`: the arguments must be a JSON object", command));
}

Result<void> check_arg_depth(const nlohmann::json& args, std::string_view command) {
  // Passes anything but an object, since there is no key to name in an error.
  if (!args.is_object()) return {};
  for (const auto& [key, value] : args.items()) {
    if (auto deep = json::check_depth(value); !deep)
      return invalid_args(command, key, deep.error().message());
  }
  return {};
}

template <>
Result<std::string> read_arg<std::string>(const nlohmann::json& args, std::string_view key,
                                          std::string_view command) {
  const nlohmann::json* v = find_arg(args, key);
  // Null here means the key is absent. A key holding JSON null is found and goes on to convert.
  if (!v) return missing_key(command, key);
  return convert<std::string>(*v, key, command);
}

template <>
Result<bool> read_arg<bool>(const nlohmann::json& args, std::string_view key,
                            std::string_view command) {
  const nlohmann::json* v = find_arg(args, key);
  if (!v) return missing_key(command, key);
  return convert<bool>(*v, key, command);
}

template <>
Result<std::optional<std::string>> read_arg<std::optional<std::string>>(const nlohmann::json& args,
                                                                        std::string_view key,
                                                                        std::string_view command) {
  const nlohmann::json* v = find_arg(args, key);
  // Only an absent key ends here; a present null is left to the JSON reader.
  if (!v) return std::optional<std::string>();
  return convert<std::optional<std::string>>(*v, key, command);
}

}  // namespace vl::commands
