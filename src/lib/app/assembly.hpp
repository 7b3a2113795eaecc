// What start-up builds: the context (on the context thread) and the application's registrations.
#pragma once

#include "lib/config/shell_config.hpp"
#include "lib/ipc/grants.hpp"
#include "platform/app/app_handle.hpp"
#include "platform/app/builder.hpp"
#include "platform/util/result.hpp"

namespace quorval::shell {

// Everything the context thread builds: the application context and the pieces built with it.
struct ShellContext {
  platform::AppContext app;
  ipc::GrantTable grants;
  // A certificate file the updater trusts besides the system's store: the build setting, empty in the product.
  std::string updater_extra_ca;
};

// Builds the whole context: configuration, package information, icon, embedded assets and grant table.
Result<ShellContext> build_context();
// The same from other values than the build settings (tests build releases of other versions).
Result<ShellContext> build_context(const config::ConfigInputs& inputs);

// Registers, in this order: the menu-event handler, the file-dialog, opener, notification and updater
// components, the setup function and the IPC command dispatcher.
void assemble(platform::AppBuilder& builder, ShellContext& context);

}  // namespace quorval::shell
