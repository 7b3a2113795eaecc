/*
 * Page listeners are kept as (webview, event, handler id) triples and native listeners as numbered
 * callbacks, all under one mutex. An emission writes the payload as JSON text once, groups the
 * matching handler ids into one dispatch script per webview and passes each script to `deliver_`.
 * `emit` then calls the matching native listeners. Matches are copied out under the lock and acted
 * on after it is released.
 */
#include "platform/app/events.hpp"

#include <algorithm>
#include <utility>

#include "platform/util/json_text.hpp"

namespace quorval::platform {
namespace {

// window.__QUORVAL_IPC__ && window.__QUORVAL_IPC__.dispatch([1,2],"event",payload). The payload is the text
// of a JSON value and the event name is written as a JSON string, so nothing in either can leave its place in
// the script. A page whose client has not loaded yet ignores the call.
std::string dispatch_script(const std::vector<std::uint64_t>& ids, const std::string& event,
                            const std::string& payload_json) {
  std::string script;
  script.reserve(payload_json.size() + event.size() + 96);
  script.append(kPageDispatchObject).append("&&").append(kPageDispatchObject).append(".dispatch([");
  // For example, ids 3 and 7, event "ready" and payload `null` give
  // `...dispatch([3,7],"ready",null)`.
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) script += ',';
    script += std::to_string(ids[i]);
  }
  script.append("],");
  append_json_string(script, event);
  script.append(",").append(payload_json).append(")");
  return script;
}

}  // namespace

EventHub::EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

void EventHub::listen(const std::string& webview_label, const std::string& event, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  // A triple that is already present is not added again, so listening twice still delivers once,
  // and a single unlisten removes it.
  for (const auto& l : page_)
    if (l.handler_id == handler_id && l.webview == webview_label && l.event == event) return;
  page_.push_back(PageListener{webview_label, event, handler_id});
}

void EventHub::unlisten(const std::string& webview_label, const std::string& event, std::uint64_t handler_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_, [&](const PageListener& l) {
    return l.handler_id == handler_id && l.webview == webview_label && l.event == event;
  });
}

void EventHub::forget_webview(const std::string& webview_label) {
  std::lock_guard lock(mutex_);
  std::erase_if(page_, [&](const PageListener& l) { return l.webview == webview_label; });
}

bool EventHub::has_listener(const std::string& webview_label, std::string_view event) const {
  std::lock_guard lock(mutex_);
  return std::any_of(page_.begin(), page_.end(),
                     [&](const PageListener& l) { return l.webview == webview_label && l.event == event; });
}

std::uint64_t EventHub::listen_native(const std::string& event, NativeListener listener) {
  std::lock_guard lock(mutex_);
  // Ids count up from 1 and are not reused, so a removed id cannot unlisten a later listener.
  std::uint64_t id = next_native_id_++;
  native_.push_back(NativeEntry{id, event, std::move(listener)});
  return id;
}

void EventHub::unlisten_native(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(native_, [id](const NativeEntry& n) { return n.id == id; });
}

void EventHub::deliver_to_pages(const std::string* target, const std::string& event,
                                const std::string& payload_json) {
  // One script per webview, with the ids of all its handlers for the event, in the order they listened.
  std::vector<std::pair<std::string, std::vector<std::uint64_t>>> batches;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : page_) {
      if (l.event != event || (target && l.webview != *target)) continue;
      // Each webview gets one batch, created at its first matching listener, so the scripts go out
      // in the order the webviews first listened.
      auto it = std::find_if(batches.begin(), batches.end(), [&](const auto& b) { return b.first == l.webview; });
      if (it == batches.end()) it = batches.insert(batches.end(), {l.webview, {}});
      it->second.push_back(l.handler_id);
    }
  }
  for (const auto& [webview, ids] : batches) deliver_(webview, dispatch_script(ids, event, payload_json));
}

void EventHub::emit(const std::string& event, const Json& payload) {
  const std::string payload_json = json_text(payload);
  deliver_to_pages(nullptr, event, payload_json);
  // Native listeners are copied before they are called. A listener that unlistens itself does not
  // disturb the loop, and one removed after the copy is still called this once.
  std::vector<NativeListener> listeners;
  {
    std::lock_guard lock(mutex_);
    for (const auto& n : native_)
      if (n.event == event) listeners.push_back(n.listener);
  }
  for (auto& listener : listeners) listener(payload_json);
}

void EventHub::emit_to(const std::string& target, const std::string& event, const Json& payload) {
  // Unlike `emit`, this does not call native listeners.
  deliver_to_pages(&target, event, json_text(payload));
}

}  // namespace quorval::platform
