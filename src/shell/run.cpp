#include "shell/run.hpp"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "shell/assembly.hpp"
#include "lib/app/run_events.hpp"
#include "lib/config/shell_config.hpp"
#include "platform/gtk/app_factory.hpp"
#include "platform/util/system_error.hpp"

namespace quorval::shell {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
constexpr const char* kContextThreadName = "quorval-context";  // the kernel keeps 15 characters

[[noreturn]] void fail_start(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct ContextJob {
  Result<ShellContext> (*build)();
  std::optional<Result<ShellContext>> result;
};

void* build_context_thread(void* arg) {
  pthread_setname_np(pthread_self(), kContextThreadName);
  auto* job = static_cast<ContextJob*>(arg);
  job->result.emplace(job->build());
  return nullptr;
}

}  // namespace

void prepare_process() {
  // A closed standard descriptor would be taken by the next file the shell opens (a pipe to the runtime,
  // say) and written to by accident; keep all three open.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
  // A write to a pipe whose reader has gone (the runtime's standard input) fails instead of ending the shell.
  signal(SIGPIPE, SIG_IGN);
}

void run(int argc, char** argv) {
  (void)argc;
  (void)argv;  // the shell takes no options of its own
  run_with_context(build_context);
}

void run_with_context(Result<ShellContext> (*build)(), void (*on_built)(platform::AppHandle&)) {
  run_with_context(build, desktop_components(), on_built);
}

void run_with_context(Result<ShellContext> (*build)(), DesktopComponents components,
                      void (*on_built)(platform::AppHandle&)) {
  // 1-2. The context is built on a thread of its own with an 8 MiB stack, and joined.
  ContextJob job{build, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStackSize);
  pthread_t thread;
  int started = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (started != 0) fail_start(std::string("unable to create thread with 8MiB stack: ") + system_error_text(started));
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::string reason = job.result ? job.result->error_text() : "no context";
    std::fprintf(stderr, "thread '%s' failed: %s\n", kContextThreadName, reason.c_str());
    fail_start("[quorval-desktop] the generated context failed during its creation");
  }
  ShellContext context = std::move(*job.result).value();

  // 3-4. Assemble and build the application.
  platform::AppBuilder builder;
  assemble(builder, context, std::move(components));
  auto parts = std::move(builder).build();
  if (!parts.ok()) fail_start("failed to build the Quorval shell: " + parts.error_text());
  auto app = platform::build_gtk_app(std::move(*parts), std::move(context.app));
  if (!app.ok()) fail_start("failed to build the Quorval shell: " + app.error_text());
  if (on_built) on_built((*app)->handle());

  // 5. The event loop, on this (the main) thread, until an exit goes through.
  (*app)->run(on_run_event);
  std::abort();  // run() ends the process itself
}

}  // namespace quorval::shell
