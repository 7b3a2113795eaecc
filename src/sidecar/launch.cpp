/*
 * Locates the runtime executable and builds the supervisor for it. The environment variable wins,
 * unchecked; otherwise the file beside the shell's own executable, found through /proc/self/exe,
 * is used. launch_runtime reports the outcome through the notice sink. It creates the supervisor
 * either Starting with fixed launch values or Failed with an empty LaunchConfig, and only in the
 * found case calls spawn_runtime.
 */
#include "sidecar/launch.hpp"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "platform/util/fmt.hpp"
#include "platform/util/utf8.hpp"

namespace quorval::sidecar {
namespace {

constexpr std::string_view kRuntimeNotice = "[quorval-desktop] runtime {}";
constexpr std::string_view kShellNotice = "[quorval-desktop] {}";
// scripts/run builds the shell and the development runtime into build/run.
constexpr std::string_view kBuildRuntimeCommand = "cmake --build build/run --target quorval-runtime";
constexpr std::string_view kNotFound = "quorval-runtime not found: build it ({}) or set QUORVAL_RUNTIME_BIN";

constexpr std::chrono::seconds kReadyTimeout{60};
constexpr std::uint32_t kMaxRestarts = 5;

}  // namespace

std::optional<std::string> runtime_bin_from_environment() {
  const char* value = getenv(kRuntimeBinVariable);
  // An empty value is still returned, so a set but empty variable takes precedence over the search
  // beside the executable.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; the caller gets the error's message
  // as text.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err(ec.message());
  return path;
}

std::optional<std::string> find_runtime(const std::optional<std::string>& runtime_bin,
                                        const Result<std::filesystem::path>& own_executable) {
  if (runtime_bin) return *runtime_bin;
  if (!own_executable.ok()) return std::nullopt;
  const auto& own = own_executable.value();
  // A bare name has no parent, and a root such as "/" is its own parent; either gives nothing.
  if (!own.has_parent_path() || own.parent_path() == own) return std::nullopt;
  const auto candidate = own.parent_path() / std::string(kRuntimeFileName);
  struct stat st;
  // stat follows symbolic links, so a link to a regular file counts, while a folder, a missing
  // file or a broken link gives nothing.
  if (stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return candidate.string();
}

std::string runtime_not_found_message() { return format(kNotFound, kBuildRuntimeCommand); }

LaunchConfig found_launch_config(std::string program) {
  return LaunchConfig{std::move(program), {"serve", "--port", "0"}, {}, kReadyTimeout, kMaxRestarts};
}

SidecarSupervisor launch_runtime(const std::optional<std::string>& runtime_bin,
                                 const Result<std::filesystem::path>& own_executable, NoticeSink notice,
                                 SupervisorTimings timings) {
  // An empty sink passed explicitly is replaced by the standard-error one, so `notice` can be
  // called unconditionally below.
  if (!notice) notice = stderr_notices();
  auto program = find_runtime(runtime_bin, own_executable);
  if (!program) {
    const auto message = runtime_not_found_message();
    notice(format(kShellNotice, message));
    // The supervisor is created even without a runtime, so the caller still gets a handle to
    // register; it holds the failure and is never started.
    return SidecarSupervisor::create(LaunchConfig{}, Failed{message}, std::move(timings), std::move(notice));
  }
  // The path is raw bytes from the environment or the file system, so it is made valid UTF-8 for
  // the notice.
  notice(format(kRuntimeNotice, lossy_utf8(*program)));
  auto sidecar = SidecarSupervisor::create(found_launch_config(std::move(*program)), Starting{}, std::move(timings),
                                           std::move(notice));
  // Called only after creation, since spawning needs the supervisor's record; it moves to a new
  // generation and publishes Starting again.
  spawn_runtime(sidecar);
  return sidecar;
}

}  // namespace quorval::sidecar
