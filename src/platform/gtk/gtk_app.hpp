// The application on GTK and WebKitGTK: the event loop on the main thread, the web context with the asset
// and IPC schemes, the registry of windows by label, run events and exit requests.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/app/builder.hpp"
#include "platform/gtk/gtk_window.hpp"

namespace quorval::platform {

class GtkApp final : public App, public AppHandle {
 public:
  GtkApp(AppParts parts, AppContext context);
  ~GtkApp() override;

  Result<void> init();

  // App
  AppHandle& handle() override { return *this; }
  [[noreturn]] void run(RunEventHandler on_run_event) override;

  // AppHandle
  const AppContext& context() const override { return context_; }
  StateRegistry& states() override { return states_; }
  EventHub& events() override { return *events_; }
  std::shared_ptr<FileDialogs> file_dialogs() override { return parts_.file_dialogs; }
  Notifier& notifier() override { return *parts_.notifier; }
  Opener& opener() override { return *parts_.opener; }
  std::shared_ptr<tasks::TaskRuntime> tasks() override { return tasks_; }
  bool on_gui_thread() const override { return std::this_thread::get_id() == gui_thread_; }
  std::shared_ptr<Window> window(std::string_view label) override;
  std::shared_ptr<Window> webview_window(std::string_view webview_label) override;
  std::vector<std::shared_ptr<Window>> windows() override;
  Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) override;
  void request_exit(int code) override;
  [[noreturn]] void restart() override;
  void post_to_gui(std::function<void()> fn) override;
  void activate_menu_item(std::string id) override;

  // Called by the windows.
  void on_window_destroyed(std::string label);
  void on_page_loading(const std::string& label);
  // The close request of a window: to the page when it listens for it, else the window is destroyed.
  void close_requested(GtkWebviewWindow& window);

 private:
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
  void handle_asset_request(WebKitURISchemeRequest* request);
  void handle_ipc_request(WebKitURISchemeRequest* request);
  void on_ready();
  void handle_exit_request(std::optional<int> code);
  void deliver(RunEvent event);
  [[noreturn]] void end_process(int code);

  AppParts parts_;
  AppContext context_;
  // The thread that builds the application is the main thread, on which its loop runs.
  const std::thread::id gui_thread_ = std::this_thread::get_id();
  // Started with the application, stopped when its run ends.
  std::shared_ptr<tasks::TaskRuntime> tasks_ = tasks::TaskRuntime::start();
  StateRegistry states_;
  std::shared_ptr<EventHub> events_;
  RunEventHandler on_run_event_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>, std::less<>> windows_;  // GUI thread only
  std::optional<int> exit_code_;
  bool exiting_ = false;
};

}  // namespace quorval::platform
