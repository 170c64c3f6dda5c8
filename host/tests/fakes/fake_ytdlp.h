// A stand-in for yt-dlp: a small Python script placed as the app's "yt-dlp", configured by the
// file "fake_ytdlp.json" beside it (not the environment, so parallel tests never race). Every
// run appends its argument list as one JSON array line to "fake_ytdlp.log" beside it.
//
//   auto fake = vl::fakes::FakeYtDlp::install(data_dir);   // data_dir/yt-dlp, mode 0755
//   fake.set_version("2024.03.10");                      // "--version" prints it
//   fake.on_url("https://x/list", {.out = R"({"entries":[]})"});
//   fake.on_url("https://x/bad", {.err = "ERROR: nope\n", .exit_code = 1});
//   ... run the code under test ...
//   EXPECT_EQ(fake.calls().back(), (std::vector<std::string>{"-J", "--", "https://x/list"}));
//
// Which answer a run gets: the run for "--version" when that is an argument; else the run for
// its address (the argument after "--", else the last argument); else the default run (exit 0,
// no output).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vl::fakes {

struct FakeLine {
  bool to_stderr = false;
  std::string text;         // written with a line feed, then flushed
  double delay_before = 0;  // seconds
};

struct FakeRun {
  std::string out;  // written to standard output first (any bytes)
  std::string err;  // then to standard error
  // Written to standard output, this many bytes of 'o' followed by a line feed each 100 bytes
  // (and `err_bytes` to standard error likewise), for large-output runs.
  std::size_t out_bytes = 0;
  std::size_t err_bytes = 0;
  // Written in order after `out` and `err`, each flushed at once (progress lines).
  std::vector<FakeLine> lines;
  double sleep = 0;  // seconds, after the output
  int exit_code = 0;
  // When set: the "-o" template with every "%(key)s" replaced by fields[key] (else "mp4" for
  // ext and "NA" for any other key) names a file that is created (parents included) holding
  // `file_content`. A relative name is taken in the "-P" folder when given, else the working one.
  std::optional<std::map<std::string, std::string>> create_from_template;
  std::string file_content = "fake media";
  // With create_from_template: the created file is then moved to the name the template gives
  // with this extension, as a merge of formats leaves one file and removes its parts.
  std::optional<std::string> merge_into_ext;
  // When set, waits (at most 30 s) for this file to exist after its output and its file and
  // before `sleep`: the test's go-ahead, for what it does while yt-dlp runs.
  std::optional<std::filesystem::path> wait_for_file;
  // Starts `sleep 600` in the fake's own process group before sleeping and writes its pid to
  // this file (so that stopping the group can be checked).
  std::optional<std::filesystem::path> child_pid_file;
  // With create_from_template: instead of sleeping, appends a few bytes to the created file
  // every 20 ms for `sleep` seconds, writing nothing else (a download that goes on after its
  // host has died and its output pipes are closed).
  bool keep_writing = false;
  // Starts, before `child_pid_file`'s child, a child in a session of its own (a stop of the
  // fake's process group misses it) that holds the fake's standard output and error open until
  // this file exists, at most 30 s: the pipes then outlive the fake.
  std::optional<std::filesystem::path> hold_output_until;
};

class FakeYtDlp {
 public:
  // Writes the script as `dir`/"yt-dlp" (mode 0755) with an empty configuration.
  static FakeYtDlp install(const std::filesystem::path& dir);
  // The script's bytes; serve them as the release asset so that an installed "update" is the
  // fake again (it reads the configuration beside wherever it is installed).
  static std::string script();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path config_path() const;
  std::filesystem::path log_path() const;

  // "--version" prints `version` and a line feed.
  void set_version(const std::string& version);
  void on_version(const FakeRun& run);
  void on_url(const std::string& url, const FakeRun& run);
  void on_default(const FakeRun& run);

  // Every run's argument list (without the program), oldest first.
  std::vector<std::vector<std::string>> calls() const;
  // The "-o" templates of its download runs (not "--version"), oldest first.
  std::vector<std::string> templates() const;
  void clear_calls() const;

 private:
  explicit FakeYtDlp(std::filesystem::path path) : path_(std::move(path)) {}
  void save() const;

  std::filesystem::path path_;
  std::optional<FakeRun> version_;
  std::optional<FakeRun> default_;
  std::map<std::string, FakeRun> by_url_;
};

}  // namespace vl::fakes
