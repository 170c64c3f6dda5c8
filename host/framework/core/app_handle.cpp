/*
 * Implements a handle whose copies share one inner object. The runtime and options are set at
 * construction and read without the lock, while the sink and the registered state are guarded by
 * the mutex. Emitting and clearing take what they need under the lock and do the outside work
 * after releasing it, so a sink or a destructor can call the handle again without deadlock.
 */
#include "framework/core/app_handle.h"

#include "platform/paths.h"

namespace vl {

AppHandle::AppHandle(std::shared_ptr<Runtime> runtime, std::shared_ptr<EventSink> sink,
                     Options options)
    : inner_(std::make_shared<Inner>()) {
  inner_->runtime = std::move(runtime);
  inner_->sink = std::move(sink);
  inner_->options = std::move(options);
}

Result<std::filesystem::path> AppHandle::app_data_dir() const {
  // A given folder is used as it is, without the identifier appended.
  if (inner_->options.data_dir) return *inner_->options.data_dir;
  if (inner_->options.identifier.empty()) return Error("unknown path");
  VL_TRY_ASSIGN(auto base, platform::roaming_data_dir());
  return base / inner_->options.identifier;
}

Result<std::filesystem::path> AppHandle::ensure_app_data_dir() const {
  VL_TRY_ASSIGN(auto dir, app_data_dir());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // An existing folder is no error, so only `ec` tells whether creation failed.
  if (ec) return Error(ec.message());
  return dir;
}

void AppHandle::emit(std::string_view event, std::string payload_json) const {
  // This copy keeps the sink alive for the call even if another thread replaces it meanwhile.
  std::shared_ptr<EventSink> sink;
  {
    std::lock_guard lock(inner_->mu);
    sink = inner_->sink;
  }
  if (!sink) return;
  try {
    sink->emit(std::string(event), payload_json);
  } catch (...) {
    // An event that cannot be delivered is dropped; the operation that sent it goes on.
  }
}

void AppHandle::clear_state() const {
  std::unordered_map<std::type_index, std::shared_ptr<void>> dropped;
  {
    std::lock_guard lock(inner_->mu);
    dropped.swap(inner_->state);
  }
  // Destroyed outside the lock: a value's destructor may use the handle.
}

// A null sink is accepted and turns later emits into no-ops.
void AppHandle::set_event_sink(std::shared_ptr<EventSink> sink) const {
  std::lock_guard lock(inner_->mu);
  inner_->sink = std::move(sink);
}

}  // namespace vl
