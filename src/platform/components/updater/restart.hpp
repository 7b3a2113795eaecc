// Starting the new instance after an update: the file named by APPIMAGE when that was set at start, else
// this process's executable, with this process's arguments less the program name, detached, with an
// environment cleaned of what an AppImage's runtime set. The caller then ends this process with exit code 0.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/util/result.hpp"
#include "platform/util/spawn.hpp"

namespace quorval::updater {

struct RestartPlan {
  std::string program;
  std::vector<std::string> args;
  Environment env;
};

// APPIMAGE as it was when the process started (read before main), or none when it was not set.
const std::optional<std::string>& appimage_at_start();

// The path of the running executable (from /proc/self/exe). After a package tool replaced the file, the
// link reads "... (deleted)"; the path itself, which now holds the new release, is answered.
Result<std::string> running_executable();

// The plan for this process. Fails when neither APPIMAGE was set at start nor the executable can be found.
Result<RestartPlan> restart_plan();

// Starts the plan's program detached.
Result<void> start_instance(const RestartPlan& plan);

// restart_plan() then start_instance().
Result<void> start_new_instance();

}  // namespace quorval::updater
