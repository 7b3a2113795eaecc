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

Json update_event_payload(const UpdateEvent& event) { return std::visit(Writer{}, event); }

void emit_update_event(platform::AppHandle& app, const UpdateEvent& event) { emit_update_event(app.events(), event); }

void emit_update_event(platform::EventHub& events, const UpdateEvent& event) {
  // The emission writes the payload once; a version text that is not UTF-8 is written with U+FFFD rather than
  // failing the whole event.
  events.emit(std::string(kUpdateEventName), update_event_payload(event));
}

}  // namespace quorval::updates
