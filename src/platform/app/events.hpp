// Events from the native side to the pages' listeners and to native listeners. Pages register listeners
// through the event commands; emission writes the JSON payload once and delivers that text to every matching
// listener.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/json.hpp"

namespace quorval::platform {

// The event a window's page gets when the window is asked to close; a page that listens for it decides
// itself whether to destroy the window.
inline constexpr std::string_view kCloseRequestedEvent = "quorval://close-requested";

// The name of the function the page-side client defines (web/assets/quorval-ipc.js) and that delivered
// events call: window.__QUORVAL_IPC__.dispatch(handlerIds, event, payload).
inline constexpr std::string_view kPageDispatchObject = "window.__QUORVAL_IPC__";

// Registries of listeners, safe to use from any thread. Delivery scripts and native listeners are called
// outside the registry's lock, so a listener may listen, unlisten or emit itself. The application holds its
// hub by a `shared_ptr`, so that work still running when the application ends (a download reporting its
// progress) can keep the hub by shared ownership.
class EventHub : public std::enable_shared_from_this<EventHub> {
 public:
  // Runs `script` in the webview labelled `webview_label`. Called from any thread; the GTK layer posts it
  // to the GUI thread.
  using Deliver = std::function<void(const std::string& webview_label, const std::string& script)>;
  using NativeListener = std::function<void(const std::string& payload_json)>;

  explicit EventHub(Deliver deliver);

  // Page listeners, from the event commands of the page's webview.
  void listen(const std::string& webview_label, const std::string& event, std::uint64_t handler_id);
  void unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler_id);
  // Drops every listener of a webview (its page reloaded, or its window was destroyed).
  void forget_webview(const std::string& webview_label);
  bool has_listener(const std::string& webview_label, std::string_view event) const;

  std::uint64_t listen_native(const std::string& event, NativeListener listener);
  void unlisten_native(std::uint64_t id);

  // Writes `payload` as compact JSON text once and delivers that text to every page listener of `event` in
  // every webview, then to the native listeners. An event nobody listens for is dropped.
  void emit(const std::string& event, const Json& payload);
  // Delivers only to the listeners of the webview labelled `target`.
  void emit_to(const std::string& target, const std::string& event, const Json& payload);

 private:
  struct PageListener {
    std::string webview;
    std::string event;
    std::uint64_t handler_id;
  };
  Deliver deliver_;
  mutable std::mutex mutex_;  // guards page_ and native_
  std::vector<PageListener> page_;
  struct NativeEntry {
    std::uint64_t id;
    std::string event;
    NativeListener listener;
  };
  void deliver_to_pages(const std::string* target, const std::string& event, const std::string& payload_json);

  std::vector<NativeEntry> native_;
  std::uint64_t next_native_id_ = 1;
};

}  // namespace quorval::platform
