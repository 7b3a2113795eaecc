// What start-up builds: the context (on the context thread) and the application's registrations.
#pragma once

#include <memory>

#include "lib/config/shell_config.hpp"
#include "lib/ipc/grants.hpp"
#include "platform/app/app_handle.hpp"
#include "platform/app/builder.hpp"
#include "platform/components/updater/settings.hpp"
#include "platform/util/result.hpp"

namespace quorval::shell {

// Everything the context thread builds: the application context and the pieces built with it.
struct ShellContext {
  platform::AppContext app;
  ipc::GrantTable grants;
  // The updater component's settings, installed version and package kind, read and checked with the rest.
  updater::ComponentSettings updater;
};

// Builds the whole context: configuration, package information, icon, embedded assets and grant table.
Result<ShellContext> build_context();
// The same from other values than the build settings (tests build releases of other versions).
Result<ShellContext> build_context(const config::ConfigInputs& inputs);

// The desktop components the application registers: the desktop's own in the product; a benchmark may put in
// a file dialog that answers at once.
struct DesktopComponents {
  std::shared_ptr<platform::FileDialogs> file_dialogs;
  std::shared_ptr<platform::Opener> opener;
  std::shared_ptr<platform::Notifier> notifier;
};
DesktopComponents desktop_components();

// Registers, in this order: the menu-event handler, the file-dialog, opener, notification and updater
// components, the setup function and the IPC command dispatcher.
void assemble(platform::AppBuilder& builder, ShellContext& context, DesktopComponents components = desktop_components());

}  // namespace quorval::shell
