// The core app group: who the application is.
#include "framework/gtk/plugins.h"

#include <string>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using nlohmann::json;
using namespace plugin;

class AppGroup : public Plugin {
 public:
  explicit AppGroup(PluginHost* host) : info_(*host->info) {}
  const char* name() const override { return "app"; }
  bool handle(PluginCall& call) override {
    const std::string& c = call.command;
    if (c == "name") {
      call.respond(InvokeAnswer::json(json_text(info_.name)));
    } else if (c == "version") {
      call.respond(InvokeAnswer::json(json_text(info_.version)));
    } else if (c == "identifier") {
      call.respond(InvokeAnswer::json(json_text(info_.identifier)));
    } else if (c == "framework_version") {
      // The framework is built with the application and carries its version.
      call.respond(InvokeAnswer::json(json_text(info_.version)));
    } else if (c == "bundle_type") {
      call.respond(InvokeAnswer::json("null"));  // no installer kind on this platform
    } else {
      return false;
    }
    return true;
  }

 private:
  const AppInfo& info_;
};

}  // namespace

std::unique_ptr<Plugin> make_app_group(PluginHost* h) { return std::make_unique<AppGroup>(h); }

}  // namespace vl
