#include "lib/ipc/args.hpp"
#include "lib/ipc/builtin/builtin.hpp"
#include "lib/ipc/payload.hpp"

namespace quorval::ipc {
namespace {

constexpr std::string_view kEmptyEventName = "the event name must not be empty";

Result<std::string> read_event(const BuiltinCall& c) {
  auto event = QV_TRY(read_text(c.call.payload, c.command, "event"));
  if (event.empty()) return err(std::string(kEmptyEventName));
  return event;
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
  QV_TRY_VOID(c.app.events().emit(event, event_payload_text(c.call.payload)));
  return Json(nullptr);
}

// {"target": webview label, "event": text, "payload"?: any}: to that webview's listeners only.
Result<Json> emit_to(const BuiltinCall& c) {
  auto target = QV_TRY(read_text(c.call.payload, c.command, "target"));
  auto event = QV_TRY(read_event(c));
  QV_TRY_VOID(c.app.events().emit_to(target, event, event_payload_text(c.call.payload)));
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
