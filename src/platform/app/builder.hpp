// The application builder: handlers and components are registered in order and come out as the
// application's parts, from which the platform's factory (platform/gtk/app_factory.hpp) makes the application
// whose event loop runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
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

// What an application is made of: the handlers and components registered with the builder. The platform's
// factory makes the running application from these parts and the context; the menu handler, the updater's
// parts, the setup function and the IPC handler may be absent, the three desktop components may not.
struct AppParts {
  MenuHandler menu_handler;
  std::shared_ptr<FileDialogs> file_dialogs;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Notifier> notifier;
  ComponentState updater_state;
  RestartStarter restart_starter;
  SetupHandler setup;
  std::shared_ptr<IpcHandler> ipc_handler;
};

// The failure of `AppBuilder::build` when one of the desktop components is missing, with its registration name.
inline constexpr std::string_view kComponentMissing = "no {} was registered";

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

  // The registered parts. Fails when a desktop component is missing: the application hands each one out by
  // reference for as long as it runs, so a missing one is refused here rather than met by the first command.
  Result<AppParts> build() &&;

 private:
  std::vector<std::string> registrations_;
  AppParts parts_;
};

}  // namespace quorval::platform
