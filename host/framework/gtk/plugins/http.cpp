// The http plugin: registered with its defaults; the page is granted none of its commands.
#include "framework/gtk/plugins.h"

namespace vl {

namespace {

class HttpPlugin : public Plugin {
 public:
  explicit HttpPlugin(PluginHost*) {}
  const char* name() const override { return "http"; }
  bool handle(PluginCall&) override { return false; }
};

}  // namespace

std::unique_ptr<Plugin> make_http_plugin(PluginHost* h) { return std::make_unique<HttpPlugin>(h); }

}  // namespace vl
