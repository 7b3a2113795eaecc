// The dispatcher of the shell's own IPC commands: it matches the command name byte for byte, runs the
// inline commands on the GUI thread inside its call and moves the task commands whole into a task on the
// asynchronous task runtime, where their arguments are read. It keeps no state.
#pragma once

#include <string_view>
#include <vector>

#include "lib/ipc/call.hpp"
#include "platform/app/app_handle.hpp"

namespace quorval::ipc {

// The names of the shell's commands whose bodies are in place, in table order.
std::vector<std::string_view> dispatcher_commands();

// Takes the call over when its command is one of the shell's (answering it here, or from the task it
// started) and returns true; returns false and leaves `call` untouched for every other name, which the
// caller then answers "Command {} not found". Called on the GUI thread.
bool dispatch(platform::AppHandle& app, IpcCall& call);

}  // namespace quorval::ipc
