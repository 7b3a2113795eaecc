/*
 * Gathers what start-up needs and hands it to the application builder. build_context fills a
 * ShellContext from the configuration, embedded assets and grant table, and assemble then
 * registers the desktop components, updater, setup function and IPC dispatcher with the builder.
 */
#include "lib/app/assembly.hpp"

#include "lib/app/setup.hpp"
#include "lib/assets/embedded_assets.hpp"
#include "lib/ipc/handler.hpp"
#include "platform/gtk/file_dialogs.hpp"
#include "platform/gtk/notifier.hpp"
#include "platform/gtk/opener.hpp"
#include "platform/components/updater/restart.hpp"
#include "lib/config/shell_config.hpp"

namespace quorval::shell {

Result<ShellContext> build_context() {
  ShellContext context;
  context.app = QV_TRY(config::build_shell_context());
  // Set after the configuration step, so the shared embedded assets replace whatever assets that
  // step filled in.
  context.app.assets = assets::shared_web_assets();
  context.grants = QV_TRY(ipc::build_grant_table());
  return context;
}

DesktopComponents desktop_components() {
  return {platform::make_desktop_file_dialogs(), platform::make_desktop_opener(), platform::make_desktop_notifier()};
}

void assemble(platform::AppBuilder& builder, ShellContext& context, DesktopComponents components) {
  builder.file_dialog_component(std::move(components.file_dialogs));
  builder.opener_component(std::move(components.opener));
  builder.notification_component(std::move(components.notifier));
  builder.updater_component(updater::start_new_instance);
  builder.setup(on_setup);
  // The grant table is moved into the dispatcher, so context.grants is left moved-from.
  builder.invoke_handler(ipc::make_ipc_handler(std::move(context.grants)));
}

}  // namespace quorval::shell
