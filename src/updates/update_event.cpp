#include "updates/update_event.hpp"

#include "platform/util/json.hpp"

namespace quorval::updates {
namespace {

struct Writer {
  Json operator()(const UpdateCheck&) const { return Json{{"kind", "check"}}; }
  Json operator()(const UpdateDownloading& d) const {
    Json j{{"kind", "downloading"}, {"version", d.version}, {"downloaded", d.downloaded}};
    j["total"] = d.total ? Json(*d.total) : Json(nullptr);
    return j;
  }
};

}  // namespace

std::string update_event_json(const UpdateEvent& event) {
  // A version text that is not UTF-8 is written with U+FFFD rather than failing the whole event.
  return std::visit(Writer{}, event).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<void> emit_update_event(platform::AppHandle& app, const UpdateEvent& event) {
  return emit_update_event(app.events(), event);
}

Result<void> emit_update_event(platform::EventHub& events, const UpdateEvent& event) {
  std::string payload = update_event_json(event);
  return events.emit(std::string(kUpdateEventName), payload);
}

}  // namespace quorval::updates
