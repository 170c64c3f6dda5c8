// The core window group: the window's title, sizes and states.
#include "framework/gtk/plugins.h"

#include <string>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using nlohmann::json;
using namespace plugin;

class WindowGroup : public Plugin {
 public:
  explicit WindowGroup(PluginHost* host) : host_(host) {}
  const char* name() const override { return "window"; }
  bool handle(PluginCall& call) override {
    GtkWindow* w = host_->window;
    const std::string& c = call.command;
    // GTK measures in logical pixels, while the sizes answered are device pixels: 800 by 600 at
    // scale 2 is reported as 1600 by 1200.
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    if (c == "title") {
      // An untitled window has a null title, answered as empty text.
      const char* t = gtk_window_get_title(w);
      call.respond(InvokeAnswer::json(json_text(t ? t : "")));
    } else if (c == "inner_size" || c == "outer_size") {
      int width = 0, height = 0;
      if (c == "inner_size") {
        gtk_window_get_size(w, &width, &height);
      } else {
        GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
        // A window not yet realized has no GdkWindow; the zeroed rectangle then gives a size of 0
        // by 0. The frame extents include the window manager's border and title bar.
        GdkRectangle r{};
        if (gw) gdk_window_get_frame_extents(gw, &r);
        width = r.width;
        height = r.height;
      }
      call.respond(
          InvokeAnswer::json(json{{"width", width * scale}, {"height", height * scale}}.dump()));
    } else if (c == "scale_factor") {
      // The cast keeps the number a float in the JSON, so 2 is written as 2.0.
      call.respond(InvokeAnswer::json(json(static_cast<double>(scale)).dump()));
    } else if (c == "is_maximized") {
      call.respond(InvokeAnswer::json(gtk_window_is_maximized(w) ? "true" : "false"));
    } else if (c == "is_resizable") {
      call.respond(InvokeAnswer::json(gtk_window_get_resizable(w) ? "true" : "false"));
    } else if (c == "is_decorated") {
      call.respond(InvokeAnswer::json(gtk_window_get_decorated(w) ? "true" : "false"));
    } else if (c == "is_visible") {
      // Tells whether the widget is marked as shown; a window covered by others still counts as
      // visible.
      call.respond(InvokeAnswer::json(gtk_widget_is_visible(GTK_WIDGET(w)) ? "true" : "false"));
    } else if (c == "is_focused") {
      call.respond(InvokeAnswer::json(gtk_window_is_active(w) ? "true" : "false"));
    } else {
      // No answer is sent for an unknown command; false leaves that to the caller.
      return false;
    }
    return true;
  }

 private:
  PluginHost* host_;
};

}  // namespace

std::unique_ptr<Plugin> make_window_group(PluginHost* h) {
  return std::make_unique<WindowGroup>(h);
}

}  // namespace vl
