#include "platform/gtk/gtk_app.hpp"

#include <libsoup/soup.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/app/asset_scheme.hpp"
#include "platform/app/gui_thread.hpp"
#include "platform/app/ipc_body.hpp"
#include "platform/app/schemes.hpp"
#include "platform/gtk/app_factory.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/page_scripts.hpp"
#include "platform/gtk/piece_stream.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::platform {
namespace {

constexpr const char* kLabelKey = "quorval-label";

// Runs a heap-held function once on the GUI thread's main context.
gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

bool on_gui_thread() { return g_main_context_is_owner(g_main_context_default()); }

// A response body taken over from a vector or string without a copy.
template <class Buffer>
GInputStream* stream_of(Buffer buffer, gsize* size) {
  auto* held = new Buffer(std::move(buffer));
  *size = held->size();
  GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                             [](gpointer p) { delete static_cast<Buffer*>(p); }, held);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  return stream;
}

void finish_with_stream(WebKitURISchemeRequest* request, int status, const char* mime, GInputStream* stream,
                        gsize size, const std::vector<std::pair<std::string, std::string>>& headers) {
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream, static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), mime);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Also as a header, so the page's fetch() sees the type the webview applies.
  soup_message_headers_replace(soup_headers, "Content-Type", mime);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

template <class Buffer>
void finish(WebKitURISchemeRequest* request, int status, const char* mime, Buffer body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  gsize size = 0;
  GObjectPtr<GInputStream> stream(stream_of(std::move(body), &size));
  finish_with_stream(request, status, mime, stream.get(), size, headers);
}

std::string label_of(WebKitWebView* webview) {
  if (!webview) return {};
  auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(webview), kLabelKey));
  return label ? label : "";
}

// Answers one IPC call through its scheme request. The request is finished on the GUI thread; the answer of
// a call whose page has gone away is finished all the same and dropped by WebKit.
class GtkIpcReply final : public ReplyHandle {
 public:
  GtkIpcReply(GtkApp& app, WebKitURISchemeRequest* request) : app_(app), request_(ref_object(request)) {}
  ~GtkIpcReply() override {
    // A call that nobody answered must not leave the page's promise pending for ever.
    if (!answered()) reject("the IPC call was dropped without an answer");
  }

 protected:
  void send(bool ok, std::string body) override {
    deliver([ok, body = std::move(body)](WebKitURISchemeRequest* request) mutable {
      finish(request, status_of(ok), "application/json", std::move(body), cors_headers());
    });
  }

  // The pieces go to the webview through a stream that frees each one once read.
  void send_pieces(bool ok, JsonPieces body) override {
    auto pieces = std::make_shared<JsonPieces>(std::move(body));
    deliver([ok, pieces](WebKitURISchemeRequest* request) {
      gsize size = 0;
      GObjectPtr<GInputStream> stream(piece_stream_new(std::move(*pieces), &size));
      finish_with_stream(request, status_of(ok), "application/json", stream.get(), size, cors_headers());
    });
  }

 private:
  static int status_of(bool ok) { return ok ? kIpcStatusValue : kIpcStatusError; }
  static std::vector<std::pair<std::string, std::string>> cors_headers() {
    return {{"Access-Control-Allow-Origin", std::string(kAppOrigin)}};
  }

  // Finishes the request on the GUI thread, from whichever thread answers.
  template <class Finish>
  void deliver(Finish finish_request) {
    auto request = std::shared_ptr<WebKitURISchemeRequest>(std::move(request_));
    auto answer = [request, finish_request = std::move(finish_request)]() mutable { finish_request(request.get()); };
    if (on_gui_thread()) {
      answer();
    } else {
      app_.post_to_gui(std::move(answer));
    }
  }

  GtkApp& app_;
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// The body of a scheme request, read from WebKit's stream only when the handler asks for it.
class GtkIpcBody final : public IpcBody {
 public:
  GtkIpcBody(WebKitURISchemeRequest* request, std::optional<std::uint64_t> announced)
      : request_(ref_object(request)), announced_(announced) {}

  Result<ByteBuffer> read() override {
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request_.get()));
    if (!stream) return ByteBuffer{};
    return read_ipc_body(announced_, [&](std::uint8_t* into, std::size_t size) -> Result<std::size_t> {
      GErrorOwner error;
      gssize n = g_input_stream_read(stream.get(), into, size, nullptr, error.out());
      if (n < 0) return err(format(kIpcBodyUnreadable, error.message_or("unknown error")));
      return static_cast<std::size_t>(n);
    });
  }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
  std::optional<std::uint64_t> announced_;
};

}  // namespace

