#include "platform/components/updater/restart.hpp"

#include <errno.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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

// APPIMAGE and APPDIR as they were when the process started; they are read before main so later changes to
// the environment cannot redirect the install or the restart.
std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}
const std::optional<std::string> g_appimage_at_start = read_variable("APPIMAGE");
const std::optional<std::string> g_appdir_at_start = read_variable("APPDIR");

// Whether `file` lies inside `folder`, both real paths, compared component by component (so /a/bc is not
// inside /a/b).
bool lies_inside(const std::filesystem::path& file, const std::filesystem::path& folder) {
  auto [in_file, in_folder] = std::mismatch(file.begin(), file.end(), folder.begin(), folder.end());
  return in_folder == folder.end() && in_file != file.end();
}

// Whether the running executable `exe` runs from the image's mount at APPDIR.
bool runs_from_appdir(const std::string& exe) {
  if (!g_appdir_at_start) return false;
  std::error_code ec;
  const auto folder = std::filesystem::canonical(*g_appdir_at_start, ec);
  if (ec) return false;
  const auto file = std::filesystem::weakly_canonical(exe, ec);
  if (ec) return false;
  return lies_inside(file, folder);
}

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

Result<std::string> running_executable() {
  char buffer[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n < 0) return err(format(kNoExecutable, system_error_text(errno)));
  std::string path(buffer, static_cast<std::size_t>(n));
  if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix)) path.resize(path.size() - kDeletedSuffix.size());
  return path;
}

Result<std::string> program_file() {
  auto exe = QV_TRY(running_executable());
  if (g_appimage_at_start && runs_from_appdir(exe)) return *g_appimage_at_start;
  return exe;
}

Result<RestartPlan> restart_plan() {
  RestartPlan plan;
  plan.program = QV_TRY(program_file());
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
