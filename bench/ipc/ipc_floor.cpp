// The IPC floor: the least a GTK + WebKitGTK program must do to answer the page's IPC calls. Its "quorval-ipc"
// scheme reads each request body and answers it back unchanged (status 200, JSON), with no origin check,
// grant table, argument reading or command behind it; its "quorval" scheme serves the bench bundle from disk.
// measure_ipc.py runs the same page in this program and in the shell, so the difference between the two is
// what the shell's IPC layer costs on top of the toolkit.
//
// A call of "keep" is echoed like any other and its body kept; a call of "kept" is answered with the kept body
// (no copy), so a page can receive a large answer again and again without sending it each time.
//
// Usage: ipc_floor PORT [BUNDLE]   (the harness's port, which the page learns from the "port" query parameter;
//                                   the folder of the page, by default the IPC bench bundle)
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "platform/app/asset_scheme.hpp"

namespace {

std::string bundle_dir = QUORVAL_IPC_BENCH_BUNDLE;
GBytes* kept_body = nullptr;
constexpr const char* kAssetScheme = "quorval";
constexpr const char* kIpcScheme = "quorval-ipc";
constexpr const char* kOrigin = "quorval://localhost";
constexpr std::size_t kReadChunk = 64 * 1024;

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* mime, bool cors) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  if (cors) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", kOrigin);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers over
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The bundle's files by exact path ("/" is the page); no path may climb out of the bundle.
void on_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* raw = webkit_uri_scheme_request_get_path(request);
  std::string path = (raw == nullptr || std::string_view(raw) == "/") ? "/index.html" : raw;
  gchar* contents = nullptr;
  gsize length = 0;
  std::string file = bundle_dir + path;
  if (path.find("..") != std::string::npos || !g_file_get_contents(file.c_str(), &contents, &length, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no file %s", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, length);
  finish_with_bytes(request, bytes, std::string(quorval::platform::asset_mime_type(file)).c_str(), false);
  g_bytes_unref(bytes);
}

// The bare echo: the body, read the way the shell reads it, goes back as the answer.
void on_ipc(WebKitURISchemeRequest* request, gpointer) {
  GByteArray* body = g_byte_array_new();
  if (GInputStream* stream = webkit_uri_scheme_request_get_http_body(request)) {
    guint8 chunk[kReadChunk];
    gssize n;
    while ((n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr)) > 0)
      g_byte_array_append(body, chunk, static_cast<guint>(n));
    g_object_unref(stream);
  }
  GBytes* bytes = g_byte_array_free_to_bytes(body);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view command = path ? path : "";
  if (command == "/keep") {
    if (kept_body) g_bytes_unref(kept_body);
    kept_body = g_bytes_ref(bytes);
  } else if (command == "/kept" && kept_body) {
    g_bytes_unref(bytes);
    bytes = g_bytes_ref(kept_body);
  }
  finish_with_bytes(request, bytes, "application/json", true);
  g_bytes_unref(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2 && argc != 3) {
    g_printerr("usage: ipc_floor PORT [BUNDLE]\n");
    return 2;
  }
  if (argc == 3) bundle_dir = argv[2];

  // A web context of its own, as the shell makes, rather than the process-wide default one.
  WebKitWebContext* context = webkit_web_context_new();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {kAssetScheme, kIpcScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
  webkit_web_context_register_uri_scheme(context, kAssetScheme, on_asset, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcScheme, on_ipc, nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* webview = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), webview);
  std::string url = std::string(kOrigin) + "/index.html?port=" + argv[1];
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview), url.c_str());
  gtk_widget_show_all(window);

  gtk_main();
  g_object_unref(context);
  return 0;
}