Result<std::unique_ptr<App>> build_gtk_app(AppParts parts, AppContext context) {
  auto app = std::make_unique<GtkApp>(std::move(parts), std::move(context));
  QV_TRY_VOID(app->init());
  return std::unique_ptr<App>(std::move(app));
}

GtkApp::GtkApp(AppParts parts, AppContext context)
    : parts_(std::move(parts)),
      context_(std::move(context)),
      // The application lives until the process ends, so the hub may reach it from any thread.
      events_(std::make_shared<EventHub>([this](const std::string& label, const std::string& script) {
        post_to_gui([this, label, script] {
          if (auto it = windows_.find(label); it != windows_.end() && it->second->alive())
            it->second->evaluate_script(script);
        });
      })) {}

GtkApp::~GtkApp() {
  // Released before the windows, as it always was.
  web_context_.reset();
}

Result<void> GtkApp::init() {
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    return err(std::string("cannot open display: ") + (display ? display : ""));
  }
  // Every window carries the application's identifier as its class, which the desktop entry names as its
  // StartupWMClass, so the desktop shows the windows under that entry and its icon.
  if (!context_.config.identifier.empty()) gdk_set_program_class(context_.config.identifier.c_str());
  web_context_.reset(webkit_web_context_new());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  std::string asset_scheme(kAssetScheme), ipc_scheme(kIpcScheme);
  for (const auto& scheme : {asset_scheme, ipc_scheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  webkit_web_context_register_uri_scheme(web_context_.get(), asset_scheme.c_str(), &GtkApp::on_asset_request, this, nullptr);
  webkit_web_context_register_uri_scheme(web_context_.get(), ipc_scheme.c_str(), &GtkApp::on_ipc_request, this, nullptr);
  if (context_.assets) context_.assets->start();
  if (parts_.updater_state) parts_.updater_state(*this);
  return ok();
}

void GtkApp::run(RunEventHandler on_run_event) {
  on_run_event_ = std::move(on_run_event);
  post_to_gui([this] { on_ready(); });
  gtk_main();
  end_process(exit_code_.value_or(0));
}

void GtkApp::on_ready() {
  for (const auto& config : context_.config.windows) {
    if (!config.create) continue;
    auto created = create_window(config);
    if (!created.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", created.error_text().c_str());
      end_process(101);
    }
  }
  if (parts_.setup) {
    auto done = parts_.setup(*this);
    if (!done.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", done.error_text().c_str());
      end_process(101);
    }
  }
  deliver(ReadyEvent{});
}

void GtkApp::deliver(RunEvent event) {
  if (on_run_event_) on_run_event_(*this, event);
}

std::shared_ptr<Window> GtkApp::window(std::string_view label) {
  require_gui_thread(*this, "window lookup");
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<Window> GtkApp::webview_window(std::string_view webview_label) {
  // Every window here holds exactly one webview, labelled like the window.
  return window(webview_label);
}

std::vector<std::shared_ptr<Window>> GtkApp::windows() {
  require_gui_thread(*this, "window lookup");
  std::vector<std::shared_ptr<Window>> all;
  for (auto& [label, window] : windows_) all.push_back(window);
  return all;
}

Result<std::shared_ptr<Window>> GtkApp::create_window(const WindowConfig& config) {
  require_gui_thread(*this, "window creation");
  if (windows_.count(config.label)) return err("a window labelled `" + config.label + "` already exists");

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, config.focus);
  gtk_window_set_default_size(window, static_cast<int>(config.width), static_cast<int>(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(config.min_width.value_or(0));
    hints.min_height = static_cast<int>(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  const Icon& icon = context_.default_icon;
  if (!icon.rgba.empty() && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                          static_cast<int>(icon.width), static_cast<int>(icon.height),
                                                          static_cast<int>(icon.width * 4), nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
  }

  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  apply_throttling_setting(settings.get(), config.background_throttling);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  add_component_scripts(content.get());
  auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "settings",
                                               settings.get(), "user-content-manager", content.get(), nullptr));
  g_object_set_data_full(G_OBJECT(webview), kLabelKey, g_strdup(config.label.c_str()), g_free);
  gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(webview));
  gtk_widget_show(GTK_WIDGET(webview));

  auto handle = std::make_shared<GtkWebviewWindow>(*this, widget, webview, config.label);
  if (config.background_color) (void)handle->set_background_color(config.background_color);
  windows_.emplace(config.label, handle);

  // The window needs its native side (but is not mapped) so that its monitor can be asked before it shows.
  gtk_widget_realize(widget);
  std::string url = std::string(kAppUrlPrefix) + config.url;
  webkit_web_view_load_uri(webview, url.c_str());
  if (config.visible) gtk_widget_show(widget);
  return std::shared_ptr<Window>(handle);
}

void GtkApp::close_requested(GtkWebviewWindow& window) {
  if (!window.alive()) return;
  std::string label = window.label();
  if (events_->has_listener(label, kCloseRequestedEvent)) {
    events_->emit_to(label, std::string(kCloseRequestedEvent), Json(nullptr));
  } else {
    (void)window.destroy();
  }
}

void GtkApp::on_page_loading(const std::string& label) { events_->forget_webview(label); }

void GtkApp::on_window_destroyed(std::string label) {
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  it->second->forget_widgets();
  // The window object may be in the middle of one of its own calls (a destroy it asked for): let it go only
  // once the loop is idle again.
  post_to_gui([keep = it->second] {});
  windows_.erase(it);
  events_->forget_webview(label);
  deliver(OtherEvent{});
  if (windows_.empty() && !exiting_) handle_exit_request(std::nullopt);
}

void GtkApp::request_exit(int code) {
  post_to_gui([this, code] { handle_exit_request(code); });
}

void GtkApp::handle_exit_request(std::optional<int> code) {
  if (exiting_) return;
  bool prevented = false;
  deliver(ExitRequestedEvent{code, [&prevented] { prevented = true; }});
  // An exit that carries a code is never prevented.
  if (prevented && !code) return;
  exiting_ = true;
  exit_code_ = code.value_or(0);
  deliver(ExitEvent{});
  gtk_main_quit();
}

void GtkApp::restart() {
  require_gui_thread(*this, "restart");
  if (parts_.restart_starter) (void)parts_.restart_starter();
  end_process(0);
}

void GtkApp::post_to_gui(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

void GtkApp::activate_menu_item(std::string id) {
  // Always through the loop, so the handler runs between the loop's other work, as a menu's own event would.
  post_to_gui([this, id = std::move(id)] {
    if (parts_.menu_handler && !exiting_) parts_.menu_handler(*this, id);
  });
}

void GtkApp::end_process(int code) {
  // The application's tasks end with it: no coroutine runs while the process goes.
  tasks_->stop();
  std::fflush(stdout);
  std::fflush(stderr);
  // The web processes end on their own when their connection to this process closes. Static destructors
  // are skipped: detached threads (the runtime supervisor's) may still be running.
  _exit(code);
}

void GtkApp::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkApp*>(self)->handle_asset_request(request);
}

void GtkApp::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkApp*>(self)->handle_ipc_request(request);
}

