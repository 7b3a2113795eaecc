// Starting a program detached from the shell: never through a shell, with arguments passed as they are,
// reaped at once (the program is reparented to init), and reporting a failed exec back to the caller.
#pragma once

#include <string>
#include <vector>

#include "platform/util/result.hpp"

namespace quorval {

// The environment as "NAME=value" entries.
using Environment = std::vector<std::string>;

// The process's current environment.
Environment current_environment();

// `env` less what an AppImage's runtime sets for the program inside it: APPIMAGE, APPDIR, ARGV0 and OWD are
// removed, and from every colon-separated path list the entries inside $APPDIR are dropped (a list left
// empty is removed). Without APPDIR only the four names are removed. A program started from an AppImage
// must not inherit its libraries and data folders.
Environment without_appimage_entries(const Environment& env);

// Starts `program` (looked up in PATH when it holds no "/") with `args` (argv[1..]) and `env`, in a new
// session, detached: the call does not wait for it and leaves no zombie. Fails with the system's text when
// the program could not be started. Descriptors other than 0 to 2 are not inherited.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args, const Environment& env);

}  // namespace quorval
