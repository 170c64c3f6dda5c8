// The opener plugin: web addresses in the desktop's browser, files shown in the file manager.
#include "framework/gtk/plugins.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using namespace plugin;

class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(PluginHost*) {}
  const char* name() const override { return "opener"; }

  bool handle(PluginCall& call) override {
    if (call.command == "open_url") {
      if (auto url = text_arg(call, "url")) open_in_scope(call, *url, "Not allowed to open url ");
      return true;
    }
    if (call.command == "reveal_item_in_dir") {
      std::vector<std::string> paths;
      // An array under "paths" wins even when it is empty; the single "path" is looked at only
      // when there is no such array. Entries that are not text are dropped, so ["/a", 5] leaves
      // just "/a".
      if (auto it = call.args.find("paths"); it != call.args.end() && it->is_array()) {
        for (const auto& p : *it)
          if (p.is_string()) paths.push_back(p.get<std::string>());
      } else if (auto one = call.args.find("path"); one != call.args.end() && one->is_string()) {
        paths.push_back(one->get<std::string>());
      }
      if (paths.empty()) {
        call.respond(InvokeAnswer::error(commands::missing_key(call.command, "paths").message()));
        return true;
      }
      reveal(std::move(paths), call.respond);
      return true;
    }
    return false;
  }

 private:
  // Asks the desktop's file manager to show the items selected; when none answers, opens the
  // folder of the first item.
  void reveal(std::vector<std::string> paths, Responder respond) {
    std::vector<std::string> uris;
    for (const auto& p : paths) {
      GFile* f = g_file_new_for_path(p.c_str());
      if (!g_file_query_exists(f, nullptr)) {
        g_object_unref(f);
        respond(InvokeAnswer::error("path does not exist: " + p));
        return;
      }
      char* uri = g_file_get_uri(f);
      uris.emplace_back(uri);
      g_free(uri);
      g_object_unref(f);
    }
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& u : uris) g_variant_builder_add(&b, "s", u.c_str());
    struct Ctx {
      std::string first;
      Responder respond;
    };
    // The reply arrives after this function has returned, so its data lives on the heap. Each
    // route deletes it once: the one without a bus here, the other in the reply callback.
    auto* ctx = new Ctx{paths.front(), std::move(respond)};
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
      if (err) g_error_free(err);
      // Only this route clears the builder; below, g_variant_new consumes it.
      g_variant_builder_clear(&b);
      open_parent(ctx->first, ctx->respond);
      delete ctx;
      return;
    }
    // The call waits at most 5000 ms for a reply. A timeout, a missing file manager or a refused
    // call all end in open_parent.
    g_dbus_connection_call(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &b, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* c = static_cast<Ctx*>(data);
          GError* e = nullptr;
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &e);
          if (reply) {
            g_variant_unref(reply);
            c->respond(InvokeAnswer::json("null"));
          } else {
            if (e) g_error_free(e);
            open_parent(c->first, c->respond);
          }
          delete c;
        },
        ctx);
    // Drops this function's own reference; the pending call keeps the connection alive until its
    // callback.
    g_object_unref(bus);
  }

  // For "/home/u/a.txt" this opens "/home/u". The root has no parent, so it is opened itself.
  static void open_parent(const std::string& path, const Responder& respond) {
    GFile* f = g_file_new_for_path(path.c_str());
    GFile* parent = g_file_get_parent(f);
    char* uri = g_file_get_uri(parent ? parent : f);
    std::string error;
    bool ok = launch_uri(uri, &error);
    g_free(uri);
    if (parent) g_object_unref(parent);
    g_object_unref(f);
    respond(ok ? InvokeAnswer::json("null") : InvokeAnswer::error(error));
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin(PluginHost* h) {
  return std::make_unique<OpenerPlugin>(h);
}

}  // namespace vl
