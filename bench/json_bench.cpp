// Store-file reading and writing: a 400-video cache file and a 5,000-record downloads.json, read
// by our record reader and, on the same bytes, by nlohmann::json's DOM parser; then written by
// both. After the runs it prints how many times faster our reader is (target: at least 2x).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "src/stores/downloads.h"
#include "src/stores/models.h"

namespace {

// The titles and descriptions hold quotes, a newline, a tab and two-byte UTF-8, so reader and
// writer both go through their escape handling and not just plain runs of text.
std::string video_cache_text() {
  std::vector<vl::Video> videos;
  for (int i = 0; i < 400; ++i) {
    std::string id = "vid" + std::to_string(100000 + i) + "xYz";
    vl::Video v;
    v.id = id;
    v.title =
        "Episode " + std::to_string(i) + ": a \"quoted\" title with caf\xC3\xA9 and more words";
    v.link = "https://www.example.com/watch?v=" + id;
    v.description =
        "A description line that goes on for a while.\nSecond line with a tab\there "
        "and some more text to make it the usual length of a description. " +
        std::string(120, 'x');
    // The day runs from 10 to 27 (i = 17 gives 27, i = 18 gives 10 again), so it has two digits
    // without padding and is valid in March.
    v.pub_date = "2024-03-" + std::to_string(10 + i % 18) + "T12:34:56+00:00";
    v.duration = 60 + static_cast<uint64_t>(i) * 7;
    v.thumbnail = "https://i.example.com/vi/" + id + "/hqdefault.jpg";
    v.video_kind = i % 5 == 0 ? vl::VideoKind::Livestream : vl::VideoKind::Upload;
    videos.push_back(std::move(v));
  }
  return vl::json::to_string_pretty(videos);
}

// Ids run from dl1000000 to dl1004999, all of one width. Every third record, from i = 0, is filed
// under "adhoc", the others under one of 40 channel links. The backslashes in the paths must be
// escaped when written and unescaped when read.
std::string downloads_text() {
  vl::DownloadMap records;
  for (int i = 0; i < 5000; ++i) {
    std::string id = "dl" + std::to_string(1000000 + i);
    records[id] = vl::DownloadRecord{
        id, i % 3 ? "https://www.example.com/@channel" + std::to_string(i % 40) : "adhoc",
        "C:\\Users\\someone\\Videos\\Channel " + std::to_string(i % 40) + "\\Video title " +
            std::to_string(i) + ".mp4",
        "2024-05-06T07:08:09.123+00:00"};
  }
  return vl::json::to_string_pretty(records);
}

// Built on the first call and kept for the whole process, so every benchmark that asks gets the
// same bytes.
const std::string& cache_text() {
  static const std::string t = video_cache_text();
  return t;
}
const std::string& dl_text() {
  static const std::string t = downloads_text();
  return t;
}

void BM_VideoCacheRead_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vl::json::parse_list<vl::Video>(cache_text());
    if (!r) state.SkipWithError(r.error().message().c_str());
    // Keeps the compiler from dropping a parse whose result nothing else uses.
    benchmark::DoNotOptimize(r);
  }
  // Iterations times text size lets the library report bytes per second beside the time.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cache_text().size()));
}
// Builds a generic tree where our reader fills typed records. Bad input throws here, so there is
// no result to check.
void BM_VideoCacheRead_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(cache_text());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cache_text().size()));
}
void BM_VideoCacheWrite_Ours(benchmark::State& state) {
  // Parsed once before the loop, so only the writing is timed.
  auto videos = *vl::json::parse_list<vl::Video>(cache_text());
  for (auto _ : state) {
    std::string out = vl::json::to_string_pretty(videos);
    benchmark::DoNotOptimize(out);
  }
}
void BM_VideoCacheWrite_Nlohmann(benchmark::State& state) {
  // The ordered variant keeps keys in the order of the text; plain nlohmann::json would write them
  // sorted.
  auto doc = nlohmann::ordered_json::parse(cache_text());
  for (auto _ : state) {
    std::string out = doc.dump(2);
    benchmark::DoNotOptimize(out);
  }
}
void BM_DownloadsRead_Ours(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vl::parse_download_map(dl_text());
    if (!r) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dl_text().size()));
}
void BM_DownloadsRead_Nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(dl_text());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(dl_text().size()));
}
void BM_DownloadsWrite_Ours(benchmark::State& state) {
  auto records = *vl::parse_download_map(dl_text());
  for (auto _ : state) {
    std::string out = vl::download_map_pretty(records);
    benchmark::DoNotOptimize(out);
  }
}
void BM_DownloadsWrite_Nlohmann(benchmark::State& state) {
  auto doc = nlohmann::json::parse(dl_text());
  for (auto _ : state) {
    std::string out = doc.dump(2);
    benchmark::DoNotOptimize(out);
  }
}

// Each benchmark is registered under its function name, and PrintRatios looks the times up by
// exactly that name. Renaming one, or adding an argument that extends its name, makes its pair
// drop out of the ratios.
BENCHMARK(BM_VideoCacheRead_Ours);
BENCHMARK(BM_VideoCacheRead_Nlohmann);
BENCHMARK(BM_VideoCacheWrite_Ours);
BENCHMARK(BM_VideoCacheWrite_Nlohmann);
BENCHMARK(BM_DownloadsRead_Ours);
BENCHMARK(BM_DownloadsRead_Nlohmann);
BENCHMARK(BM_DownloadsWrite_Ours);
BENCHMARK(BM_DownloadsWrite_Nlohmann);

// Console output plus the time per iteration of each run, for the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Notes the times, then passes the runs on to the base class, without which the usual console
  // table would not appear.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // Aggregates such as mean or median are left out, and a run without iterations has no time
      // to keep.
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // With repetitions the last one replaces those before it.
        times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Call this after the benchmarks have run, since it reads what ReportRuns stored.
  void PrintRatios() const {
    const char* pairs[][2] = {{"BM_VideoCacheRead_Ours", "BM_VideoCacheRead_Nlohmann"},
                              {"BM_VideoCacheWrite_Ours", "BM_VideoCacheWrite_Nlohmann"},
                              {"BM_DownloadsRead_Ours", "BM_DownloadsRead_Nlohmann"},
                              {"BM_DownloadsWrite_Ours", "BM_DownloadsWrite_Nlohmann"}};
    for (const auto& p : pairs) {
      auto ours = times_.find(p[0]);
      auto theirs = times_.find(p[1]);
      // A filter on the command line can leave out either half of a pair; such a pair is skipped,
      // as is a zero time that cannot be divided by.
      if (ours == times_.end() || theirs == times_.end() || ours->second <= 0) continue;
      // 5 ms for nlohmann against 2 ms for ours gives 2.50x; a value under 1 means ours was
      // slower. Only the read pairs are held to the 2x target.
      double ratio = theirs->second / ours->second;
      std::printf("%s: %.2fx faster than nlohmann%s\n", p[0], ratio,
                  std::string(p[0]).find("Read") != std::string::npos
                      ? (ratio >= 2.0 ? " (target 2x met)" : " (BELOW the 2x target)")
                      : "");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize has already removed the flags it knows, so whatever remains is an error.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
