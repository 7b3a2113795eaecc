/*
 * Implements the "window" group, plus the JSON writers for sizes, positions and monitors that
 * other groups share. Most commands are stamped out from two templates. action calls a Window
 * operation that takes no arguments and answers null, and query calls a getter and converts its
 * value through a writer function. Commands that address one window resolve it first with
 * target_window, so a missing window is reported before any argument is read. Errors from reading,
 * parsing or the window are passed back unchanged as the answer.
 */
#include "lib/ipc/args.hpp"
#include "lib/ipc/builtin/builtin.hpp"

namespace quorval::ipc {
namespace {

using platform::Rgba;
using platform::Theme;
using platform::Window;

constexpr std::string_view kExpectedColor = "a sequence of three or four integers from 0 to 255";
constexpr std::string_view kExpectedTheme = "\"light\" or \"dark\"";

Json theme_json(Theme theme) { return theme == Theme::Dark ? "dark" : "light"; }

// A command that calls one operation of the addressed window and answers null.
template <Result<void> (Window::*Op)()>
Result<Json> action(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  // The member function pointer is invoked on the shared window; any error it returns becomes the
  // answer.
  QV_TRY_VOID(((*window).*Op)());
  return Json(nullptr);
}

// A command that answers one query of the addressed window, written by `write`.
template <class T, Result<T> (Window::*Query)(), Json (*Write)(T)>
Result<Json> query(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  auto value = QV_TRY(((*window).*Query)());
  // The getter's value is moved into the writer, which takes it by value. For example, query<bool,
  // &Window::is_visible, bool_json> answers true or false.
  return Write(std::move(value));
}

// These writers all have the exact Json(T) signature the query template requires; size_value and
// its neighbours wrap writers whose parameter types differ, such as monitor_json, which takes a
// const optional reference.
Json bool_json(bool v) { return v; }
Json double_json(double v) { return v; }
Json text_json(std::string v) { return v; }
Json size_value(platform::PhysicalSize v) { return size_json(v); }
Json position_value(platform::PhysicalPosition v) { return position_json(v); }
Json monitor_value(std::optional<platform::Monitor> v) { return monitor_json(v); }
Json monitors_value(std::vector<platform::Monitor> v) {
  Json out = Json::array();
  for (const auto& m : v) out.push_back(monitor_json(m));
  return out;
}
Json theme_value(Theme v) { return theme_json(v); }

// A constant is answered only after confirming that the addressed window exists, so an unknown
// label still fails.
Result<Json> always(const BuiltinCall& c, bool value) {
  QV_TRY(target_window(c));
  return Json(value);
}

// The close request: a page that listens for the close-requested event decides; otherwise the window goes.
Result<Json> close(const BuiltinCall& c) { return action<&Window::request_close>(c); }

// The double click on a drawn title bar: maximises only windows that can be resized.
Result<Json> internal_toggle_maximize(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  // Either the resizable query or the toggle can fail; a window that cannot be resized answers
  // null and is left unchanged.
  if (QV_TRY(window->is_resizable())) QV_TRY_VOID(window->toggle_maximize());
  return Json(nullptr);
}

Result<Json> set_title(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  auto title = QV_TRY(read_text(c.call.payload, c.command, "title"));
  QV_TRY_VOID(window->set_title(title));
  return Json(nullptr);
}

Result<Json> set_fullscreen(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  auto fullscreen = QV_TRY(read_boolean(c.call.payload, c.command, "fullscreen"));
  QV_TRY_VOID(window->set_fullscreen(fullscreen));
  return Json(nullptr);
}

std::optional<Rgba> as_color(const Json& j) {
  // Three or four elements are accepted, and alpha defaults to 255 when only three are given:
  // [10,20,30] gives Rgba{10,20,30,255}.
  if (!j.is_array() || j.size() < 3 || j.size() > 4) return std::nullopt;
  std::uint8_t parts[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i < j.size(); ++i) {
    // Every element must be an integer from 0 to 255; a single non-integer value or a 256 rejects
    // the whole colour.
    if (!j[i].is_number_integer() || j[i].get<std::int64_t>() < 0 || j[i].get<std::int64_t>() > 255)
      return std::nullopt;
    parts[i] = static_cast<std::uint8_t>(j[i].get<std::int64_t>());
  }
  return Rgba{parts[0], parts[1], parts[2], parts[3]};
}

// {"color": [r, g, b] or [r, g, b, a] or null}: null goes back to the configured colour.
Result<Json> set_background_color(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  auto color = QV_TRY(read_optional<Rgba>(c.call.payload, c.command, "color", kExpectedColor, as_color));
  QV_TRY_VOID(window->set_background_color(color));
  return Json(nullptr);
}

// {"theme": "light" or "dark" or null}: null follows the desktop again.
Result<Json> set_theme(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  auto theme = QV_TRY(read_optional<Theme>(c.call.payload, c.command, "theme", kExpectedTheme,
                                           [](const Json& j) -> std::optional<Theme> {
                                             // The value is compared against exact literals, so
                                             // any other value, including "Dark" with a capital
                                             // letter, is rejected.
                                             if (j == "light") return Theme::Light;
                                             if (j == "dark") return Theme::Dark;
                                             return std::nullopt;
                                           }));
  QV_TRY_VOID(window->set_theme(theme));
  return Json(nullptr);
}

Result<Json> monitor_from_point(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  auto x = QV_TRY(read_number(c.call.payload, c.command, "x"));
  auto y = QV_TRY(read_number(c.call.payload, c.command, "y"));
  // The window's result is passed to monitor_json, which writes null for an empty optional.
  return monitor_json(QV_TRY(window->monitor_from_point(x, y)));
}

Result<Json> get_all_windows(const BuiltinCall& c) {
  Json labels = Json::array();
  // Only window labels are listed, not webviews, in the order app.windows() yields them.
  for (const auto& w : c.app.windows()) labels.push_back(w->label());
  return labels;
}

}  // namespace

Json size_json(platform::PhysicalSize size) { return Json{{"width", size.width}, {"height", size.height}}; }

Json position_json(platform::PhysicalPosition position) { return Json{{"x", position.x}, {"y", position.y}}; }

Json monitor_json(const std::optional<platform::Monitor>& monitor) {
  // The absence of a monitor is written as JSON null rather than as an empty object.
  if (!monitor) return nullptr;
  return Json{{"name", monitor->name},
              {"size", size_json(monitor->size)},
              {"position", position_json(monitor->position)},
              {"workArea", {{"size", size_json(monitor->work_area_size)},
                            {"position", position_json(monitor->work_area_position)}}},
              {"scaleFactor", monitor->scale_factor}};
}

void add_window_commands(BuiltinTable& table) {
  // Every name goes through builtin_name so it lands under the "window" group; assigning through
  // operator[] replaces any earlier entry with the same name.
  auto add = [&](std::string_view name, BuiltinCommand fn) { table[builtin_name("window", name)] = std::move(fn); };
  add("close", close);
  add("destroy", action<&Window::destroy>);
  add("minimize", action<&Window::minimize>);
  add("unminimize", action<&Window::unminimize>);
  add("toggle_maximize", action<&Window::toggle_maximize>);
  add("internal_toggle_maximize", internal_toggle_maximize);
  add("start_dragging", action<&Window::start_dragging>);
  add("show", action<&Window::show>);
  add("set_focus", action<&Window::set_focus>);
  add("set_title", set_title);
  add("set_fullscreen", set_fullscreen);
  add("set_background_color", set_background_color);
  add("set_theme", set_theme);

  // The template arguments must match the getter's exact Result type, and the writer then converts
  // that type to JSON.
  add("available_monitors", query<std::vector<platform::Monitor>, &Window::available_monitors, monitors_value>);
  add("current_monitor", query<std::optional<platform::Monitor>, &Window::current_monitor, monitor_value>);
  add("primary_monitor", query<std::optional<platform::Monitor>, &Window::primary_monitor, monitor_value>);
  add("monitor_from_point", monitor_from_point);
  add("cursor_position", query<platform::PhysicalPosition, &Window::cursor_position, position_value>);
  add("scale_factor", query<double, &Window::scale_factor, double_json>);
  add("inner_position", query<platform::PhysicalPosition, &Window::inner_position, position_value>);
  add("outer_position", query<platform::PhysicalPosition, &Window::outer_position, position_value>);
  add("inner_size", query<platform::PhysicalSize, &Window::inner_size, size_value>);
  add("outer_size", query<platform::PhysicalSize, &Window::outer_size, size_value>);
  add("is_always_on_top", query<bool, &Window::is_always_on_top, bool_json>);
  add("is_decorated", query<bool, &Window::is_decorated, bool_json>);
  add("is_enabled", query<bool, &Window::is_enabled, bool_json>);
  add("is_focused", query<bool, &Window::is_focused, bool_json>);
  add("is_fullscreen", query<bool, &Window::is_fullscreen, bool_json>);
  add("is_maximized", query<bool, &Window::is_maximized, bool_json>);
  add("is_minimized", query<bool, &Window::is_minimized, bool_json>);
  add("is_resizable", query<bool, &Window::is_resizable, bool_json>);
  add("is_visible", query<bool, &Window::is_visible, bool_json>);
  // Every window of this shell can be closed and minimised; it can be maximised when it can be resized.
  add("is_closable", [](const BuiltinCall& c) { return always(c, true); });
  add("is_minimizable", [](const BuiltinCall& c) { return always(c, true); });
  // Maximisable mirrors resizability, the same rule internal_toggle_maximize applies.
  add("is_maximizable", query<bool, &Window::is_resizable, bool_json>);
  add("title", query<std::string, &Window::title, text_json>);
  add("theme", query<Theme, &Window::theme, theme_value>);
  add("get_all_windows", get_all_windows);
}

}  // namespace quorval::ipc
