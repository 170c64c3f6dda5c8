// A headless host for the media commands: the library commands' host (fake yt-dlp with a fresh
// update marker) with the video service on loopback, a download directory, the system's FFmpeg
// as the application's own, and the stores at hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "src/stores/downloads.h"
#include "src/stores/file_mapping.h"
#include "src/stores/queue.h"
#include "src/stores/store.h"
#include "tests/commands/library_env.h"

namespace vl::media_test {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::read_file;
using test_support::write_file;

inline ServiceHosts loopback_video_hosts(const fakes::HttpServer& server) {
  ServiceHosts h;
  h.video_web = server.origin();
  h.video_domain = "127.0.0.1:" + std::to_string(server.port());
  h.video_thumbnails = "https://thumbs.test";
  h.video_avatars = "https://avatars.test";
  return h;
}

struct MediaEnv {
  fakes::HttpServer video;  // the video service
  library_test::Env env;

  // With `fake_ytdlp` false there is no yt-dlp until the test puts one in place.
  explicit MediaEnv(bool fake_ytdlp = true) : env(fake_ytdlp, loopback_video_hosts(video)) {}

  const harness::Host& host() const { return env.host; }
  const AppHandle& app() const { return env.host.app(); }
  fakes::FakeYtDlp& fake() { return *env.fake; }
  fs::path downloads_dir() const { return env.host.temp_dir() / "downloads"; }

  // The download directory, created and stored in the settings.
  void use_download_dir() {
    fs::create_directories(downloads_dir());
    env.ok("set_download_directory", {{"directory", downloads_dir().string()}});
  }
  // The system's FFmpeg where the manager looks for its own.
  void link_ffmpeg() const { fs::create_symlink("/usr/bin/ffmpeg", env.data("ffmpeg")); }
  // The system's yt-dlp as the application's own, with a fresh update marker.
  void link_real_ytdlp() const {
    fs::create_symlink("/usr/bin/yt-dlp", env.data("yt-dlp"));
    ASSERT_TRUE(env.ytdlp->record_version_check().ok());
  }

  DownloadsStore& downloads() const { return *app().state<DownloadsStore>(); }
  FileMapping& mapping() const { return *app().state<FileMapping>(); }
  QueueStore& queue() const { return *app().state<QueueStore>(); }
  ChannelStore& channels() const { return *app().state<ChannelStore>(); }

  // The fake's runs other than "--version".
  std::vector<std::vector<std::string>> query_calls() const {
    std::vector<std::vector<std::string>> out;
    for (auto& c : env.fake->calls())
      if (c != std::vector<std::string>{"--version"}) out.push_back(c);
    return out;
  }

  void record(const std::string& id, const std::string& path,
              const std::string& channel = "UCx") const {
    ASSERT_TRUE(downloads().add_record({id, channel, path, "2024-05-01T10:00:00+00:00"}).ok());
  }
  void map(const std::string& id, const std::string& path) const {
    ASSERT_TRUE(
        mapping().add_mapping(id, fs::path(path).filename().string(), "orig.mp4", path).ok());
  }
};

// Makes a video with sound (ffmpeg's generated test picture and tone), one second by default;
// `extra` goes before the output (such as "-metadata", "title=...").
inline void make_clip(const fs::path& out, int seconds = 1, std::vector<std::string> extra = {}) {
  const std::string d = std::to_string(seconds);
  std::vector<std::string> args = {
      "-nostdin",  "-hide_banner", "-loglevel", "error",
      "-f",        "lavfi",        "-i",        "testsrc=duration=" + d + ":size=64x48:rate=10",
      "-f",        "lavfi",        "-i",        "sine=duration=" + d,
      "-shortest", "-c:v",         "mpeg4",     "-c:a",
      "aac"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-y", out.string()});
  auto run = platform::run_capture("/usr/bin/ffmpeg", args);
  ASSERT_TRUE(run.ok()) << run.error().message();
  ASSERT_TRUE(run->status.success()) << run->err;
}

}  // namespace vl::media_test
