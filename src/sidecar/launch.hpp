// Finding the runtime executable at setup and creating (and starting) the supervisor for it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/util/result.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::sidecar {

// The runtime's file name beside the shell's executable.
inline constexpr std::string_view kRuntimeFileName = "quorval-runtime";
// The environment variable that names the runtime executable.
inline constexpr const char* kRuntimeBinVariable = "QUORVAL_RUNTIME_BIN";

// The value of QUORVAL_RUNTIME_BIN as raw bytes; nothing when unset (an empty value is set).
std::optional<std::string> runtime_bin_from_environment();

// The path of the running executable, from /proc/self/exe.
Result<std::filesystem::path> current_executable();

// Where the runtime is: the variable's value unchanged (not checked) when set, else "quorval-runtime" in the
// folder of `own_executable` when that names a regular file, symbolic links followed. Nothing when not
// found, when the own path is unknown, or when it has no parent folder.
std::optional<std::string> find_runtime(const std::optional<std::string>& runtime_bin,
                                        const Result<std::filesystem::path>& own_executable);

// The user's words when no runtime is found.
std::string runtime_not_found_message();

// The launch values for a runtime at `program`: "serve --port 0", a ready time-out of 60 s, 5 restarts.
LaunchConfig found_launch_config(std::string program);

// Setup's part: finds the runtime, writes "[quorval-desktop] runtime {}" (or the not-found message) to
// `notice`, creates the supervisor with Starting (or Failed with the not-found message) and, when found,
// starts it with spawn_runtime. The caller registers the returned handle.
//   launch_runtime(runtime_bin_from_environment(), current_executable())
SidecarSupervisor launch_runtime(const std::optional<std::string>& runtime_bin,
                                 const Result<std::filesystem::path>& own_executable,
                                 NoticeSink notice = stderr_notices(), SupervisorTimings timings = {});

}  // namespace quorval::sidecar
