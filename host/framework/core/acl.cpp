#include "framework/core/acl.h"

#include <initializer_list>

namespace vl {

namespace {

struct GroupGrant {
  std::string_view group;
  std::initializer_list<std::string_view> commands;
};

// The default sets of the core groups, then the plugin permissions the capability lists. The
// window and webview groups hold queries only: nothing that retitles, moves, resizes, hides,
// closes or creates a window or webview.
const GroupGrant kGrants[] = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version",
      "framework_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
      "set_visible"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"available_monitors",
      "current_monitor",
      "cursor_position",
      "get_all_windows",
      "inner_position",
      "inner_size",
      "internal_toggle_maximize",
      "is_always_on_top",
      "is_closable",
      "is_decorated",
      "is_enabled",
      "is_focused",
      "is_fullscreen",
      "is_maximizable",
      "is_maximized",
      "is_minimizable",
      "is_minimized",
      "is_resizable",
      "is_visible",
      "monitor_from_point",
      "outer_position",
      "outer_size",
      "primary_monitor",
      "scale_factor",
      "theme",
      "title"}},
    // dialog: default set plus allow-open and allow-save.
    {"dialog", {"ask", "confirm", "message", "open", "save", "open", "save"}},
    // fs: default set (app-specific folders, read recursive), allow-exists, allow-read-file, and
    // the read scope that fs_scope.h enforces.
    {"fs",
     {"mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next", "exists", "exists", "read_file"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"shell", {"open"}},
    // http: registered, granted nothing.
};

const GroupGrant kAutomationGrants[] = {
    {"automation", {"echo", "bytes", "emit", "admit", "answer_dialog"}},
};

Acl build(bool automation) {
  Acl acl;
  auto add = [&](const GroupGrant& g) {
    for (auto cmd : g.commands)
      acl.grant("plugin:" + std::string(g.group) + "|" + std::string(cmd), Grant{"main", true});
  };
  for (const auto& g : kGrants) add(g);
  if (automation)
    for (const auto& g : kAutomationGrants) add(g);
  return acl;
}

}  // namespace

const Acl& Acl::builtin(bool automation) {
  static const Acl plain = build(false);
  static const Acl with_automation = build(true);
  return automation ? with_automation : plain;
}

void Acl::grant(std::string command, Grant entry) {
  table_[std::move(command)].push_back(std::move(entry));
}

const std::vector<Grant>& Acl::grants(std::string_view command) const {
  static const std::vector<Grant> kNone;
  auto it = table_.find(std::string(command));
  return it == table_.end() ? kNone : it->second;
}

Result<void> Acl::check(std::string_view command, std::string_view window_label,
                        bool origin_is_local) const {
  if (!command.starts_with("plugin:")) return ok();
  for (const auto& g : grants(command)) {
    if (g.local_origin && !origin_is_local) continue;
    if (glob_match(g.window_pattern, window_label)) return ok();
  }
  return Error("Command " + std::string(command) + " not allowed by ACL");
}

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one backtrack point: linear enough for short patterns.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool opener_url_allowed(std::string_view url) {
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"})
    if (glob_match(pattern, url)) return true;
  return false;
}

}  // namespace vl
