// The settings commands and the exact settings.json they leave.

#include <future>
#include <string>
#include <vector>

#include "tests/commands/library_env.h"

namespace vl::library_test {
namespace {

using nlohmann::json;

// `directory_json` is pasted in as it stands, so the caller passes JSON text: `null`, or a string
// already quoted and escaped. The result has a two-space indent and no newline after the closing
// brace. Callers compare it byte for byte, so key order and spacing count as well as values.
std::string file_text(const std::string& directory_json, bool quality) {
  return "{\n  \"download_directory\": " + directory_json +
         ",\n  \"enable_quality_selection\": " + (quality ? "true" : "false") + "\n}";
}

TEST(LibrarySettings, DefaultsWithoutAFileCreateNothing) {
  harness::Host host;
  auto answer = host.call("get_settings");
  EXPECT_EQ(harness::describe(answer),
            harness::describe(InvokeAnswer::json(
                R"({"download_directory":null,"enable_quality_selection":false})")));
  // Reading must not write the defaults back; the folder stays without a settings file until a
  // setter runs.
  EXPECT_FALSE(fs::exists(host.data_dir() / "settings.json"));
}

TEST(LibrarySettings, SettersWriteTheExactFile) {
  struct Step {
    const char* command;
    json args;
    std::string file;  // settings.json afterwards
    json settings;     // get_settings afterwards
  };
  // The steps share one host and build on each other. The second still expects quality selection
  // on from the first, and the third expects the folder set by the second. Moving or dropping a
  // step changes what the later ones must expect.
  const std::vector<Step> steps = {
      {"set_enable_quality_selection",
       {{"enabled", true}},
       file_text("null", true),
       {{"download_directory", nullptr}, {"enable_quality_selection", true}}},
      // Not checked for existence; backslashes are escaped in the file and come back as given.
      {"set_download_directory",
       {{"directory", "C:\\Users\\me\\Videos \"x\""}},
       file_text(R"("C:\\Users\\me\\Videos \"x\"")", true),
       {{"download_directory", "C:\\Users\\me\\Videos \"x\""}, {"enable_quality_selection", true}}},
      {"set_enable_quality_selection",
       {{"enabled", false}},
       file_text(R"("C:\\Users\\me\\Videos \"x\"")", false),
       {{"download_directory", "C:\\Users\\me\\Videos \"x\""},
        {"enable_quality_selection", false}}},
      // An empty folder is kept as an empty text, not as none.
      {"set_download_directory",
       {{"directory", ""}},
       file_text(R"("")", false),
       {{"download_directory", ""}, {"enable_quality_selection", false}}},
  };
  harness::Host host;
  for (const Step& s : steps) {
    SCOPED_TRACE(std::string(s.command) + " " + s.args.dump());
    EXPECT_EQ(host.call_ok(s.command, s.args), nullptr);
    // The raw text is checked apart from the answer below, because a file with other spacing or
    // key order could still read back as the same settings.
    EXPECT_EQ(read_file(host.data_dir() / "settings.json"), s.file);
    EXPECT_EQ(host.call_ok("get_settings"), s.settings);
  }
}

TEST(LibrarySettings, DamagedFileFailsEveryCommandAndStays) {
  // The second text is the exact error. Where it is empty, the wording is left open and only the
  // position suffix is checked.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"enable_quality_selection": null})", ""},
  };
  for (const auto& [content, expected] : damaged) {
    SCOPED_TRACE(content);
    harness::Host host;
    write_file(host.data_dir() / "settings.json", content);
    std::string error = host.call_error("get_settings");
    if (!expected.empty()) {
      EXPECT_EQ(error, expected);
    }
    EXPECT_NE(error.find(" at line 1 column"), std::string::npos) << error;
    // A setter has to read the file before changing one field, so it meets the same error as the
    // getter. Starting from defaults instead would overwrite the damaged content, which the last
    // check rules out.
    EXPECT_EQ(host.call_error("set_download_directory", {{"directory", "/x"}}), error);
    EXPECT_EQ(host.call_error("set_enable_quality_selection", {{"enabled", true}}), error);
    EXPECT_EQ(read_file(host.data_dir() / "settings.json"), content);
  }
}

TEST(LibrarySettings, ConcurrentSettersKeepBothChanges) {
  harness::Host host;
  std::vector<std::future<InvokeAnswer>> calls;
  // Each setter changes one field of a file that holds both. If two overlapped, one could write
  // back the `null` or `false` it had read earlier and lose the other's change. Calls of one kind
  // all write the same value, so the 32 calls must end in the same file whatever their order.
  for (int i = 0; i < 16; ++i) {
    calls.push_back(host.call_async("set_download_directory", {{"directory", "/videos"}}));
    calls.push_back(host.call_async("set_enable_quality_selection", {{"enabled", true}}));
  }
  for (auto& call : calls) EXPECT_EQ(host.wait(call, "setter").body, "null");
  EXPECT_EQ(read_file(host.data_dir() / "settings.json"), file_text(R"("/videos")", true));
}

}  // namespace
}  // namespace vl::library_test
