#include "lib/ipc/dispatcher.hpp"

#include <array>
#include <new>
#include <string>

#include <boost/asio/post.hpp>

#include "lib/ipc/args.hpp"
#include "lib/ipc/commands/file_commands.hpp"
#include "lib/ipc/commands/inline_commands.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "platform/util/fmt.hpp"
#include "sidecar/connection.hpp"
#include "updates/update_commands.hpp"

namespace quorval::ipc {
namespace {

using platform::AppHandle;

// The text given when a registered state that a command needs is missing (setup registers every state
// before the first call arrives, so this reports a fault of the shell).
constexpr std::string_view kStateMissing =
    "state not registered for parameter `{}` of command `{}`";

// An inline command reads its arguments in order and runs its body on the spot.
using InlineRoute = Result<Json> (*)(AppHandle&, const IpcPayload&);
// A task command gets the payload moved into its task, and reads its arguments there.
using TaskRoute = tasks::Task<Result<Json>> (*)(AppHandle&, IpcPayload);
// The same for a command whose reply is too large to build as a `Json` first: it answers JSON text.
using TextTaskRoute = tasks::Task<Result<JsonPieces>> (*)(AppHandle&, IpcPayload);

struct Command {
  std::string_view name;
  InlineRoute inline_route = nullptr;
  TaskRoute task_route = nullptr;
  TextTaskRoute text_task_route = nullptr;
};

Result<Json> route_quit(AppHandle& app, const IpcPayload&) { return quit(app); }

Result<Json> route_notify(AppHandle& app, const IpcPayload& payload) {
  constexpr std::string_view command = "notify";
  auto title = QV_TRY(read_text(payload, command, "title"));
  auto body = QV_TRY(read_optional_text(payload, command, "body"));
  return notify(app, std::move(title), std::move(body));
}

Result<Json> route_open_external(AppHandle& app, const IpcPayload& payload) {
  auto url = QV_TRY(read_text(payload, "open_external", "url"));
  return open_external(app, url);
}

Result<Json> route_update_install(AppHandle& app, const IpcPayload&) {
  auto* pending = app.states().try_get<updates::PendingUpdate>();
  if (!pending) return err(format(kStateMissing, "pending", "update_install"));
  return update_install(app, *pending);
}

// runtime_connection: the supervisor that setup registered, found by its type, then the supervisor's body.
tasks::Task<Result<Json>> connection_reply(sidecar::SidecarSupervisor sidecar) {
  auto waiting = sidecar::runtime_connection(std::move(sidecar));
  auto connection = co_await std::move(waiting);
  if (!connection) co_return std::move(connection).error();
  co_return Json(*connection);
}

tasks::Task<Result<Json>> route_runtime_connection(AppHandle& app, IpcPayload) {
  auto* sidecar = app.states().try_get<sidecar::SidecarSupervisor>();
  if (!sidecar) return tasks::ready(Result<Json>(err(format(kStateMissing, "sidecar", "runtime_connection"))));
  return connection_reply(*sidecar);
}

// update_check and update_download: the pending update that setup registered, then the update service's body.
using UpdateBody = tasks::Task<Result<Json>> (*)(AppHandle&, updates::PendingUpdate);

tasks::Task<Result<Json>> route_pending_update(AppHandle& app, std::string_view command, UpdateBody body) {
  auto* pending = app.states().try_get<updates::PendingUpdate>();
  if (!pending) return tasks::ready(Result<Json>(err(format(kStateMissing, "pending", command))));
  return body(app, *pending);
}

tasks::Task<Result<Json>> route_update_check(AppHandle& app, IpcPayload) {
  return route_pending_update(app, "update_check", updates::update_check);
}

tasks::Task<Result<Json>> route_update_download(AppHandle& app, IpcPayload) {
  return route_pending_update(app, "update_download", updates::update_download);
}

// The arguments are read in a plain function, which may return early; a coroutine may not.
Result<platform::OpenDialogRequest> read_pick_files_args(const IpcPayload& payload) {
  constexpr std::string_view command = "pick_files";
  bool multiple = QV_TRY(read_boolean(payload, command, "multiple"));
  auto filters = QV_TRY(read_filters(payload, command, "filters"));
  return platform::OpenDialogRequest{multiple ? platform::PickMode::ManyFiles : platform::PickMode::OneFile,
                                     std::move(filters)};
}

tasks::Task<Result<JsonPieces>> route_pick_files(AppHandle& app, IpcPayload payload) {
  auto request = read_pick_files_args(payload);
  if (!request) return tasks::ready(Result<JsonPieces>(std::move(request).error()));
  return pick_files(app, std::move(request).value());
}

struct SaveFileArgs {
  platform::SaveDialogRequest request;
  LargeBuffer bytes;
};

// The content is decoded with the arguments, before any dialog: a fault in it is answered at once.
Result<SaveFileArgs> read_save_file_args(const IpcPayload& payload) {
  constexpr std::string_view command = "save_file";
  auto suggested_name = QV_TRY(read_text(payload, command, "suggestedName"));
  auto data = QV_TRY(read_text_view(payload, command, "dataBase64"));
  auto filters = QV_TRY(read_filters(payload, command, "filters"));
  auto bytes = QV_TRY(decode_saved_content(data));
  return SaveFileArgs{{std::move(suggested_name), std::move(filters)}, std::move(bytes)};
}

tasks::Task<Result<Json>> route_save_file(AppHandle& app, IpcPayload payload) {
  auto args = read_save_file_args(payload);
  // The Base64 text is not needed once decoded: it goes before the dialog opens, which may stay open long.
  payload = IpcPayload();
  if (!args) return tasks::ready(Result<Json>(std::move(args).error()));
  return save_file(app, std::move(args->request), std::move(args->bytes));
}

constexpr std::array kCommands = {
    Command{"quit", route_quit, nullptr},
    Command{"notify", route_notify, nullptr},
    Command{"open_external", route_open_external, nullptr},
    Command{"update_install", route_update_install, nullptr},
    Command{"pick_files", nullptr, nullptr, route_pick_files},
    Command{"save_file", nullptr, route_save_file},
    Command{"runtime_connection", nullptr, route_runtime_connection},
    Command{"update_check", nullptr, route_update_check},
    Command{"update_download", nullptr, route_update_download},
};

// A task that runs out of memory, on a worker or in the blocking pool, still answers its call.
template <class Value>
tasks::Task<void> answer_when_done(std::string command, tasks::Task<Result<Value>> task, platform::Reply reply) {
  try {
    auto result = co_await std::move(task);
    answer(reply, std::move(result));
  } catch (const std::bad_alloc&) {
    answer_not_enough_memory(reply, command);
  }
}

// Starts a task command on a worker thread of the application's runtime. There, before anything waits, the
// route reads the arguments and takes from the application what the command's task needs; the task then
// holds only that, so it may outlive the application. A start that has not run when the runtime stops never
// runs.
template <class Value>
void start_task(AppHandle& app, tasks::Task<Result<Value>> (*route)(AppHandle&, IpcPayload), IpcCall call) {
  auto runtime = app.tasks();
  auto start = [&app, route, runtime, call = std::move(call)]() mutable {
    try {
      auto task = route(app, std::move(call.payload));
      runtime->spawn(answer_when_done(call.command, std::move(task), call.reply));
    } catch (const std::bad_alloc&) {
      answer_not_enough_memory(call.reply, call.command);
    }
  };
  boost::asio::post(runtime->executor(), std::move(start));
}

}  // namespace

std::vector<std::string_view> dispatcher_commands() {
  std::vector<std::string_view> names;
  for (const auto& c : kCommands) names.push_back(c.name);
  return names;
}

bool dispatch(AppHandle& app, IpcCall& call) {
  for (const auto& c : kCommands) {
    if (c.name != call.command) continue;
    if (c.inline_route) {
      answer(call.reply, c.inline_route(app, call.payload));
    } else if (c.task_route) {
      start_task(app, c.task_route, std::move(call));
    } else {
      start_task(app, c.text_task_route, std::move(call));
    }
    return true;
  }
  return false;
}

}  // namespace quorval::ipc
