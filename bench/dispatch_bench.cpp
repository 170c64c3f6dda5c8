// Quick calls answered while slow calls hold their workers: 1,000 concurrent get_settings calls
// through the dispatcher while 16 calls that block for 2 s are in flight. Reports the time until
// every quick call is answered (the iteration time) and the p99 latency of one quick call.
// Target: all quick calls answered in under 200 ms.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "framework/core/command_table.h"
#include "src/commands/dispatch.h"
#include "tests/harness/harness.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vl::AppHandle;
using vl::CommandCall;
using vl::InvokeAnswer;
using vl::commands::Answer;

constexpr int kQuickCalls = 1000;
constexpr int kSlowCalls = 16;

std::atomic<int> slow_entered{0};

Answer blocks_two_seconds(const vl::commands::Call&) {
  slow_entered.fetch_add(1);
  std::this_thread::sleep_for(2s);
  return std::string("null");
}

void BM_QuickCallsBesideBlockingCalls(benchmark::State& state) {
  const vl::commands::CommandSpec* get_settings =
      vl::commands::command_table().find("get_settings");
  if (get_settings == nullptr) {
    state.SkipWithError("get_settings is not in the command table");
    return;
  }
  vl::commands::CommandTable table(
      {*get_settings, vl::commands::command<&blocks_two_seconds>("blocks_two_seconds")});

  double worst_total_ms = 0, worst_p99_ms = 0, most_workers = 0;
  int errors = 0;
  std::string first_error;
  for (auto _ : state) {
    // A fresh host each round, so that no warm worker from an earlier round helps.
    vl::harness::Host host;
    vl::test_support::write_file(
        host.data_dir() / "settings.json",
        "{\n  \"download_directory\": \"/tmp/videos\",\n  \"enable_quality_selection\": true\n}");
    slow_entered = 0;
    std::vector<std::future<InvokeAnswer>> slow;
    for (int i = 0; i < kSlowCalls; ++i)
      slow.push_back(host.call_async(table, "blocks_two_seconds"));
    for (auto until = Clock::now() + 5s; slow_entered < kSlowCalls && Clock::now() < until;)
      std::this_thread::sleep_for(1ms);

    std::vector<Clock::time_point> sent(kQuickCalls), done(kQuickCalls);
    std::atomic<int> remaining{kQuickCalls};
    std::atomic<int> round_errors{0};
    std::promise<void> all_answered;
    std::mutex error_mu;
    const auto start = Clock::now();
    for (int i = 0; i < kQuickCalls; ++i) {
      sent[i] = Clock::now();
      CommandCall call{
          "get_settings", nlohmann::json::object(), [&, i](InvokeAnswer a) {
            done[i] = Clock::now();
            if (a.kind == InvokeAnswer::Kind::Error && round_errors.fetch_add(1) == 0) {
              std::lock_guard lock(error_mu);
              first_error = a.body;
            }
            if (remaining.fetch_sub(1) == 1) all_answered.set_value();
          }};
      vl::commands::dispatch_with(table, host.app(), std::move(call));
    }
    if (all_answered.get_future().wait_for(30s) != std::future_status::ready) {
      state.SkipWithError("quick calls not answered within 30 s");
      return;
    }
    const auto end = *std::max_element(done.begin(), done.end());
    std::vector<double> latency_ms(kQuickCalls);
    for (int i = 0; i < kQuickCalls; ++i)
      latency_ms[i] = std::chrono::duration<double, std::milli>(done[i] - sent[i]).count();
    std::sort(latency_ms.begin(), latency_ms.end());
    const double total_ms = std::chrono::duration<double, std::milli>(end - start).count();
    const double p99_ms = latency_ms[kQuickCalls * 99 / 100 - 1];
    state.SetIterationTime(total_ms / 1000.0);
    worst_total_ms = std::max(worst_total_ms, total_ms);
    worst_p99_ms = std::max(worst_p99_ms, p99_ms);
    errors += round_errors;
    most_workers = std::max<double>(most_workers, host.app().runtime().blocking_workers());
    // The slow calls must still have been running: otherwise the round proved nothing.
    for (auto& f : slow)
      if (f.wait_for(0s) == std::future_status::ready)
        state.SkipWithError("a slow call ended early");
    for (auto& f : slow) f.wait();
  }
  state.counters["all_quick_ms_worst"] = worst_total_ms;
  state.counters["p99_ms_worst"] = worst_p99_ms;
  state.counters["quick_errors"] = errors;
  state.counters["blocking_workers"] = most_workers;
  if (errors > 0) state.SetLabel("quick call error: " + first_error);
}

BENCHMARK(BM_QuickCallsBesideBlockingCalls)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
