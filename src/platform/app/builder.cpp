#include "platform/app/builder.hpp"

namespace quorval::platform {

AppBuilder& AppBuilder::on_menu_event(MenuHandler handler) {
  menu_handler_ = std::move(handler);
  registrations_.push_back("menu-event handler");
  return *this;
}

AppBuilder& AppBuilder::file_dialog_component(std::shared_ptr<FileDialogs> file_dialogs) {
  file_dialogs_ = std::move(file_dialogs);
  registrations_.push_back("file-dialog component");
  return *this;
}

AppBuilder& AppBuilder::opener_component(std::shared_ptr<Opener> opener) {
  opener_ = std::move(opener);
  registrations_.push_back("opener component");
  return *this;
}

AppBuilder& AppBuilder::notification_component(std::shared_ptr<Notifier> notifier) {
  notifier_ = std::move(notifier);
  registrations_.push_back("notification component");
  return *this;
}

AppBuilder& AppBuilder::updater_component(ComponentState state, RestartStarter restart_starter) {
  updater_state_ = std::move(state);
  restart_starter_ = std::move(restart_starter);
  registrations_.push_back("updater component");
  return *this;
}

AppBuilder& AppBuilder::setup(SetupHandler handler) {
  setup_ = std::move(handler);
  registrations_.push_back("setup");
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(std::shared_ptr<IpcHandler> handler) {
  ipc_handler_ = std::move(handler);
  registrations_.push_back("IPC command dispatcher");
  return *this;
}

}  // namespace quorval::platform
