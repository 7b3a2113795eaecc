/*
 * Exposes the text-only path arithmetic of paths as commands of the "path" group. Each command
 * reads its arguments from the call's payload, hands them to the matching paths function and
 * answers the result as JSON. Only resolve and resolve_directory look beyond their arguments: one
 * reads the process working directory and the other reads the environment.
 */
#include <unistd.h>

#include <cstdlib>

#include "lib/ipc/args.hpp"
#include "lib/ipc/builtin/builtin.hpp"
#include "lib/ipc/builtin/paths.hpp"

namespace quorval::ipc {
namespace {

constexpr std::string_view kNoWorkingDirectory = "the working directory is not known";

Result<Json> basename(const BuiltinCall& c) {
  auto path = QV_TRY(read_text_view(c.call.payload, c.command, "path"));
  auto ext = QV_TRY(read_optional_text(c.call.payload, c.command, "ext"));
  return Json(paths::basename(path, ext.value_or("")));
}

// One handler serves each path-to-path function, chosen at compile time through the function
// pointer; dirname, extname and normalize all use it.
template <std::string (*Fn)(std::string_view)>
Result<Json> of_path(const BuiltinCall& c) {
  auto path = QV_TRY(read_text_view(c.call.payload, c.command, "path"));
  return Json(Fn(path));
}

Result<Json> is_absolute(const BuiltinCall& c) {
  auto path = QV_TRY(read_text_view(c.call.payload, c.command, "path"));
  return Json(paths::is_absolute(path));
}

Result<Json> join(const BuiltinCall& c) {
  auto parts = QV_TRY(read_texts(c.call.payload, c.command, "paths"));
  return Json(paths::join(parts));
}

Result<Json> resolve(const BuiltinCall& c) {
  auto parts = QV_TRY(read_texts(c.call.payload, c.command, "paths"));
  // If the working directory is longer than the buffer, getcwd fails, and the command answers
  // kNoWorkingDirectory instead of a truncated path.
  char buffer[4096];
  if (!getcwd(buffer, sizeof buffer)) return err(std::string(kNoWorkingDirectory));
  return Json(paths::resolve(parts, buffer));
}

// {"directory": base directory name, "path"?: text relative to it}
Result<Json> resolve_directory(const BuiltinCall& c) {
  auto directory = QV_TRY(read_text(c.call.payload, c.command, "directory"));
  auto path = QV_TRY(read_optional_text(c.call.payload, c.command, "path"));
  // The getenv lambda treats an unset or empty variable as absent, so base_directory falls back to
  // its default; for example, an empty XDG_CONFIG_HOME gives HOME/.config.
  auto base = QV_TRY(paths::base_directory(directory, c.app.context().config.identifier,
                                           [](const char* name) -> std::optional<std::string> {
                                             const char* v = std::getenv(name);
                                             if (!v || !*v) return std::nullopt;
                                             return std::string(v);
                                           }));
  // An optional path is appended through join, which also normalises: base "/home/u/.config" with
  // path "sub/f.txt" gives "/home/u/.config/sub/f.txt".
  return Json(path ? paths::join({base, *path}) : base);
}

}  // namespace

void add_path_commands(BuiltinTable& table) {
  table[builtin_name("path", "basename")] = basename;
  table[builtin_name("path", "dirname")] = of_path<paths::dirname>;
  table[builtin_name("path", "extname")] = of_path<paths::extname>;
  table[builtin_name("path", "normalize")] = of_path<paths::normalize>;
  table[builtin_name("path", "is_absolute")] = is_absolute;
  table[builtin_name("path", "join")] = join;
  table[builtin_name("path", "resolve")] = resolve;
  table[builtin_name("path", "resolve_directory")] = resolve_directory;
}

}  // namespace quorval::ipc
