#include "app/permissions.h"

namespace vl {

namespace {

struct GroupGrant {
  std::string_view group;
  std::initializer_list<std::string_view> commands;
};

// The default sets of the core groups, then the plugin permissions the capability lists. The
// window and webview groups hold queries only: nothing that retitles, moves, resizes, hides,
// closes or creates a window or webview. The table is the package's resolved capability as a
// whole: groups that no plugin serves here keep their grants (such a call is "not found", not
// refused), and a command that two listed permissions grant holds two entries.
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

}  // namespace

Acl permissions() {
  Acl acl;
  for (const auto& g : kGrants)
    acl.grant_all(g.group, g.commands, Grant{std::string(kMainWindow), true});
  return acl;
}

}  // namespace vl
