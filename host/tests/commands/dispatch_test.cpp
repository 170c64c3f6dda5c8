#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/core/command_table.h"
#include "src/commands/dispatch.h"
#include "tests/harness/harness.h"

namespace vl {
namespace {

using commands::Answer;
using commands::command;
using commands::CommandTable;
using harness::Host;
using nlohmann::json;
using namespace std::chrono_literals;

// The names the page calls, exactly as it sends them.
const char* const kCommandNames[] = {
    "add_channel",
    "get_channels",
    "remove_channel",
    "add_playlist",
    "get_playlists",
    "remove_playlist",
    "get_videos",
    "refresh_channel_videos",
    "get_playlist_videos",
    "refresh_playlist_videos",
    "extract_videos_from_page",
    "get_channel_url_from_video",
    "get_settings",
    "set_download_directory",
    "set_enable_quality_selection",
    "update_ytdlp",
    "get_ytdlp_version",
    "get_adhoc_downloads",
    "add_to_queue",
    "add_direct_to_queue",
    "get_queue",
    "remove_from_queue",
    "download_video",
    "download_video_direct",
    "cancel_download",
    "get_video_formats",
    "is_video_downloaded",
    "get_download_path",
    "verify_video_file",
    "delete_downloaded_video",
    "delete_orphan_files",
    "convert_video_to_mp3",
    "has_mp3_file",
    "get_mp3_path",
    "get_video_url",
};

// The table holds exactly the names the page sends.
TEST(Dispatch, TableHoldsTheCommandNames) {
  const auto& table = commands::command_table();
  std::set<std::string_view> expected(std::begin(kCommandNames), std::end(kCommandNames));
  for (const char* name : kCommandNames) EXPECT_NE(table.find(name), nullptr) << name;
  for (const auto& entry : table.specs()) EXPECT_TRUE(expected.count(entry.name)) << entry.name;
}

TEST(Dispatch, NamesMatchExactly) {
  Host host;
  // Case, surrounding blanks, prefixes and the plugin namespace are not command names; the
  // not-found text carries the name exactly as sent.
  for (const char* name : {"Get_Settings", "GET_SETTINGS", " get_settings", "get_settings ",
                           "get_setting", "get_settingsx", "", "plugin:fs|read_file"}) {
    CommandCall call{name, json::object(),
                     [name](InvokeAnswer) { ADD_FAILURE() << "answered " << name; }};
    EXPECT_FALSE(dispatch_command(host.app(), std::move(call))) << '"' << name << '"';
    EXPECT_EQ(host.call_error(name), std::string("Command ") + name + " not found");
  }
}

// Argument errors come before any body runs, so they hold whatever the bodies do.
TEST(Dispatch, ArgumentErrors) {
  Host host;
  struct Case {
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {"set_enable_quality_selection",
       {{"enabled", "true"}},
       "invalid args `enabled` for command `set_enable_quality_selection`: invalid type: string "
       "\"true\", expected a boolean"},
      {"set_enable_quality_selection",
       {{"enabled", 1}},
       "invalid args `enabled` for command `set_enable_quality_selection`: invalid type: integer "
       "`1`, expected a boolean"},
      {"set_enable_quality_selection", json::object(),
       "invalid args `enabled` for command `set_enable_quality_selection`: command "
       "set_enable_quality_selection missing required key enabled"},
      {"set_download_directory", json::object(),
       "invalid args `directory` for command `set_download_directory`: command "
       "set_download_directory missing required key directory"},
      {"remove_channel",
       {{"id", nullptr}},
       "invalid args `id` for command `remove_channel`: invalid type: null, expected a string"},
      {"get_videos",
       {{"url", json::array()}},
       "invalid args `url` for command `get_videos`: invalid type: sequence, expected a string"},
      {"get_channel_url_from_video",
       {{"url", "https://example.invalid/watch?v=x"}},
       "invalid args `videoUrl` for command `get_channel_url_from_video`: command "
       "get_channel_url_from_video missing required key videoUrl"},
      // Keys are read in declared order: the first missing one is reported.
      {"add_to_queue", json::object(),
       "invalid args `videoId` for command `add_to_queue`: command add_to_queue missing required "
       "key videoId"},
      {"add_to_queue",
       {{"videoId", "v"},
        {"videoUrl", "u"},
        {"videoTitle", "t"},
        {"channelId", "c"},
        {"channelName", "n"},
        {"formatId", 22}},
       "invalid args `formatId` for command `add_to_queue`: invalid type: integer `22`, expected "
       "a string"},
      // download_video needs its format id.
      {"download_video",
       {{"videoUrl", "u"}},
       "invalid args `formatId` for command `download_video`: command download_video missing "
       "required key formatId"},
      {"download_video",
       {{"videoUrl", "u"}, {"formatId", nullptr}},
       "invalid args `formatId` for command `download_video`: invalid type: null, expected a "
       "string"},
      {"convert_video_to_mp3",
       {{"videoId", "v"}, {"videoPath", false}},
       "invalid args `videoPath` for command `convert_video_to_mp3`: invalid type: boolean "
       "`false`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host.call_error(c.command, c.args), c.error) << c.command << " " << c.args.dump();
  // The rejected settings calls never reached the store.
  EXPECT_FALSE(std::filesystem::exists(host.data_dir() / "settings.json"));
}

// Commands without a value answer JSON null; keys a command does not read change nothing.
TEST(Dispatch, AnswersOfRealCommands) {
  Host host;
  const std::string dir = (host.temp_dir() / "videos").string();
  EXPECT_EQ(harness::describe(host.call("set_download_directory", {{"directory", dir}})),
            "json: null");
  EXPECT_EQ(harness::describe(host.call("remove_channel", {{"id", "UCnothing"}})), "json: null");
  EXPECT_EQ(host.call_ok("get_settings", {{"directory", "/elsewhere"}, {"enabled", "x"}}),
            json({{"download_directory", dir}, {"enable_quality_selection", false}}));
}

// A test-only table shows how arguments reach a body.
Answer echo(const commands::Call&, const std::string& name,
            const std::optional<std::string>& format, bool flag) {
  return json{{"name", name}, {"format", format ? json(*format) : json(nullptr)}, {"flag", flag}}
      .dump();
}
Answer nothing(const commands::Call&) { return std::string("null"); }
Answer fails(const commands::Call&) { return Error("outer message", {"inner cause"}); }
Answer throws_std(const commands::Call&) { throw std::runtime_error("body threw"); }
Answer throws_other(const commands::Call&) { throw 42; }

const CommandTable& test_table() {
  static const CommandTable table({
      command<&echo>("echo", "name", "formatId", "flag"),
      command<&nothing>("nothing"),
      command<&fails>("fails"),
      command<&throws_std>("throws_std"),
      command<&throws_other>("throws_other"),
  });
  return table;
}

TEST(Dispatch, ArgumentsReachTheBody) {
  Host host;
  auto run = [&](const char* name, json args) {
    auto f = host.call_async(test_table(), name, std::move(args));
    return host.wait(f, name);
  };
  struct Case {
    json args;
    const char* answer;
  };
  const Case cases[] = {
      // An optional key that is absent or null is none; extra keys are ignored.
      {{{"name", "a"}, {"flag", true}}, R"({"flag":true,"format":null,"name":"a"})"},
      {{{"name", "a"}, {"formatId", nullptr}, {"flag", false}},
       R"({"flag":false,"format":null,"name":"a"})"},
      {{{"name", "a"}, {"formatId", "137+140"}, {"flag", false}, {"other", 1}},
       R"({"flag":false,"format":"137+140","name":"a"})"},
  };
  for (const auto& c : cases) {
    auto a = run("echo", c.args);
    EXPECT_EQ(harness::describe(a), std::string("json: ") + c.answer) << c.args.dump();
  }
  // A body without a value answers JSON null, and arguments it does not ask for change nothing.
  EXPECT_EQ(harness::describe(run("nothing", {{"unused", "x"}})), "json: null");
}

TEST(Dispatch, FailingBodiesAnswerOnceWithTheOutermostMessage) {
  Host host;
  struct Case {
    const char* name;
    const char* error;
  };
  for (const auto& c : {Case{"fails", "outer message"}, Case{"throws_std", "body threw"},
                        Case{"throws_other", "Command throws_other failed"}}) {
    std::atomic<int> answers{0};
    std::promise<InvokeAnswer> first;
    CommandCall call{c.name, json::object(), [&](InvokeAnswer a) {
                       if (answers.fetch_add(1) == 0) first.set_value(std::move(a));
                     }};
    ASSERT_TRUE(commands::dispatch_with(test_table(), host.app(), std::move(call)));
    auto f = first.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready) << c.name;
    EXPECT_EQ(harness::describe(f.get()), std::string("error: ") + c.error);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(answers.load(), 1) << c.name;
  }
}

// Calls still waiting for a worker when the runtime stops are dropped unrun, and calls made
// after it stopped are refused; each still gets exactly one answer.
TEST(Dispatch, CallsCaughtByShutdownStillAnswerOnce) {
  Host host;
  constexpr int kCalls = 500;
  std::vector<std::atomic<int>> answers(kCalls + 1);
  std::atomic<int> refused{0};
  auto dispatch = [&](int i) {
    CommandCall call{"nothing", json::object(), [&, i](InvokeAnswer a) {
                       answers[i].fetch_add(1);
                       if (a.kind == InvokeAnswer::Kind::Error) {
                         EXPECT_EQ(a.body, "The application is shutting down");
                         refused.fetch_add(1);
                       }
                     }};
    ASSERT_TRUE(commands::dispatch_with(test_table(), host.app(), std::move(call)));
  };
  for (int i = 0; i < kCalls; ++i) dispatch(i);
  host.app().runtime().shutdown();
  dispatch(kCalls);
  // Calls that were running when shutdown returned have ended by now.
  for (int i = 0; i <= kCalls; ++i) EXPECT_EQ(answers[i].load(), 1) << "call " << i;
  EXPECT_GE(refused.load(), 1);
}

// Blocking bodies that wait for a gate the test opens; each records where it ran.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  int entered = 0;
  bool open = false;
  std::vector<std::thread::id> threads;
};
Gate* gate = nullptr;

Answer blocks(const commands::Call&) {
  std::unique_lock lock(gate->mu);
  ++gate->entered;
  gate->threads.push_back(std::this_thread::get_id());
  gate->cv.notify_all();
  if (!gate->cv.wait_for(lock, 20s, [] { return gate->open; })) return Error("gate never opened");
  return std::string("\"done\"");
}
Answer quick(const commands::Call&) { return std::string("1"); }

const CommandTable& blocking_table() {
  static const CommandTable table({command<&blocks>("blocks"), command<&quick>("quick")});
  return table;
}

// Slow calls run side by side, off the calling thread, and a quick call is answered while they
// are all still running.
TEST(Dispatch, CallsNeverWaitBehindOthers) {
  Host host;
  Gate g;
  gate = &g;
  // Leave an idle worker behind first: two calls made right after must not share it.
  auto warm = host.call_async(blocking_table(), "quick");
  ASSERT_EQ(harness::describe(host.wait(warm, "quick")), "json: 1");

  constexpr int kSlow = 8;
  std::vector<std::future<InvokeAnswer>> slow;
  for (int i = 0; i < kSlow; ++i) slow.push_back(host.call_async(blocking_table(), "blocks"));
  {
    std::unique_lock lock(g.mu);
    EXPECT_TRUE(g.cv.wait_for(lock, 10s, [&] { return g.entered == kSlow; }))
        << "only " << g.entered << " of " << kSlow << " slow calls started";
    for (auto id : g.threads) EXPECT_NE(id, std::this_thread::get_id());
  }
  auto fast = host.call_async(blocking_table(), "quick");
  EXPECT_EQ(fast.wait_for(5s), std::future_status::ready);
  {
    std::lock_guard lock(g.mu);
    EXPECT_EQ(g.entered, kSlow);
    g.open = true;
  }
  g.cv.notify_all();
  for (auto& f : slow) EXPECT_EQ(harness::describe(host.wait(f, "blocks")), "json: \"done\"");
  gate = nullptr;
}

}  // namespace
}  // namespace vl
