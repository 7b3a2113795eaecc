#include "lib/app/assembly.hpp"

#include "lib/app/setup.hpp"
#include "lib/assets/embedded_assets.hpp"
#include "platform/components/updater/restart.hpp"
#include "lib/config/shell_config.hpp"

namespace quorval::shell {

Result<ShellContext> build_context() {
  ShellContext context;
  context.app = QV_TRY(config::build_shell_context());
  context.app.assets = assets::shared_web_assets();
  return context;
}

void assemble(platform::AppBuilder& builder, ShellContext&) {
  builder.file_dialog_component();
  builder.updater_component(updater::start_new_instance);
  builder.setup(on_setup);
}

}  // namespace quorval::shell
