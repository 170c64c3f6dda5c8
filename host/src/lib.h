// Start-up of the host, independent of the window toolkit.
#pragma once

#include "framework/core/app_handle.h"

namespace vl {

// The setup step: creates and registers every store and manager in order, then starts the
// background tasks. Runs once, on the main thread, after the window exists and before any
// command is handled. A store that cannot be created ends the process with its fatal message.
void setup_app(const AppHandle& app);

}  // namespace vl
