// Per-call cost of the JSON stores at 10, 1,000 and 10,000 records, through the stores (which
// reuse their last parse while the file is unchanged) and through a baseline that reads and
// parses the whole file on every call, as the stores did before:
//   SettingsLoad         get_settings: the settings file read as one record
//   ChannelsLoad/N       get_channels: the whole list of N channels
//   DownloadLookup/N     get_video_url: one id looked up among N downloads
//   AddChannel/N         add_channel: one channel appended to N (then taken out, untimed)

#include <benchmark/benchmark.h>

#include <string>

#include "src/stores/downloads.h"
#include "src/stores/settings.h"
#include "src/stores/store.h"
#include "tests/support/files.h"

namespace {

using vl::test_support::TempDir;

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

#define SIZES ->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)
BENCHMARK(SettingsLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(SettingsLoadBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(ChannelsLoad) SIZES;
BENCHMARK(ChannelsLoadBaseline) SIZES;
BENCHMARK(DownloadLookup) SIZES;
BENCHMARK(DownloadLookupBaseline) SIZES;
BENCHMARK(AddChannel) SIZES;
BENCHMARK(AddChannelBaseline) SIZES;

}  // namespace

BENCHMARK_MAIN();
