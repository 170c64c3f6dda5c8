// Per-call cost of the JSON stores at 10, 1,000 and 10,000 records, through the stores (which
// reuse their last parse while the file is unchanged) and through a baseline that reads and
// parses the whole file on every call, as the stores did before:
//   SettingsLoad         get_settings: the settings file read as one record
//   ChannelsLoad/N       get_channels: the whole list of N channels
//   DownloadLookup/N     get_video_url: one id looked up among N downloads
//   AddChannel/N         add_channel: one channel appended to N (then taken out, untimed)
//   GetChannels/N        the get_channels command's body: the list of N channels as its answer
//   ChannelsAnswer/N     writing that answer alone (its floor: a list call should cost little more)
//   AdhocDownloads/N     the get_adhoc_downloads command's body over N download records, one in
//                        five filed under the ad-hoc channel, each with its file on disk
//   AdhocAnswer/N        building and writing that answer from records already in memory
// The list calls print the per-record cost too (ns/record), which stays flat when they are linear.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "src/commands/bodies.h"
#include "src/commands/library_support.h"
#include "src/stores/downloads.h"
#include "src/stores/settings.h"
#include "src/stores/store.h"
#include "tests/harness/harness.h"
#include "tests/support/files.h"

namespace {

using vl::test_support::TempDir;

// A store reads a file written within the last 100 ms again on every load (a change within the
// clock's step would not show in its time). The app's reads come long after the file was
// written, and so do the measured ones.
void let_writes_age() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

vl::Channel channel(int i) {
  std::string id = "UC" + std::to_string(1000000 + i) + "abcdefghijklmnop";
  return vl::Channel{id, "Channel number " + std::to_string(i),
                     "https://www.example.com/channel/" + id,
                     std::string("A channel that posts videos about things."),
                     "https://i.example.com/" + id + ".jpg"};
}

vl::DownloadRecord download(int i) {
  std::string id = "vid" + std::to_string(1000000 + i);
  return vl::DownloadRecord{id, "UC" + std::to_string(i % 50),
                            "/home/user/Videos/Channel/" + id + " - a title of some length.mp4",
                            "2024-03-10T12:34:56.123+00:00"};
}

struct Files {
  TempDir dir{"vidlarn-bench"};
  std::filesystem::path channels, downloads, settings;
  explicit Files(int n) {
    channels = dir / "channels.json";
    downloads = dir / "downloads.json";
    settings = dir / "settings.json";
    std::vector<vl::Channel> list;
    vl::DownloadMap map;
    for (int i = 0; i < n; ++i) {
      list.push_back(channel(i));
      auto d = download(i);
      map.emplace(d.video_id, d);
    }
    (void)vl::JsonFile(channels).replace(vl::json::to_string_pretty(list));
    (void)vl::JsonFile(downloads).replace(vl::download_map_pretty(map));
    (void)vl::SettingsStore(settings).save({std::string("/home/user/Videos"), true});
    let_writes_age();
  }
};

// The uncached path: read the whole file and parse it on every call.
template <class T>
T parse_fresh(const std::filesystem::path& p) {
  auto text = vl::JsonFile(p).read();
  return vl::json::parse<T>(**text).value();
}

void SettingsLoad(benchmark::State& state) {
  Files f(0);
  vl::SettingsStore store(f.settings);
  for (auto _ : state) benchmark::DoNotOptimize(store.load().value());
}
void SettingsLoadBaseline(benchmark::State& state) {
  Files f(0);
  for (auto _ : state) benchmark::DoNotOptimize(parse_fresh<vl::Settings>(f.settings));
}

void ChannelsLoad(benchmark::State& state) {
  Files f(static_cast<int>(state.range(0)));
  vl::ChannelStore store(f.channels);
  for (auto _ : state) benchmark::DoNotOptimize(store.load().value());
}
void ChannelsLoadBaseline(benchmark::State& state) {
  Files f(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(parse_fresh<std::vector<vl::Channel>>(f.channels));
}

void DownloadLookup(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Files f(n);
  vl::DownloadsStore store(f.downloads);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.get_file_path(download(i).video_id).value());
    i = (i + 7) % n;
  }
}
void DownloadLookupBaseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Files f(n);
  int i = 0;
  for (auto _ : state) {
    auto map = parse_fresh<vl::DownloadMap>(f.downloads);
    benchmark::DoNotOptimize(map.find(download(i).video_id));
    i = (i + 7) % n;
  }
}

