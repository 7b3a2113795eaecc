// Start-up of the shell.
#pragma once

namespace quorval::shell {

// Opens any closed descriptor 0 to 2 on /dev/null and ignores SIGPIPE. Runs first in main.
void prepare_process();

// Builds the context on its own thread, assembles and builds the application and runs the event loop on
// the calling (main) thread. Never returns.
[[noreturn]] void run(int argc, char** argv);

}  // namespace quorval::shell
