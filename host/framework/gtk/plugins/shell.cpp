// The shell plugin: opens an address with the desktop's handler.
#include "framework/gtk/plugins.h"

#include <string>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using namespace plugin;

class ShellPlugin : public Plugin {
 public:
  explicit ShellPlugin(PluginHost*) {}
  const char* name() const override { return "shell"; }

  bool handle(PluginCall& call) override {
    if (call.command != "open") return false;
    if (auto path = text_arg(call, "path")) open_in_scope(call, *path, "Not allowed to open path ");
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_shell_plugin(PluginHost* h) {
  return std::make_unique<ShellPlugin>(h);
}

}  // namespace vl
