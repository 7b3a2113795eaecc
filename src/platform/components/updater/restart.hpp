// Starting the new instance after an update: the file this program runs from (see `program_file`), with this
// process's arguments less the program name, detached, with an environment cleaned of what an AppImage's
// runtime set. The caller then ends this process with exit code 0.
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

// The path of the running executable (from /proc/self/exe). After a package tool replaced the file, the
// link reads "... (deleted)"; the path itself, which now holds the new release, is answered.
Result<std::string> running_executable();

// The file this program runs from, which an update replaces and a restart starts: the image named by APPIMAGE
// when this executable really runs from it, else the running executable. An image's runtime sets APPIMAGE and
// APPDIR (where it mounted the image) for the program inside, so the image is taken only when APPDIR, as it
// was at start, holds the running executable; an APPIMAGE inherited from another program that ran from an
// image names that program, not this one. Fails when the running executable cannot be found.
Result<std::string> program_file();

// The plan for this process. Fails when the running executable cannot be found.
Result<RestartPlan> restart_plan();

// Starts the plan's program detached.
Result<void> start_instance(const RestartPlan& plan);

// restart_plan() then start_instance().
Result<void> start_new_instance();

}  // namespace quorval::updater
