// The fs plugin: reads, lists and folders inside the read scope, on the blocking pool.
#include "framework/gtk/plugins.h"

#include <memory>
#include <string>

#include "framework/gtk/plugins/support.h"

namespace vl {

namespace {

using nlohmann::json;
using namespace plugin;

class FsPlugin : public Plugin {
 public:
  explicit FsPlugin(PluginHost* host) : host_(host) {}
  const char* name() const override { return "fs"; }

  bool handle(PluginCall& call) override {
    const std::string& cmd = call.command;
    // This list and the branches in the job must stay in step: the last branch there has no test
    // of its own, so a command added only here would run as mkdir.
    if (cmd != "read_file" && cmd != "read_text_file" && cmd != "exists" && cmd != "read_dir" &&
        cmd != "mkdir")
      return false;
    auto path = text_arg(call, "path");
    if (!path) return true;
    bool recursive = false;
    // Only a real boolean counts; the text "true" or the number 1 leaves the flag false. Only
    // mkdir uses it.
    if (auto o = call.args.find("options"); o != call.args.end() && o->is_object()) {
      if (auto r = o->find("recursive"); r != o->end() && r->is_boolean())
        recursive = r->get<bool>();
    }
    auto scope = host_->scope;
    // The job takes copies of all it needs, since it may run after handle has returned and `call`
    // is gone.
    run_blocking(host_, [cmd, path = *path, recursive, scope, respond = call.respond] {
      if (cmd == "read_file") {
        auto file = scoped_fs::open_file(*scope, path);
        if (!file) {
          // A file of exactly kPartSize bytes is still read whole below; one byte more goes out in
          // parts.
          respond(InvokeAnswer::error(file.error().message()));
        } else if (file->size() > Bridge::kPartSize) {
          // Large: the page reads it in parts, each read from the file when asked for.
          respond(
              InvokeAnswer::of_file(std::make_shared<const scoped_fs::OpenFile>(std::move(*file))));
        } else {
          auto r = file->read_all();
          respond(r ? InvokeAnswer::binary(std::move(*r))
                    : InvokeAnswer::error(r.error().message()));
        }
      } else if (cmd == "read_text_file") {
        auto r = scoped_fs::read_file(*scope, path);
        // The text travels as a JSON string, so bytes that are not UTF-8 are replaced. The
        // read_file command sends the bytes unchanged.
        respond(r ? InvokeAnswer::json(json_text(*r)) : InvokeAnswer::error(r.error().message()));
      } else if (cmd == "exists") {
        // Two results in one: `r` tells whether the check could be made, `*r` whether the path
        // exists. A failed check is answered as an error, not as false.
        auto r = scoped_fs::exists(*scope, path);
        respond(r ? InvokeAnswer::json(*r ? "true" : "false")
                  : InvokeAnswer::error(r.error().message()));
      } else if (cmd == "read_dir") {
        auto r = scoped_fs::read_dir(*scope, path);
        if (!r) {
          respond(InvokeAnswer::error(r.error().message()));
          return;
        }
        // Starting from an array makes an empty folder answer [] and not null.
        json out = json::array();
        for (const auto& e : *r)
          out.push_back({{"name", e.name},
                         {"isDirectory", e.is_directory},
                         {"isFile", e.is_file},
                         {"isSymlink", e.is_symlink}});
        respond(InvokeAnswer::json(json_text(out)));
      } else {
        auto r = scoped_fs::mkdir(*scope, path, recursive);
        respond(r ? InvokeAnswer::json("null") : InvokeAnswer::error(r.error().message()));
      }
    });
    return true;
  }

 private:
  PluginHost* host_;
};

}  // namespace

std::unique_ptr<Plugin> make_fs_plugin(PluginHost* h) { return std::make_unique<FsPlugin>(h); }

}  // namespace vl
