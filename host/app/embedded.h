// The interface files compiled into the program (generated at build time from ui/dist).
#pragma once

#include "framework/core/assets.h"

namespace vl {

const AssetTable& embedded_assets();

}  // namespace vl