void GtkApp::handle_asset_request(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view origin = kAppOrigin;
  std::string_view path = uri.substr(0, origin.size()) == origin ? uri.substr(origin.size()) : std::string_view("/");
  if (!context_.assets) {
    std::string text = "no embedded assets";
    finish(request, 500, "text/plain", std::move(text), {});
    return;
  }
  AssetResponse response = serve_asset(*context_.assets, context_.config.security, path);
  finish(request, response.status, response.mime.c_str(), std::move(response.body), response.headers);
}

void GtkApp::handle_ipc_request(WebKitURISchemeRequest* request) {
  IpcRequest call;
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view raw = path ? path : "";
  if (!raw.empty() && raw.front() == '/') raw.remove_prefix(1);
  std::string raw_text(raw);
  GCharPtr decoded(g_uri_unescape_string(raw_text.c_str(), nullptr));
  call.command = decoded ? decoded.get() : raw_text;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call.method = method ? method : "GET";
  std::optional<std::uint64_t> announced;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    if (const char* origin = soup_message_headers_get_one(headers, "Origin")) call.origin = origin;
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type")) call.content_type = type;
    if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH)
      announced = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
  }
  call.body = std::make_unique<GtkIpcBody>(request, announced);
  call.webview_label = label_of(webkit_uri_scheme_request_get_web_view(request));
  call.window_label = call.webview_label;
  call.reply = std::make_shared<GtkIpcReply>(*this, request);
  if (!parts_.ipc_handler) {
    call.reply->reject("Command " + call.command + " not found");
    return;
  }
  parts_.ipc_handler->handle(*this, std::move(call));
}

}  // namespace quorval::platform
