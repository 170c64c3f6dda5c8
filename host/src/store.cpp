/*
 * Ties the channel type to channels.json: create obtains the path, or returns the error, and the
 * other methods pass their work on to the shared record list file.
 */
#include "src/store.h"

namespace vl {

Result<ChannelStore> ChannelStore::create(const AppHandle& app) {
  VL_TRY_ASSIGN(auto file, app_data_file(app, "channels.json"));
  return ChannelStore(std::move(file));
}

ChannelStore::ChannelStore(std::filesystem::path file) : file_(std::move(file)) {}

Result<std::vector<Channel>> ChannelStore::load() const { return file_.load(); }

Result<void> ChannelStore::add(Channel channel) const { return file_.add(std::move(channel)); }

Result<void> ChannelStore::remove(std::string_view id) const { return file_.remove_first(id); }

}  // namespace vl
