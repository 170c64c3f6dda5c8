// The bridge script (bridge.js beside this header), embedded at build time.
#pragma once

#include <string_view>

namespace vl {

// The script as written, with __VL_BRIDGE_CONFIG__ where the host puts its settings.
std::string_view bridge_script_source();

}  // namespace vl
