// Reading a command's arguments from the page's JSON object, for the dispatcher's commands and
// the bridge's plugins alike. Every error carries the text that the page receives:
// "invalid args `{key}` for command `{command}`: {reason}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace vl::commands {

// "invalid args `{key}` for command `{command}`: {reason}".
Error invalid_args(std::string_view command, std::string_view key, std::string_view reason);
// The invalid-arguments error for a required key that the call lacks.
Error missing_key(std::string_view command, std::string_view key);
// The arguments of a call are not a JSON object.
Error args_not_an_object(std::string_view command);

// Every argument of `args` nests at most as deep as the JSON reader takes; otherwise the
// invalid-arguments error of the first that does not ("recursion limit exceeded"). Whatever
// copies, writes or walks an argument whole needs this first: such work recurses.
Result<void> check_arg_depth(const nlohmann::json& args, std::string_view command);

// The argument `key` as T: std::string, bool or std::optional<std::string> (absent or null:
// none). A missing key or a value of another type is the invalid-arguments error, with the JSON
// reader's words for the mismatch.
template <class T>
Result<T> read_arg(const nlohmann::json& args, std::string_view key, std::string_view command);
template <>
Result<std::string> read_arg<std::string>(const nlohmann::json&, std::string_view,
                                          std::string_view);
template <>
Result<bool> read_arg<bool>(const nlohmann::json&, std::string_view, std::string_view);
template <>
Result<std::optional<std::string>> read_arg<std::optional<std::string>>(const nlohmann::json&,
                                                                        std::string_view,
                                                                        std::string_view);

}  // namespace vl::commands
