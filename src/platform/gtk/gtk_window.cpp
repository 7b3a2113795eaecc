/*
 * GtkWebviewWindow drives one GTK toplevel that holds one WebKit webview, and it answers the
 * shell's window commands. Each command first passes require_alive, which checks the calling
 * thread and the widget, then calls GTK or GDK, converting between GDK's logical pixels and the
 * shell's physical pixels by the window's integer scale factor. The constructor wires the widget
 * signals back to GtkApp. A close from the window manager goes through request_close to
 * close_requested, a destroy removes the window from the app's registry, and a page load clears
 * the page's listeners.
 */
#include "platform/gtk/gtk_window.hpp"

#include <cmath>
#include <cstdio>

#include "platform/app/gui_thread.hpp"
#include "platform/app/schemes.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/gtk_app.hpp"

namespace quorval::platform {
namespace {

// The answer of every operation once window_ is null.
const Error kWindowGone{"the window has been destroyed"};

// Returning TRUE stops GTK from destroying the window itself, so the window goes only when
// close_requested destroys it, which happens when the page does not listen for the close request.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self) {
  // The close from the window manager takes the same road as the page's close command.
  auto* window = static_cast<GtkWebviewWindow*>(self);
  (void)window->request_close();
  return TRUE;
}

// Keeps the page on the application's own content: a navigation of the main frame elsewhere (a link, a
// dropped file, a script assigning location) is refused, and the page cannot open windows by itself.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Every attempt to open a new window, by script or by a link with a target, is dropped here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Other decisions, such as what to do with a response, keep WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (webkit_navigation_action_get_frame_name(action) != nullptr) return FALSE;  // a subframe: the policy rules it
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string_view target = uri ? uri : "";
  // The prefix test compares the target's first kAppUrlPrefix.size() characters, so a target
  // shorter than the prefix never matches; any other scheme or host is ignored and the page stays
  // where it was.
  if (target.substr(0, kAppUrlPrefix.size()) == kAppUrlPrefix || target == "about:blank") return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Gives the same result as describe_monitor.
Monitor monitor_or_empty(GdkMonitor* monitor) { return describe_monitor(monitor); }

}  // namespace

// Every logical figure is multiplied by the monitor's integer scale: a 1920x1080 monitor at (1920,
// 0) with scale 2 becomes 3840x2160 at (3840, 0). The name stays empty when GDK reports no model.
Monitor describe_monitor(GdkMonitor* monitor) {
  Monitor m;
  if (const char* model = gdk_monitor_get_model(monitor)) m.name = model;
  int scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  // GDK speaks in logical pixels; the shell speaks in physical ones.
  m.size = {static_cast<std::uint32_t>(geometry.width * scale), static_cast<std::uint32_t>(geometry.height * scale)};
  m.position = {geometry.x * scale, geometry.y * scale};
  m.work_area_size = {static_cast<std::uint32_t>(work.width * scale), static_cast<std::uint32_t>(work.height * scale)};
  m.work_area_position = {work.x * scale, work.y * scale};
  m.scale_factor = scale;
  return m;
}

// The signal handlers receive a raw `this`. The app's registry keeps this object alive while the
// widgets exist, and on_window_destroyed holds it until the next idle pass.
GtkWebviewWindow::GtkWebviewWindow(GtkApp& app, GtkWidget* window, WebKitWebView* webview, std::string label)
    : app_(app), window_(window), webview_(webview), label_(std::move(label)) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete_event), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* me = static_cast<GtkWebviewWindow*>(self);
                     me->app_.on_window_destroyed(me->label_);
                   }),
                   this);
  // The policy handler needs no state of its own, so it gets no data pointer.
  g_signal_connect(webview_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(webview_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new page starts with no listeners of its own.
                     auto* me = static_cast<GtkWebviewWindow*>(self);
                     // Only the start of a load resets listeners; the committed and finished
                     // stages are ignored.
                     if (event == WEBKIT_LOAD_STARTED) me->app_.on_page_loading(me->label_);
                   }),
                   this);
}

GtkWebviewWindow::~GtkWebviewWindow() = default;

// Every operation of a window passes here first.
Result<void> GtkWebviewWindow::require_alive() const {
  // The thread check runs before the liveness check, so a call from the wrong thread is caught
  // even on a destroyed window.
  require_gui_thread(app_, "window operation");
  if (!window_) return kWindowGone;
  return ok();
}

// The fallback of 1 keeps the divisions in the setters defined after the widget is gone.
int GtkWebviewWindow::scale() const { return window_ ? gtk_widget_get_scale_factor(window_) : 1; }

// An unrealised window reports no flags, so is_minimized and is_fullscreen answer false.
GdkWindowState GtkWebviewWindow::window_state() const {
  GdkWindow* native = window_ ? gtk_widget_get_window(window_) : nullptr;
  return native ? gdk_window_get_state(native) : GdkWindowState(0);
}

