// Run events as the event loop hands them to the run-event handler.
#pragma once

#include <functional>
#include <optional>
#include <variant>

namespace quorval::platform {

struct ReadyEvent {};

// An exit was asked for. `code` is set when it came with an exit code (the quit command); without one it came
// from the last window closing. Calling `prevent()` keeps the event loop running.
struct ExitRequestedEvent {
  std::optional<int> code;
  std::function<void()> prevent;
};

// Delivered once, when the event loop is about to end after an exit went through.
struct ExitEvent {};

// Window, webview and housekeeping events, which the shell ignores.
struct OtherEvent {};

using RunEvent = std::variant<ReadyEvent, ExitRequestedEvent, ExitEvent, OtherEvent>;

}  // namespace quorval::platform
