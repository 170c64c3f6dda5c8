// A permission table of the page: which framework and plugin commands ("plugin:<group>|<cmd>")
// a window may call from the app's own origin. The application's own commands need no grant; the
// application hands the framework its table.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace vl {

struct Grant {
  std::string window_pattern;  // "main", or a pattern with "*"
  bool local_origin = true;    // only the app's own origin
};

class Acl {
 public:
  // Passes application commands (no "plugin:" prefix) without a look at the table; refuses a
  // plugin command that no grant for this window and origin allows, with
  // "Command <name> not allowed by ACL".
  Result<void> check(std::string_view command, std::string_view window_label,
                     bool origin_is_local) const;

  // The granted entries of a command name; empty when it has none.
  const std::vector<Grant>& grants(std::string_view command) const;

  void grant(std::string command, Grant entry);
  // One entry for each "plugin:<group>|<command>"; a command listed twice gets two entries.
  void grant_all(std::string_view group, std::initializer_list<std::string_view> commands,
                 const Grant& entry);

 private:
  std::unordered_map<std::string, std::vector<Grant>> table_;
};

// Simple glob: "*" matches any run of characters (also none), everything else matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's address scope: mailto:, tel:, http:// and https:// addresses.
bool opener_url_allowed(std::string_view url);

}  // namespace vl