// A window without a native GdkWindow yields no monitor rather than an error.
Result<std::optional<Monitor>> GtkWebviewWindow::current_monitor() {
  QV_TRY_VOID(require_alive());
  GdkWindow* native = gtk_widget_get_window(window_);
  if (!native) return std::optional<Monitor>();
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(window_), native);
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_or_empty(monitor));
}

Result<std::optional<Monitor>> GtkWebviewWindow::primary_monitor() {
  QV_TRY_VOID(require_alive());
  GdkMonitor* monitor = gdk_display_get_primary_monitor(gtk_widget_get_display(window_));
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(monitor_or_empty(monitor));
}

Result<std::vector<Monitor>> GtkWebviewWindow::available_monitors() {
  QV_TRY_VOID(require_alive());
  GdkDisplay* display = gtk_widget_get_display(window_);
  std::vector<Monitor> monitors;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
    monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i)));
  return monitors;
}

// The physical point is turned into logical pixels with this window's scale, truncating: (3001,
// 501) at scale 2 is looked up as (1500, 250).
Result<std::optional<Monitor>> GtkWebviewWindow::monitor_from_point(double x, double y) {
  QV_TRY_VOID(require_alive());
  int s = scale();
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(gtk_widget_get_display(window_), static_cast<int>(x / s),
                                                         static_cast<int>(y / s));
  if (!monitor) return std::optional<Monitor>();
  return std::optional<Monitor>(describe_monitor(monitor));
}

// The pointer position is the default seat's pointer in screen coordinates, converted to physical
// pixels like the other positions.
Result<PhysicalPosition> GtkWebviewWindow::cursor_position() {
  QV_TRY_VOID(require_alive());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<double> GtkWebviewWindow::scale_factor() {
  QV_TRY_VOID(require_alive());
  return static_cast<double>(scale());
}

// The inner size is the webview's allocation and the outer size is the window's size: an
// allocation of 800x600 at scale 2 answers 1600x1200.
Result<PhysicalSize> GtkWebviewWindow::inner_size() {
  QV_TRY_VOID(require_alive());
  int s = scale();
  GtkAllocation allocation;
  gtk_widget_get_allocation(GTK_WIDGET(webview_), &allocation);
  return PhysicalSize{static_cast<std::uint32_t>(allocation.width * s), static_cast<std::uint32_t>(allocation.height * s)};
}

Result<PhysicalSize> GtkWebviewWindow::outer_size() {
  QV_TRY_VOID(require_alive());
  int s = scale();
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &w, &h);
  return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
}

