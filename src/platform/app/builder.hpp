// The application builder: handlers and components are registered in order, then the application is built
// from the context and its event loop runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app_handle.hpp"
#include "platform/app/ipc.hpp"
#include "platform/app/run_event.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

using MenuHandler = std::function<void(AppHandle&, const std::string& id)>;
using SetupHandler = std::function<Result<void>(AppHandle&)>;
using RunEventHandler = std::function<void(AppHandle&, RunEvent&)>;
// Starts a new instance of the application (detached); the platform ends this process afterwards.
using RestartStarter = std::function<Result<void>()>;
// Registers a component's own state in the application, once the application is built and before its event
// loop runs.
using ComponentState = std::function<void(AppHandle&)>;

// A built application. `run` runs the event loop on the calling (main) thread and ends the process with the
// exit code of the exit that went through.
class App {
 public:
  virtual ~App() = default;
  virtual AppHandle& handle() = 0;
  [[noreturn]] virtual void run(RunEventHandler on_run_event) = 0;
};

class AppBuilder {
 public:
  AppBuilder& on_menu_event(MenuHandler handler);
  // The four desktop components, each registered with its settings.
  AppBuilder& file_dialog_component(std::shared_ptr<FileDialogs> file_dialogs);
  AppBuilder& opener_component(std::shared_ptr<Opener> opener);
  AppBuilder& notification_component(std::shared_ptr<Notifier> notifier);
  AppBuilder& updater_component(ComponentState state, RestartStarter restart_starter);
  AppBuilder& setup(SetupHandler handler);
  AppBuilder& invoke_handler(std::shared_ptr<IpcHandler> handler);

  // What was registered, in order, by name: the start-up test pins this order.
  const std::vector<std::string>& registrations() const { return registrations_; }

  // Builds the application (GTK: initialises the toolkit and the web context). Fails with the platform's
  // description.
  Result<std::unique_ptr<App>> build(AppContext context) &&;

 private:
  friend class GtkApp;
  std::vector<std::string> registrations_;
  MenuHandler menu_handler_;
  std::shared_ptr<FileDialogs> file_dialogs_;
  std::shared_ptr<Opener> opener_;
  std::shared_ptr<Notifier> notifier_;
  ComponentState updater_state_;
  RestartStarter restart_starter_;
  SetupHandler setup_;
  std::shared_ptr<IpcHandler> ipc_handler_;
};

}  // namespace quorval::platform
