// The host's entry: builds the window, the app origin, the bridge and the plugins, runs the setup
// step once the window exists, then runs the event loop until the window closes.
#pragma once

namespace vl {

// Flags: --automation lets WebKitWebDriver drive the window (tests).
int run(int argc, char** argv);

}  // namespace vl