// Unlike outer_position, this needs the native window and fails when the window is not realised.
Result<PhysicalPosition> GtkWebviewWindow::inner_position() {
  QV_TRY_VOID(require_alive());
  GdkWindow* native = gtk_widget_get_window(window_);
  if (!native) return err("the window is not realised");
  int x = 0, y = 0;
  gdk_window_get_origin(native, &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<PhysicalPosition> GtkWebviewWindow::outer_position() {
  QV_TRY_VOID(require_alive());
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  return PhysicalPosition{x * scale(), y * scale()};
}

// Physical to logical by integer division with a floor of 1: 1601 at scale 2 asks for 800, and 1
// at scale 2 asks for 1 instead of 0.
Result<void> GtkWebviewWindow::set_size(PhysicalSize size) {
  QV_TRY_VOID(require_alive());
  int s = scale();
  gtk_window_resize(GTK_WINDOW(window_), std::max(1, static_cast<int>(size.width) / s),
                    std::max(1, static_cast<int>(size.height) / s));
  return ok();
}

// There is no floor here, so 1 at scale 2 sets a minimum of 0. The hints replace those set at
// creation from the window's configuration.
Result<void> GtkWebviewWindow::set_min_size(PhysicalSize size) {
  QV_TRY_VOID(require_alive());
  int s = scale();
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(size.width) / s;
  hints.min_height = static_cast<int>(size.height) / s;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  return ok();
}

Result<void> GtkWebviewWindow::set_position(PhysicalPosition position) {
  QV_TRY_VOID(require_alive());
  int s = scale();
  // An explicit position replaces the centring the window was created with.
  gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
  gtk_window_move(GTK_WINDOW(window_), position.x / s, position.y / s);
  return ok();
}

// Showing maps a hidden window, and presenting then raises it and asks for focus.
Result<void> GtkWebviewWindow::show() {
  QV_TRY_VOID(require_alive());
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
  return ok();
}

Result<bool> GtkWebviewWindow::is_visible() {
  QV_TRY_VOID(require_alive());
  return static_cast<bool>(gtk_widget_get_visible(window_));
}

Result<void> GtkWebviewWindow::request_close() {
  QV_TRY_VOID(require_alive());
  app_.close_requested(*this);
  return ok();
}

// gtk_widget_destroy emits "destroy" at once, so on_window_destroyed runs inside this call; that
// is why the app releases this object only on a later idle pass.
Result<void> GtkWebviewWindow::destroy() {
  QV_TRY_VOID(require_alive());
  gtk_widget_destroy(window_);
  return ok();
}

Result<void> GtkWebviewWindow::minimize() {
  QV_TRY_VOID(require_alive());
  gtk_window_iconify(GTK_WINDOW(window_));
  return ok();
}

Result<void> GtkWebviewWindow::unminimize() {
  QV_TRY_VOID(require_alive());
  gtk_window_deiconify(GTK_WINDOW(window_));
  return ok();
}

Result<bool> GtkWebviewWindow::is_minimized() {
  QV_TRY_VOID(require_alive());
  return (window_state() & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

Result<void> GtkWebviewWindow::toggle_maximize() {
  QV_TRY_VOID(require_alive());
  if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
    gtk_window_unmaximize(GTK_WINDOW(window_));
  } else {
    gtk_window_maximize(GTK_WINDOW(window_));
  }
  return ok();
}

Result<bool> GtkWebviewWindow::is_maximized() {
  QV_TRY_VOID(require_alive());
  return static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(window_)));
}

// Asks the window manager to move the window with button 1 from the pointer's current position.
// When no event is being handled, the time passed is GDK's current time.
Result<void> GtkWebviewWindow::start_dragging() {
  QV_TRY_VOID(require_alive());
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return err("no pointer device");
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  return ok();
}

// Presenting brings the window forward, and grabbing focus sends keyboard input to the page.
Result<void> GtkWebviewWindow::set_focus() {
  QV_TRY_VOID(require_alive());
  gtk_window_present(GTK_WINDOW(window_));
  gtk_widget_grab_focus(GTK_WIDGET(webview_));
  return ok();
}

Result<bool> GtkWebviewWindow::is_focused() {
  QV_TRY_VOID(require_alive());
  return static_cast<bool>(gtk_window_has_toplevel_focus(GTK_WINDOW(window_)));
}

Result<void> GtkWebviewWindow::set_fullscreen(bool fullscreen) {
  QV_TRY_VOID(require_alive());
  if (fullscreen) {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  return ok();
}

Result<bool> GtkWebviewWindow::is_fullscreen() {
  QV_TRY_VOID(require_alive());
  return (window_state() & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

Result<void> GtkWebviewWindow::set_title(const std::string& title) {
  QV_TRY_VOID(require_alive());
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  return ok();
}

Result<std::string> GtkWebviewWindow::title() {
  QV_TRY_VOID(require_alive());
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(title ? title : "");
}

// No colour means opaque white. Rgba{0,0,0,128} becomes "rgba(0,0,0,0.502)" in the CSS and an
// alpha of 0.502 for the webview.
Result<void> GtkWebviewWindow::set_background_color(std::optional<Rgba> color) {
  QV_TRY_VOID(require_alive());
  Rgba c = color.value_or(Rgba{255, 255, 255, 255});
  // The window itself paints the colour before the page's first frame, and the webview paints it behind the
  // page.
  char css[128];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", c.r, c.g, c.b, c.a / 255.0);
  // The provider is created and attached once, then reloaded on each call, so repeated calls do
  // not stack providers on the window.
  if (!background_css_) {
    background_css_.reset(gtk_css_provider_new());
    gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(background_css_.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  gtk_css_provider_load_from_data(background_css_.get(), css, -1, nullptr);
  GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0};
  webkit_web_view_set_background_color(webview_, &rgba);
  return ok();
}

// The setting applies to every window of the application, and no theme means light.
Result<void> GtkWebviewWindow::set_theme(std::optional<Theme> theme) {
  QV_TRY_VOID(require_alive());
  // GTK 3 has one theme preference for the whole application.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
               theme.value_or(Theme::Light) == Theme::Dark, nullptr);
  return ok();
}

// Reads the application-wide preference, so every window answers the same.
Result<Theme> GtkWebviewWindow::theme() {
  QV_TRY_VOID(require_alive());
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? Theme::Dark : Theme::Light;
}

Result<bool> GtkWebviewWindow::is_decorated() {
  QV_TRY_VOID(require_alive());
  return static_cast<bool>(gtk_window_get_decorated(GTK_WINDOW(window_)));
}

Result<bool> GtkWebviewWindow::is_resizable() {
  QV_TRY_VOID(require_alive());
  return static_cast<bool>(gtk_window_get_resizable(GTK_WINDOW(window_)));
}

// Answered from the stored flag, not asked of GTK.
Result<bool> GtkWebviewWindow::is_always_on_top() {
  QV_TRY_VOID(require_alive());
  return always_on_top_;
}

Result<bool> GtkWebviewWindow::is_enabled() {
  QV_TRY_VOID(require_alive());
  return static_cast<bool>(gtk_widget_get_sensitive(window_));
}

// The script runs with no callback, so its result and any error are dropped. After the webview is
// gone, the call does nothing.
void GtkWebviewWindow::evaluate_script(const std::string& script) {
  require_gui_thread(app_, "webview script");
  if (!webview_) return;
  webkit_web_view_evaluate_javascript(webview_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace quorval::platform
