/*
 * Checks which commands the access list built by permissions() lets through, given the command
 * name, the window that sends it and whether its origin is local. Names starting with "plugin:"
 * need a grant that fits both window and origin, while the application's own names pass
 * regardless. Tests build their own list, so a grant added in one does not reach another. The
 * address filter and the wildcard matcher at the end work without a list.
 */
#include "framework/core/acl.h"

#include "app/permissions.h"

#include <gtest/gtest.h>

namespace vl {
namespace {

TEST(Acl, GrantedPluginAndCoreCommandsPass) {
  const Acl acl = permissions();
  for (const char* cmd :
       {"plugin:event|listen", "plugin:event|unlisten", "plugin:dialog|open",
        "plugin:dialog|confirm", "plugin:dialog|message", "plugin:opener|reveal_item_in_dir",
        "plugin:fs|read_file", "plugin:fs|exists", "plugin:shell|open", "plugin:window|title",
        "plugin:app|version"}) {
    SCOPED_TRACE(cmd);
    EXPECT_TRUE(acl.check(cmd, "main", true).ok());
  }
}

// Each row breaks one condition: the command has no grant, the window differs, or the origin is
// remote. plugin:fs|read_file appears twice because it is granted, so only the window or the
// origin can be the reason for its refusal.
TEST(Acl, RefusesWithTheNameAsSent) {
  const Acl acl = permissions();
  struct Case {
    const char* cmd;
    const char* window;
    bool local;
  } cases[] = {
      {"plugin:http|fetch", "main", true},        // http plugin: registered, no grant
      {"plugin:shell|execute", "main", true},     // only shell open is granted
      {"plugin:window|set_title", "main", true},  // window-changing core command
      {"plugin:window|close", "main", true},
      {"plugin:webview|create_webview", "main", true},
      {"plugin:window|set_size", "main", true},
      {"plugin:window|set_position", "main", true},
      {"plugin:window|hide", "main", true},
      {"plugin:webview|create_webview_window", "main", true},
      {"plugin:fs|write_file", "main", true},
      {"plugin:nope|nothing", "main", true},
      {"plugin:fs|read_file", "other", true},    // another window
      {"plugin:fs|read_file", "main", false},    // a remote origin
      {"plugin:automation|echo", "main", true},  // test commands only under automation
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto r = acl.check(c.cmd, c.window, c.local);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), std::string("Command ") + c.cmd + " not allowed by ACL");
  }
  // A second list takes the extra grant, so `acl`, which refused the same command in the loop
  // above, stays as it was. grant_all receives the bare command "echo" and the plugin name apart;
  // check takes them joined as "plugin:automation|echo".
  Acl driven = permissions();
  driven.grant_all("automation", {"echo"}, Grant{"main", true});
  EXPECT_TRUE(driven.check("plugin:automation|echo", "main", true).ok());
}

// Grants add up instead of merging: a command named by two permissions keeps both entries, even
// when they hold the same window and origin.
TEST(Acl, CommandsOfTwoListedPermissionsHoldTwoEntries) {
  const Acl acl = permissions();
  for (const char* cmd :
       {"plugin:dialog|open", "plugin:dialog|save", "plugin:fs|exists", "plugin:fs|read_file"})
    EXPECT_EQ(acl.grants(cmd).size(), 2u) << cmd;
  for (const char* cmd : {"plugin:dialog|confirm", "plugin:fs|read_dir", "plugin:opener|open_url",
                          "plugin:shell|open", "plugin:window|title"})
    EXPECT_EQ(acl.grants(cmd).size(), 1u) << cmd;
  for (const auto& g : acl.grants("plugin:dialog|open")) {
    EXPECT_EQ(g.window_pattern, "main");
    EXPECT_TRUE(g.local_origin);
  }
}

// Without the "plugin:" prefix neither window nor origin matters, and even a name that no command
// has passes this check.
TEST(Acl, ApplicationCommandsAreNeverRefused) {
  const Acl acl = permissions();
  for (const char* cmd : {"get_settings", "add_to_queue", "get_download_path", "no_such_one"}) {
    EXPECT_TRUE(acl.check(cmd, "main", true).ok());
    EXPECT_TRUE(acl.check(cmd, "other", false).ok());
  }
}

TEST(Acl, OpenerAddressScope) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/watch?v=1", true},
      {"http://x", true},
      {"mailto:a@b.c", true},
      {"tel:+123", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/", false},
      {"https:/no-double-slash", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(opener_url_allowed(c.url), c.allowed) << c.url;
  // The first star takes "XX" and the second "YY", leaving "c" for the end. Without that last "c"
  // the match fails, and "main2" fails because a pattern must cover the whole text, not just its
  // start.
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "main2"));
}

}  // namespace
}  // namespace vl
