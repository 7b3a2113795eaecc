// A small program for the updater's tests: it reports its package-kind mark, tells which file an AppImage
// install would replace and how it would restart, and restarts, as the shell does after an update.
#include <cstdio>
#include <string>

#include "platform/components/updater/install.hpp"
#include "platform/components/updater/package_kind.hpp"
#include "platform/components/updater/restart.hpp"
#include "platform/util/json.hpp"

int main(int argc, char** argv) {
  using namespace quorval::updater;
  std::string command = argc > 1 ? argv[1] : "";
  if (command == "kind") {
    std::printf("%s\n", std::string(package_kind_name(read_package_kind())).c_str());
    return 0;
  }
  if (command == "plan") {
    auto plan = restart_plan();
    if (!plan.ok()) {
      std::printf("%s\n", plan.error_text().c_str());
      return 1;
    }
    quorval::Json out = {{"program", plan->program}, {"args", plan->args}, {"env", plan->env}};
    std::printf("%s\n", out.dump().c_str());
    return 0;
  }
  if (command == "target") {
    std::printf("%s\n", InstallOptions::for_this_process(PackageKind::AppImage).appimage.c_str());
    return 0;
  }
  if (command == "restart") {
    auto r = start_new_instance();
    std::printf("%s\n", r.ok() ? "started" : r.error_text().c_str());
    return r.ok() ? 0 : 1;
  }
  return 2;
}
