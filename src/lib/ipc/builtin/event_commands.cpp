#include "lib/ipc/args.hpp"
#include "lib/ipc/builtin/builtin.hpp"

namespace quorval::ipc {
namespace {

constexpr std::string_view kEmptyEventName = "the event name must not be empty";

Result<std::string> read_event(const BuiltinCall& c) {
  auto event = QV_TRY(read_text(c.call.payload, c.command, "event"));
  if (event.empty()) return err(std::string(kEmptyEventName));
  return event;
}

// The "payload" member of an emit's arguments, any JSON value the page sent; null when absent. It is handed
// on as the value it was read as, and written out once, by the emission.
Result<const Json*> read_event_payload(const BuiltinCall& c) {
  static const Json kNoPayload = nullptr;
  const Json* member = QV_TRY(find_member(c.call.payload, c.command, "payload"));
  return member ? member : &kNoPayload;
}

// {"event": text, "handler": unsigned integer}: the calling webview's page listens with its handler id.
Result<Json> listen(const BuiltinCall& c) {
  auto event = QV_TRY(read_event(c));
  auto handler = QV_TRY(read_unsigned(c.call.payload, c.command, "handler"));
  c.app.events().listen(c.call.webview_label, event, handler);
  return Json(nullptr);
}

Result<Json> unlisten(const BuiltinCall& c) {
  auto event = QV_TRY(read_event(c));
  auto handler = QV_TRY(read_unsigned(c.call.payload, c.command, "handler"));
  c.app.events().unlisten(c.call.webview_label, event, handler);
  return Json(nullptr);
}

// {"event": text, "payload"?: any}: to every page's listeners and the native listeners.
Result<Json> emit(const BuiltinCall& c) {
  auto event = QV_TRY(read_event(c));
  const Json* payload = QV_TRY(read_event_payload(c));
  c.app.events().emit(event, *payload);
  return Json(nullptr);
}

// {"target": webview label, "event": text, "payload"?: any}: to that webview's listeners only.
Result<Json> emit_to(const BuiltinCall& c) {
  auto target = QV_TRY(read_text(c.call.payload, c.command, "target"));
  auto event = QV_TRY(read_event(c));
  const Json* payload = QV_TRY(read_event_payload(c));
  c.app.events().emit_to(target, event, *payload);
  return Json(nullptr);
}

}  // namespace

void add_event_commands(BuiltinTable& table) {
  table[builtin_name("event", "listen")] = listen;
  table[builtin_name("event", "unlisten")] = unlisten;
  table[builtin_name("event", "emit")] = emit;
  table[builtin_name("event", "emit_to")] = emit_to;
}

}  // namespace quorval::ipc
