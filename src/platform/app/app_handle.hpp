// The application handle: what the shell's handlers and commands reach of the running application.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/assets.hpp"
#include "platform/app/config.hpp"
#include "platform/app/events.hpp"
#include "platform/app/state_registry.hpp"
#include "platform/app/window.hpp"
#include "platform/components/file_dialog/file_dialogs.hpp"
#include "platform/components/notifier/notifier.hpp"
#include "platform/components/opener/opener.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

// What the application is built from: the configuration, the package information, the default window icon
// and the embedded assets. Built once, on the context thread, then moved into the application.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  Icon default_icon;
  std::shared_ptr<const AssetProvider> assets;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const AppContext& context() const = 0;
  virtual StateRegistry& states() = 0;
  virtual EventHub& events() = 0;
  // Shared, because a pick or a save that asked for a dialog keeps the component while it waits for the answer.
  virtual std::shared_ptr<FileDialogs> file_dialogs() = 0;
  virtual Notifier& notifier() = 0;
  virtual Opener& opener() = 0;
  // The application's task runtime: it runs the asynchronous commands and the blocking work, from the
  // application's build to the end of its run.
  virtual std::shared_ptr<tasks::TaskRuntime> tasks() = 0;

  // Windows by label (GUI thread). A window of this shell has one webview with the window's label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;
  // The window whose webview carries `webview_label`, when every webview of that window carries it too.
  virtual std::shared_ptr<Window> webview_window(std::string_view webview_label) = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() = 0;
  // Creates a window with its webview (GUI thread).
  virtual Result<std::shared_ptr<Window>> create_window(const WindowConfig& config) = 0;

  // Asks the event loop to exit with `code` (any thread). Never prevented.
  virtual void request_exit(int code) = 0;
  // Starts a new instance of the application and ends this process with exit code 0 (GUI thread).
  [[noreturn]] virtual void restart() = 0;

  // Whether the calling thread is the GUI thread, the one thread on which windows, webviews and dialogs may be
  // touched (any thread).
  virtual bool on_gui_thread() const = 0;
  // Runs `fn` on the GUI thread (any thread).
  virtual void post_to_gui(std::function<void()> fn) = 0;

  // A native menu item with this id was chosen: the id reaches the application's menu-event handler on the GUI
  // thread (any thread). The shell builds no menu of its own; this is what a menu item's activation calls.
  virtual void activate_menu_item(std::string id) = 0;
};

}  // namespace quorval::platform
