#include "platform/components/updater/restart.hpp"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

#include "platform/util/fmt.hpp"
#include "platform/util/system_error.hpp"

namespace quorval::updater {
namespace {

constexpr std::string_view kNoExecutable = "could not find the running executable: {}";
constexpr std::string_view kDeletedSuffix = " (deleted)";

// APPIMAGE as it was when the process started; it is read before main so later changes to the environment
// cannot redirect the restart.
std::optional<std::string> read_appimage() {
  const char* value = std::getenv("APPIMAGE");
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}
const std::optional<std::string> g_appimage_at_start = read_appimage();

std::vector<std::string> arguments_less_program() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace

const std::optional<std::string>& appimage_at_start() { return g_appimage_at_start; }

Result<std::string> running_executable() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) return err(format(kNoExecutable, system_error_text(errno)));
  std::string path(buffer, static_cast<std::size_t>(n));
  if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

Result<RestartPlan> restart_plan() {
  RestartPlan plan;
  plan.program = g_appimage_at_start ? *g_appimage_at_start : QV_TRY(running_executable());
  plan.args = arguments_less_program();
  plan.env = without_appimage_entries(current_environment());
  return plan;
}

Result<void> start_instance(const RestartPlan& plan) {
  // A session of its own, as the desktop's launcher would give it: this process ends right after.
  return spawn_detached(
      SpawnOptions{.program = plan.program, .args = plan.args, .env = plan.env, .new_session = true});
}

Result<void> start_new_instance() { return start_instance(QV_TRY(restart_plan())); }

}  // namespace quorval::updater
