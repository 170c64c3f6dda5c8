// A fresh folder, a loopback page server standing in for the video service, and the fake yt-dlp
// as the manager's executable, with every service address pointed at the server.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "framework/core/app_handle.h"
#include "src/tools/service_hosts.h"
#include "src/tools/ytdlp.h"
#include "tests/fakes/fake_ytdlp.h"
#include "tests/fakes/http_server.h"
#include "tests/support/files.h"

namespace vl::testing {

// The channel of the fixtures and its uploads playlist.
inline const std::string kFixtureChannel = "UCxK3f9Qm2Lp8Rt5Vw1Zy7Ab";
inline const std::string kFixtureUploads = "UUxK3f9Qm2Lp8Rt5Vw1Zy7Ab";

inline std::string fixture(const std::string& name) {
  auto path = std::filesystem::path(VL_SOURCE_DIR) / "host/tests/fixtures/loaders" / name;
  if (!std::filesystem::is_regular_file(path)) throw std::runtime_error("missing fixture " + name);
  return test_support::read_file(path);
}

class LoaderEnv {
 public:
  LoaderEnv() : fake(fakes::FakeYtDlp::install(dir.path())) {
    fake.set_version("2024.03.10");
    hosts.video_web = server.origin();
    hosts.video_domain = "127.0.0.1:" + std::to_string(server.port());
    hosts.video_thumbnails = "https://thumbs.test";
    hosts.video_avatars = "https://avatars.test";
    hosts.code_api = server.origin();
    hosts.code_web = server.origin();
    YtDlpManager::Options opts;
    opts.ytdlp_path = fake.path();
    opts.hosts = hosts;
    ytdlp = std::make_shared<YtDlpManager>(std::move(opts));
    // A fresh marker keeps the daily release check off the network.
    if (!ytdlp->record_version_check().ok()) throw std::runtime_error("marker not written");
    sink = std::make_shared<RecordingSink>();
  }

  // The handle through which events are recorded.
  AppHandle app() {
    if (!runtime) runtime = std::make_shared<Runtime>(1);
    AppHandle::Options o;
    o.data_dir = dir.path();
    return AppHandle(runtime, sink, o);
  }

  std::string uploads_url(const std::string& uploads_id = kFixtureUploads) const {
    return server.url("/playlist?list=" + uploads_id);
  }
  std::string tab_url(const std::string& channel_id, const std::string& tab) const {
    return server.url("/channel/" + channel_id + "/" + tab);
  }

  // The fixture channel: uploads and streams listings from the fixture files.
  void serve_fixture_channel() {
    fake.on_url(uploads_url(), {.out = fixture("uploads.json")});
    fake.on_url(tab_url(kFixtureChannel, "streams"), {.out = fixture("streams.json")});
  }

  test_support::TempDir dir{"vl-loaders"};
  fakes::HttpServer server;
  fakes::FakeYtDlp fake;
  ServiceHosts hosts;
  std::shared_ptr<YtDlpManager> ytdlp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<Runtime> runtime;
};

}  // namespace vl::testing
