/*
 * Each registration stores one part in `parts_`, appends its name to `registrations_` and returns
 * the builder so calls chain. Registering the same part twice keeps the later part but lists its
 * name twice. `build`, which is callable only on an rvalue builder, checks the three desktop
 * components and then moves the parts out.
 */
#include "platform/app/builder.hpp"

#include "platform/util/fmt.hpp"

namespace quorval::platform {

AppBuilder& AppBuilder::on_menu_event(MenuHandler handler) {
  parts_.menu_handler = std::move(handler);
  registrations_.push_back("menu-event handler");
  return *this;
}

AppBuilder& AppBuilder::file_dialog_component(std::shared_ptr<FileDialogs> file_dialogs) {
  parts_.file_dialogs = std::move(file_dialogs);
  registrations_.push_back("file-dialog component");
  return *this;
}

AppBuilder& AppBuilder::opener_component(std::shared_ptr<Opener> opener) {
  parts_.opener = std::move(opener);
  registrations_.push_back("opener component");
  return *this;
}

AppBuilder& AppBuilder::notification_component(std::shared_ptr<Notifier> notifier) {
  parts_.notifier = std::move(notifier);
  registrations_.push_back("notification component");
  return *this;
}

AppBuilder& AppBuilder::updater_component(ComponentState state, RestartStarter restart_starter) {
  parts_.updater_state = std::move(state);
  parts_.restart_starter = std::move(restart_starter);
  registrations_.push_back("updater component");
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHandler handler) {
  parts_.setup = std::move(handler);
  registrations_.push_back("setup");
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(std::shared_ptr<IpcHandler> handler) {
  parts_.ipc_handler = std::move(handler);
  registrations_.push_back("IPC command dispatcher");
  return *this;
}

// The checks run in this fixed order, so when several components are missing only the first is
// named; with none registered the error reads "no file-dialog component was registered". The menu
// handler, the updater parts, setup and the IPC handler are not checked.
Result<AppParts> AppBuilder::build() && {
  if (!parts_.file_dialogs) return err(format(kComponentMissing, "file-dialog component"));
  if (!parts_.opener) return err(format(kComponentMissing, "opener component"));
  if (!parts_.notifier) return err(format(kComponentMissing, "notification component"));
  return std::move(parts_);
}

}  // namespace quorval::platform
