#include "src/lib.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "base/log.h"
#include "src/active_downloads.h"

namespace vl {

namespace {

// Stores are returned by value, the managers already shared; both end up shared state.
template <class T>
std::shared_ptr<T> into_shared(T&& value) {
  return std::make_shared<T>(std::forward<T>(value));
}
template <class T>
std::shared_ptr<T> into_shared(std::shared_ptr<T>&& value) {
  return std::move(value);
}

// Creates one value with `create(app)` and registers it; on failure the error under `fatal`.
template <class Create>
Result<void> create_and_register(const AppHandle& app, Create create, const char* fatal) {
  auto made = create(app);
  if (!made) return std::move(made).error().context(fatal);
  app.manage(into_shared(std::move(made).value()));
  return ok();
}

// The download-queue worker joins here once it is built; until then nothing runs.
void start_queue_worker(const AppHandle&) {}

}  // namespace

Result<void> try_setup_app(const AppHandle& app, const SetupOptions& options) {
  // The map is in place before the worker starts, so its first download always finds it.
  app.manage(std::make_shared<ActiveDownloads>());
  if (options.start_queue_worker) start_queue_worker(app);

  (void)options.video_server_port;
  return ok();
}

void exit_on_fatal_setup_error(const Error& error) {
  log::error_line(error.with_causes());
  std::fflush(stderr);
  std::exit(1);
}

void setup_app(const AppHandle& app) {
  if (auto r = try_setup_app(app); !r) exit_on_fatal_setup_error(r.error());
}

}  // namespace vl
