/*
 * Tests the helpers that commands use to read their JSON arguments and find shared state, chiefly
 * the exact error texts. Arguments are checked for nesting depth, then read by key into a typed
 * result, where a failure names both key and command. State is looked up by its type's key on an
 * AppHandle, and succeeds once an object of that type has been managed there.
 */
#include "framework/core/command_args.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "framework/core/command_table.h"
#include "framework/core/runtime.h"

namespace vl {
namespace {

using nlohmann::json;

// `depth` nested arrays around a number, built without recursion.
json nested(int depth) {
  json value = 1;
  // Each pass wraps the value so far in one more array, so a depth of 2 gives [[1]]. The moves
  // matter: copying a json value recurses once per level, which at a depth of 100000 could exhaust
  // the stack.
  for (int i = 0; i < depth; ++i) {
    json outer = json::array();
    outer.push_back(std::move(value));
    value = std::move(outer);
  }
  return value;
}

// A hostile depth in any argument is the argument error of its key, and checking it costs no
// stack; the JSON reader's own bound (127 nested arrays and objects) still passes.
TEST(CommandArgs, ArgumentDepthIsBounded) {
  for (int depth : {0, 1, 127}) {
    json args = {{"event", "e"}, {"payload", nested(depth)}};
    EXPECT_TRUE(commands::check_arg_depth(args, "emit").ok()) << depth;
  }
  // 128 is the first depth refused. Levels are counted inside the argument: 127 arrays pass
  // although the args object around them adds one more.
  for (int depth : {128, 100000}) {
    json args = {{"event", "e"}, {"payload", nested(depth)}};
    auto r = commands::check_arg_depth(args, "emit");
    ASSERT_FALSE(r.ok()) << depth;
    EXPECT_EQ(r.error().message(),
              "invalid args `payload` for command `emit`: recursion limit exceeded");
  }
  // Objects count as arrays do, at any key.
  json deep_object = json::object();
  // The inner braces form a key and value pair, so each pass makes an object with the single key
  // "k". 200 passes around the empty object give 201 levels, well over the bound.
  for (int i = 0; i < 200; ++i) deep_object = json{{"k", std::move(deep_object)}};
  auto r = commands::check_arg_depth({{"options", std::move(deep_object)}}, "open");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "invalid args `options` for command `open`: recursion limit exceeded");
}

TEST(CommandArgs, ReadersAnswerTheArgumentErrors) {
  json args = {{"s", "text"}, {"b", true}, {"n", nullptr}, {"i", 5}};
  EXPECT_EQ(*commands::read_arg<std::string>(args, "s", "c"), "text");
  EXPECT_EQ(*commands::read_arg<bool>(args, "b", "c"), true);
  EXPECT_EQ(*commands::read_arg<std::optional<std::string>>(args, "n", "c"), std::nullopt);
  // For an optional, an absent key and an explicit null both succeed as nullopt; for a plain
  // string the cases below are two different errors.
  EXPECT_EQ(*commands::read_arg<std::optional<std::string>>(args, "absent", "c"), std::nullopt);
  struct Case {
    Result<std::string> got;
    const char* error;
  };
  // The last case passes a deep array where an object is expected; it answers as a missing key,
  // like an object without "s".
  const Case cases[] = {
      {commands::read_arg<std::string>(args, "absent", "c"),
       "invalid args `absent` for command `c`: command c missing required key absent"},
      {commands::read_arg<std::string>(args, "i", "c"),
       "invalid args `i` for command `c`: invalid type: integer `5`, expected a string"},
      {commands::read_arg<std::string>(args, "n", "c"),
       "invalid args `n` for command `c`: invalid type: null, expected a string"},
      {commands::read_arg<std::string>(nested(100000), "s", "c"),
       "invalid args `s` for command `c`: command c missing required key s"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.got.ok()) << c.error;
    EXPECT_EQ(c.got.error().message(), c.error);
  }
  EXPECT_EQ(commands::args_not_an_object("c").message(),
            "invalid args for command `c`: the arguments must be a JSON object");
}

// A state type names its key; the error names it, and the command inside one.
struct Unregistered {
  static constexpr std::string_view kStateKey = "unregistered";
};

TEST(CommandArgs, MissingStateNamesItsKey) {
  AppHandle app(std::make_shared<Runtime>(), nullptr, {});
  // Nothing has been managed on `app` yet, so the lookup fails as an ordinary error result that
  // the command can return.
  auto in_command = commands::need<Unregistered>({app, "get_things"});
  ASSERT_FALSE(in_command.ok());
  EXPECT_EQ(in_command.error().message(),
            "state `unregistered` is not registered for command `get_things`");
  // An empty command name stands for a call from outside a command, and the message then leaves
  // out its "for command" part.
  auto outside = commands::need<Unregistered>({app, {}});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error().message(), "state `unregistered` is not registered");
  // The same handle now finds the state, so registering it after a failed lookup is enough.
  app.manage(std::make_shared<Unregistered>());
  EXPECT_TRUE(commands::need<Unregistered>({app, "get_things"}).ok());
}

}  // namespace
}  // namespace vl
