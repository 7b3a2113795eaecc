/*
 * Registers the "app" group of built-in IPC commands in a table, each handler ignoring its
 * arguments and returning one JSON value. Name, version and identifier are read from the app's
 * configuration on each call; the platform version and multi-window support are fixed. Assigning
 * by name replaces any earlier handler of the same name.
 */
#include "lib/ipc/builtin/builtin.hpp"

namespace quorval::ipc {
namespace {

// The version of the platform layer (src/platform): its IPC protocol and built-in commands.
constexpr std::string_view kPlatformVersion = "1.0.0";

}  // namespace

void add_app_commands(BuiltinTable& table) {
  // Read from the context at call time, not captured when the table is filled.
  table[builtin_name("app", "name")] = [](const BuiltinCall& c) -> Result<Json> {
    return Json(c.app.context().config.product_name);
  };
  table[builtin_name("app", "version")] = [](const BuiltinCall& c) -> Result<Json> {
    return Json(c.app.context().config.version);
  };
  table[builtin_name("app", "identifier")] = [](const BuiltinCall& c) -> Result<Json> {
    return Json(c.app.context().config.identifier);
  };
  table[builtin_name("app", "platform_version")] = [](const BuiltinCall&) -> Result<Json> {
    return Json(kPlatformVersion);
  };
  table[builtin_name("app", "supports_multiple_windows")] = [](const BuiltinCall&) -> Result<Json> {
    return Json(true);
  };
}

}  // namespace quorval::ipc
