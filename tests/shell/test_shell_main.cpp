// The process entry of shell executables built for tests only. It is the product's shell (the same start-up,
// application, commands and updater component) except that the test that starts it gives, through the
// environment:
//
//   QUORVAL_TEST_UPDATE_ENDPOINT  the release manifest URL, in place of the configured endpoint;
//   QUORVAL_TEST_UPDATE_PUBKEY    the Base64 form of a minisign public key file, in place of the configured key;
//   QUORVAL_TEST_UPDATE_CA        a certificate file that the updater trusts besides the system's store;
//   QUORVAL_TEST_MENU_FIFO        a named pipe: each line written to it reaches the application as the id of a
//                                 chosen native menu item (without its line feed).
//
// Unset variables leave the configured values. A shell built with a version of its own (the VERSION of
// quorval_test_shell_executable, in QUORVAL_TEST_SHELL_VERSION) is that release in place of the build's version.
//
// The product executable (src/main.cpp) reads none of these, so no environment can point it at another release
// server or key: this file is compiled only into the executables that tests/CMakeLists.txt makes with
// quorval_test_shell_executable. They are never shipped; the only packages that hold one are the releases that the
// installed-update test makes in the build folder, installs and removes again.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "shell/assembly.hpp"
#include "shell/run.hpp"

namespace {

using namespace quorval;

const char* setting(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

#ifndef QUORVAL_TEST_SHELL_VERSION
#define QUORVAL_TEST_SHELL_VERSION ""  // the build's version
#endif

Result<shell::ShellContext> build_test_context() {
  config::ConfigInputs inputs{.version = QUORVAL_TEST_SHELL_VERSION};
  if (const char* endpoint = setting("QUORVAL_TEST_UPDATE_ENDPOINT")) inputs.update_endpoint = endpoint;
  if (const char* pubkey = setting("QUORVAL_TEST_UPDATE_PUBKEY")) inputs.update_pubkey = pubkey;
  if (const char* ca = setting("QUORVAL_TEST_UPDATE_CA")) inputs.update_extra_ca = ca;
  return shell::build_context(inputs);
}

// Reads menu ids from the named pipe for the life of the process; each writer's lines are delivered in order.
void read_menu_ids(platform::AppHandle* app, std::string fifo) {
  for (;;) {
    int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);  // waits for a writer
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::string pending;
    char buffer[256];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        app->activate_menu_item(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    ::close(fd);
  }
}

void attach_test_drivers(platform::AppHandle& app) {
  if (const char* fifo = setting("QUORVAL_TEST_MENU_FIFO")) std::thread(read_menu_ids, &app, std::string(fifo)).detach();
}

}  // namespace

int main() {
  shell::prepare_process();
  shell::run_with_context(build_test_context, attach_test_drivers);
}
