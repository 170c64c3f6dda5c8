/*
 * Decides whether a window may run a command: the command name is looked up exactly, then each of
 * its grants is tested against the origin and the window label. A name without grants yields an
 * empty list and so a refusal. The table has no lock, so granting must be over before other
 * threads check. The wildcard matcher serves both window labels and the opener's address patterns.
 */
#include "framework/core/acl.h"

namespace vl {

void Acl::grant_all(std::string_view group, std::initializer_list<std::string_view> commands,
                    const Grant& entry) {
  for (auto cmd : commands) grant("plugin:" + std::string(group) + "|" + std::string(cmd), entry);
}

void Acl::grant(std::string command, Grant entry) {
  table_[std::move(command)].push_back(std::move(entry));
}

const std::vector<Grant>& Acl::grants(std::string_view command) const {
  // Static, so the reference returned for an unknown command stays valid.
  static const std::vector<Grant> kNone;
  auto it = table_.find(std::string(command));
  return it == table_.end() ? kNone : it->second;
}

Result<void> Acl::check(std::string_view command, std::string_view window_label,
                        bool origin_is_local) const {
  if (!command.starts_with("plugin:")) return ok();
  for (const auto& g : grants(command)) {
    // A grant that does not fit the origin is passed over, not refused, as a later one may still
    // allow the call.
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
      // Remembers the latest star, which first matches nothing. After a mismatch it takes one more
      // character and matching restarts behind it: "a*c" on "abcc" first lets the star take "b",
      // then "bc".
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
