// The application handle: cheap to copy; resolves the data folder, holds the registered state
// (one value per type) and emits events to the page.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "framework/core/runtime.h"

namespace vl {

// Receives every emitted event. The window delivers them to the page; tests record them.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the compact JSON text of the payload, keys in their declared order.
  // May be called from any thread.
  virtual void emit(const std::string& event, const std::string& payload_json) = 0;
};

// Keeps every event in order; for tests.
class RecordingSink : public EventSink {
 public:
  struct Event {
    std::string name;
    std::string payload;
  };
  void emit(const std::string& event, const std::string& payload_json) override {
    std::lock_guard lock(mu_);
    events_.push_back({event, payload_json});
  }
  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Event> events_named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e);
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
};

class AppHandle {
 public:
  struct Options {
    // Used in place of the platform's data folder joined with the identifier (tests).
    std::optional<std::filesystem::path> data_dir;
    // The application's identifier (the application hands it over); the data folder's name.
    std::string identifier;
  };

  AppHandle(std::shared_ptr<Runtime> runtime, std::shared_ptr<EventSink> sink, Options options);

  // The application-data folder (not created here). Fails with "unknown path", also when
  // neither a folder nor an identifier was given.
  Result<std::filesystem::path> app_data_dir() const;
  // app_data_dir(), created with its parents when missing.
  Result<std::filesystem::path> ensure_app_data_dir() const;

  // Sends an event to the sink, if there is one. A sink that fails is ignored.
  void emit(std::string_view event, std::string payload_json) const;
  void set_event_sink(std::shared_ptr<EventSink> sink) const;

  Runtime& runtime() const { return *inner_->runtime; }
  std::shared_ptr<Runtime> runtime_ptr() const { return inner_->runtime; }

  // Registers the one value of type T. Values are never replaced: a second call is ignored.
  template <class T>
  void manage(std::shared_ptr<T> value) const {
    std::lock_guard lock(inner_->mu);
    inner_->state.try_emplace(std::type_index(typeid(T)), std::move(value));
  }
  // Drops every registered value, at shutdown. Values that hold a copy of the handle (the tool
  // managers) would otherwise keep the application alive through a reference cycle.
  void clear_state() const;

  // The registered value of type T, or null when none is.
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(inner_->mu);
    auto it = inner_->state.find(std::type_index(typeid(T)));
    if (it == inner_->state.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  struct Inner {
    std::shared_ptr<Runtime> runtime;
    std::shared_ptr<EventSink> sink;
    Options options;
    mutable std::mutex mu;
    std::unordered_map<std::type_index, std::shared_ptr<void>> state;
  };
  std::shared_ptr<Inner> inner_;
};

}  // namespace vl
