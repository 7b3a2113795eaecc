/*
 * Builds the shell context and registers the application's handlers and components on the builder.
 * build_context reads the configuration first, then the embedded assets, the grant table and the
 * updater settings, and returns the first failure. assemble moves the grant table out of the
 * context, which is why it takes the context by non-const reference.
 */
#include "shell/assembly.hpp"

#include "lib/app/menu_events.hpp"
#include "lib/app/setup.hpp"
#include "lib/assets/embedded_assets.hpp"
#include "lib/config/build_settings.hpp"
#include "lib/config/shell_config.hpp"
#include "lib/ipc/handler.hpp"
#include "platform/components/opener/desktop_opener.hpp"
#include "platform/components/updater/component.hpp"
#include "platform/components/updater/restart.hpp"
#include "platform/gtk/file_dialogs.hpp"
#include "platform/gtk/notifier.hpp"

namespace quorval::shell {

Result<ShellContext> build_context() { return build_context(config::ConfigInputs{}); }

Result<ShellContext> build_context(const config::ConfigInputs& inputs) {
  ShellContext context;
  context.app = QV_TRY(config::build_shell_context(inputs));
  // Overwrites whatever assets the configuration step set.
  context.app.assets = assets::shared_web_assets();
  context.grants = QV_TRY(ipc::build_grant_table());
  // Needs the package version, so it must follow the shell context build.
  context.updater = QV_TRY(config::build_updater_settings(inputs, context.app.package.version));
  return context;
}

DesktopComponents desktop_components() {
  return {platform::make_desktop_file_dialogs(), platform::make_desktop_opener(), platform::make_desktop_notifier()};
}

void assemble(platform::AppBuilder& builder, ShellContext& context, DesktopComponents components) {
  builder.on_menu_event(on_menu_event);
  builder.file_dialog_component(std::move(components.file_dialogs));
  builder.opener_component(std::move(components.opener));
  builder.notification_component(std::move(components.notifier));
  // The component takes the settings read at start-up; the update commands find it among the states.
  auto register_updater = [settings = context.updater](platform::AppHandle& app) {
    app.states().manage(updater::UpdaterComponent::for_this_process(settings));
  };
  builder.updater_component(std::move(register_updater), updater::start_new_instance);
  builder.setup(on_setup);
  // Leaves context.grants moved-from.
  builder.invoke_handler(ipc::make_ipc_handler(std::move(context.grants)));
}

}  // namespace quorval::shell
