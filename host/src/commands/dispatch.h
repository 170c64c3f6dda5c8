// The command dispatcher: the table of the 35 command names and their argument keys.
#pragma once

#include "framework/core/app_handle.h"
#include "framework/core/command_table.h"
#include "framework/core/invoke.h"

namespace vl {

namespace commands {

// The table of the application's commands.
const CommandTable& command_table();

}  // namespace commands

// Starts the named command as its own task and answers through `call.respond` exactly once.
// Returns false, without starting anything or answering, when the name is not a command; the
// caller then answers "Command {name} not found".
bool dispatch_command(const AppHandle& app, CommandCall call);

}  // namespace vl
