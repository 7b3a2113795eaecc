// Start-up of the shell.
#pragma once

#include "platform/app/app_handle.hpp"
#include "platform/util/result.hpp"

namespace quorval::shell {

// Opens any closed descriptor 0 to 2 on /dev/null and ignores SIGPIPE. Runs first in main.
void prepare_process();

// Builds the context on its own thread, assembles and builds the application and runs the event loop on
// the calling (main) thread. Never returns.
[[noreturn]] void run(int argc, char** argv);

// `run` with the context built by `build` (which runs on the context thread), and `on_built` (when given) called
// with the built application on the main thread before its event loop runs. Start-up tests use it to see the
// failure of a context that cannot be built; shell executables built for tests (tests/shell) give their own
// updater settings and attach their drivers with it.
struct ShellContext;
[[noreturn]] void run_with_context(Result<ShellContext> (*build)(), void (*on_built)(platform::AppHandle&) = nullptr);
// The same with the desktop components given (a benchmark's file dialog that answers at once).
struct DesktopComponents;
[[noreturn]] void run_with_context(Result<ShellContext> (*build)(), DesktopComponents components,
                                   void (*on_built)(platform::AppHandle&) = nullptr);

}  // namespace quorval::shell