void AddChannel(benchmark::State& state) {
  Files f(static_cast<int>(state.range(0)));
  vl::ChannelStore store(f.channels);
  const vl::Channel extra = channel(99999999);
  for (auto _ : state) {
    if (!store.add(extra).ok()) state.SkipWithError("add failed");
    state.PauseTiming();
    (void)store.remove(extra.id);
    state.ResumeTiming();
  }
}
void AddChannelBaseline(benchmark::State& state) {
  Files f(static_cast<int>(state.range(0)));
  vl::JsonFile file(f.channels);
  const vl::Channel extra = channel(99999999);
  for (auto _ : state) {
    auto guard = file.lock();
    auto list = parse_fresh<std::vector<vl::Channel>>(f.channels);
    list.push_back(extra);
    if (!file.replace(vl::json::to_string_pretty(list)).ok()) state.SkipWithError("add failed");
    state.PauseTiming();
    list.pop_back();
    (void)file.replace(vl::json::to_string_pretty(list));
    state.ResumeTiming();
  }
}

// A headless host whose data folder holds N channels and N download records (one in five ad-hoc,
// every file present).
struct HostFiles {
  vl::harness::Host host;
  std::vector<vl::Channel> channels;
  vl::DownloadMap downloads;
  explicit HostFiles(int n) {
    auto dir = host.app().app_data_dir().value();
    auto files = host.temp_dir() / "files";
    std::filesystem::create_directories(files);
    for (int i = 0; i < n; ++i) {
      channels.push_back(channel(i));
      auto d = download(i);
      if (i % 5 == 0) d.channel_id = "adhoc";
      d.file_path = (files / (d.video_id + " - a title of some length.mp4")).string();
      vl::test_support::write_file(d.file_path, "");
      downloads.emplace(d.video_id, d);
    }
    (void)vl::JsonFile(dir / "channels.json").replace(vl::json::to_string_pretty(channels));
    (void)vl::JsonFile(dir / "downloads.json").replace(vl::download_map_pretty(downloads));
    let_writes_age();
  }
};

void per_record(benchmark::State& state) {
  state.counters["ns/record"] = benchmark::Counter(
      static_cast<double>(state.range(0)),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void GetChannels(benchmark::State& state) {
  HostFiles f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(vl::commands::get_channels({f.host.app(), "get_channels"}).value());
  per_record(state);
}
void ChannelsAnswer(benchmark::State& state) {
  std::vector<vl::Channel> list;
  for (int i = 0; i < state.range(0); ++i) list.push_back(channel(i));
  for (auto _ : state) benchmark::DoNotOptimize(vl::commands::library::records_json(list));
  per_record(state);
}

void AdhocDownloads(benchmark::State& state) {
  HostFiles f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        vl::commands::get_adhoc_downloads({f.host.app(), "get_adhoc_downloads"}).value());
  per_record(state);
}
void AdhocAnswer(benchmark::State& state) {
  HostFiles f(static_cast<int>(state.range(0)));
  const auto& hosts = vl::service_hosts();
  for (auto _ : state) {
    std::vector<vl::Video> videos;
    for (const auto& [id, r] : f.downloads) {
      if (r.channel_id != "adhoc") continue;
      vl::Video v;
      v.id = r.video_id;
      v.title = vl::commands::library::download_title(r.file_path);
      v.link = hosts.watch_url(r.video_id);
      v.pub_date = r.downloaded_at;
      v.metadata_checked = true;
      v.thumbnail = hosts.thumbnail_url(r.video_id);
      videos.push_back(std::move(v));
    }
    vl::commands::library::sort_videos_newest_first(videos);
    benchmark::DoNotOptimize(vl::commands::library::videos_json(videos));
  }
  per_record(state);
}

#define SIZES ->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(SettingsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(SettingsLoadBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChannelsLoad) SIZES;
BENCHMARK(ChannelsLoadBaseline) SIZES;
BENCHMARK(DownloadLookup) SIZES;
BENCHMARK(DownloadLookupBaseline) SIZES;
BENCHMARK(AddChannel) SIZES;
BENCHMARK(AddChannelBaseline) SIZES;
BENCHMARK(GetChannels) SIZES;
BENCHMARK(ChannelsAnswer) SIZES;
BENCHMARK(AdhocDownloads) SIZES;
BENCHMARK(AdhocAnswer) SIZES;

}  // namespace

// The list calls before they answered from the shared parse (a deep copy of the list or map on
// every call), measured on this kind of machine at a load average of about 27.
constexpr const char* kEarlier = R"(
Earlier figures (deep copy per call, load average about 27):
  GetChannels/10        7.7 us    GetChannels/1000     440 us    GetChannels/10000    44309 us
  AdhocDownloads/10    11.4 us    AdhocDownloads/1000  843 us    AdhocDownloads/10000 14447 us
Goals: GetChannels/10000 within 2x GetChannels/10 plus ChannelsAnswer/10000; AdhocDownloads
linear (ns/record flat from 1000 to 10000).
)";

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::fputs(kEarlier, stdout);
  return 0;
}
