#include "lib/app/runtime_hooks.hpp"

namespace quorval::shell {

void launch_runtime_and_register(platform::AppHandle&) {}

void stop_runtime_at_exit(platform::AppHandle&) {}

}  // namespace quorval::shell
