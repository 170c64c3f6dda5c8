#include "src/store.h"

namespace vl {

Result<ChannelStore> ChannelStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "channels.json"));
  return ChannelStore(std::move(file));
}

ChannelStore::ChannelStore(std::filesystem::path file) : file_(std::move(file)) {}

namespace {

Result<std::vector<Channel>> load_locked(const JsonFile& file) {
  VL_TRY_ASSIGN(auto text, file.read());
  if (!text) return std::vector<Channel>();
  return json::parse<std::vector<Channel>>(*text);
}

}  // namespace

Result<std::vector<Channel>> ChannelStore::load() const {
  auto guard = file_.lock();
  return load_locked(file_);
}

Result<void> ChannelStore::add(Channel channel) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto list, load_locked(file_));
  for (const auto& c : list)
    if (c.id == channel.id) return ok();
  list.push_back(std::move(channel));
  return file_.replace(json::to_string_pretty(list));
}

Result<void> ChannelStore::remove(std::string_view id) const {
  auto guard = file_.lock();
  VL_TRY_ASSIGN(auto list, load_locked(file_));
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->id == id) {
      list.erase(it);
      return file_.replace(json::to_string_pretty(list));
    }
  }
  return ok();
}

}  // namespace vl
