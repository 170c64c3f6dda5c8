// What the page in window "main" may call of the framework's core groups and plugins. The
// application's own commands need no grant.
#pragma once

#include <string_view>

#include "framework/core/acl.h"

namespace vl {

inline constexpr std::string_view kMainWindow = "main";

// The default sets of the core groups and the plugin permissions the application lists, each
// granted to window "main" from the app's own origin only.
Acl permissions();

}  // namespace vl
