// The start-up floor: the smallest GTK + WebKitGTK program that opens the window the shell opens and shows the
// same page. It has no IPC, no runtime, no security policy and no embedded assets: it reads the front-end
// folder from disk (with the shell's MIME types, so module scripts run). measure_startup.py compares the
// shell's start-up time and idle memory against this program, so whatever the shell adds on top of the toolkit
// shows up as the difference.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "platform/app/asset_scheme.hpp"

namespace {

constexpr std::string_view kFrontendDir = QUORVAL_FRONTEND_DIR;
constexpr std::string_view kScheme = "quorval";
constexpr const char* kPageUrl = "quorval://localhost/index.html";
constexpr const char* kTitle = "Quorval";

// The main window's configured sizes in logical pixels and its background (#05080B).
constexpr double kWidth = 1600, kHeight = 1000, kMinWidth = 1100, kMinHeight = 680;
constexpr double kWorkAreaShare = 0.94;
constexpr GdkRGBA kBackground{5 / 255.0, 8 / 255.0, 11 / 255.0, 1.0};
constexpr const char* kBackgroundCss = "window { background-color: rgb(5,8,11); }";

// A request path may not climb out of the front-end folder.
bool climbs_out(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool is_file(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_IS_REGULAR); }

// Finds the file for a request path the way the shell resolves its assets: the path itself, then with ".html",
// then as a folder's index, and the page itself for anything else.
std::string resolve(std::string_view request_path) {
  std::string path(request_path);
  if (path.ends_with('/')) path.pop_back();
  char* decoded = g_uri_unescape_string(path.c_str(), nullptr);
  std::string relative = decoded ? decoded : "";
  g_free(decoded);
  while (relative.starts_with('/')) relative.erase(0, 1);
  std::string root(kFrontendDir);
  if (!relative.empty() && !climbs_out(relative)) {
    for (std::string_view suffix : {"", ".html", "/index.html"}) {
      std::string candidate = root + "/" + relative + std::string(suffix);
      if (is_file(candidate)) return candidate;
    }
  }
  return root + "/index.html";
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string file = resolve(path ? path : "/");
  gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    finish_with_error(request, "cannot read " + file);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(contents, static_cast<gssize>(length), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(length));
  webkit_uri_scheme_response_set_content_type(response, std::string(quorval::platform::asset_mime_type(file)).c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// One axis of the placement in physical pixels: the configured size, at most 94 % of the work area, at least
// the minimum, at most the work area.
int fit(double size, double minimum, int work_area, int scale) {
  double t = std::min(size * scale, kWorkAreaShare * work_area);
  t = std::max(t, minimum * scale);
  t = std::min(t, static_cast<double>(work_area));
  return static_cast<int>(std::lround(t));
}

void place_and_show(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(window));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (monitor) {
    int scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int width = fit(kWidth, kMinWidth, area.width * scale, scale);
    int height = fit(kHeight, kMinHeight, area.height * scale, scale);
    int x = area.x * scale + (area.width * scale - width) / 2;
    int y = area.y * scale + (area.height * scale - height) / 2;
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_NONE);
    gtk_window_resize(GTK_WINDOW(window), std::max(1, width / scale), std::max(1, height / scale));
    gtk_window_move(GTK_WINDOW(window), x / scale, y / scale);
  }
  gtk_widget_show(window);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);

  WebKitWebContext* context = webkit_web_context_get_default();
  std::string scheme(kScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kTitle);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), static_cast<int>(kWidth), static_cast<int>(kHeight));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(kMinWidth);
  hints.min_height = static_cast<int>(kMinHeight);
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, kBackgroundCss, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* webview = webkit_web_view_new_with_context(context);
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webview), &kBackground);
  gtk_container_add(GTK_CONTAINER(window), webview);
  gtk_widget_show(webview);

  // Created hidden: realised so its monitor is known, then sized, centred and shown.
  gtk_widget_realize(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), kPageUrl);
  place_and_show(window);

  gtk_main();
  return 0;
}
