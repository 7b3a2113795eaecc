// The update event: the shell tells the interface about the update flow on "quorval://update", with a
// payload tagged by "kind": "check" asks the interface to run its update check, "downloading" reports the
// progress of a download.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/app/app_handle.hpp"
#include "platform/util/json.hpp"

namespace quorval::updates {

inline constexpr std::string_view kUpdateEventName = "quorval://update";

struct UpdateCheck {
  friend bool operator==(const UpdateCheck&, const UpdateCheck&) = default;
};

struct UpdateDownloading {
  std::string version;
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;  // none when the server announced no length
  friend bool operator==(const UpdateDownloading&, const UpdateDownloading&) = default;
};

using UpdateEvent = std::variant<UpdateCheck, UpdateDownloading>;

// The payload, the tag first: {"kind":"check"} or
// {"kind":"downloading","version":V,"downloaded":D,"total":T or null}.
Json update_event_payload(const UpdateEvent& event);

// Emits the payload, written in full once as compact JSON, to every webview's listeners of "quorval://update"
// and to the native listeners. An event that nobody listens for is dropped; an emission of a JSON value has
// nothing that can fail. Callable from any thread.
void emit_update_event(platform::AppHandle& app, const UpdateEvent& event);
void emit_update_event(platform::EventHub& events, const UpdateEvent& event);

}  // namespace quorval::updates
