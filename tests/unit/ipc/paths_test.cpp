/*
 * Checks the POSIX-style path arithmetic and the commands built on it by comparing each result
 * with a fixed expected string. Normalizing, joining and resolving are driven by tables of inputs.
 * The folder, name and extension are checked together on one table, so each path's three parts
 * agree. Base directories are looked up through a lambda over a map instead of the real
 * environment. The last test goes through FakeApp's command dispatch to check argument parsing and
 * the error text.
 */
#include <gtest/gtest.h>

#include <map>

#include "ipc_test_support.hpp"
#include "lib/ipc/builtin/paths.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

TEST(Paths, normalize_join_and_resolve_as_posix_paths) {
  // Each pair is an input and its expected form. ".." above the root is dropped ("/../a" gives
  // "/a") but kept on a relative path ("a/../.." gives ".."), and a trailing slash survives except
  // after a lone ".".
  const std::pair<const char*, const char*> normalized[] = {
      {"", "."},          {".", "."},           {"/", "/"},           {"//", "/"},
      {"a//b/./c", "a/b/c"}, {"a/b/../c", "a/c"}, {"/../a", "/a"},      {"../a/..", ".."},
      {"a/../..", ".."},  {"a/", "a/"},         {"/a/b/", "/a/b/"},   {"./", "."},
  };
  for (const auto& [in, out] : normalized) EXPECT_EQ(paths::normalize(in), out) << in;

  // Empty segments are skipped and ".." applies across segment borders: the segments read as
  // "a/b/../c", which normalizes to "a/c".
  EXPECT_EQ(paths::join({"a", "", "b/", "../c"}), "a/c");
  // A later absolute segment does not restart the path in join, unlike in resolve below.
  EXPECT_EQ(paths::join({"/x", "/y"}), "/x/y");
  EXPECT_EQ(paths::join({}), ".");
  // An absolute segment restarts resolution, so "a" and the cwd are dropped, and the trailing
  // slash of "c/" goes, giving "/b/c"; ".." cannot climb past "/".
  EXPECT_EQ(paths::resolve({"a", "/b", "c/"}, "/cwd"), "/b/c");
  EXPECT_EQ(paths::resolve({"a", "..", "b"}, "/cwd"), "/cwd/b");
  EXPECT_EQ(paths::resolve({}, "/cwd/"), "/cwd");
  EXPECT_EQ(paths::resolve({"../../.."}, "/cwd"), "/");
}

TEST(Paths, split_a_path_into_folder_name_and_extension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* ext;
  };
  // Trailing and doubled slashes are ignored when splitting. A leading dot alone is not an
  // extension (".bashrc"), but a final dot is (".").
  const Case cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", ".txt"}, {"c.tar.gz", ".", "c.tar.gz", ".gz"},
      {"/a/b/", "/a", "b", ""},                 {"/", "/", "", ""},
      {"", ".", "", ""},                        {".bashrc", ".", ".bashrc", ""},
      {"a.", ".", "a.", "."},                   {"/a//b", "/a", "b", ""},
      {"/a", "/", "a", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(paths::basename(c.path), c.base) << c.path;
    EXPECT_EQ(paths::extname(c.path), c.ext) << c.path;
  }
  // The suffix is stripped only when something remains before it, so "/x/.csv" keeps ".csv".
  EXPECT_EQ(paths::basename("/x/report.csv", ".csv"), "report");
  EXPECT_EQ(paths::basename("/x/.csv", ".csv"), ".csv");
  EXPECT_TRUE(paths::is_absolute("/a"));
  EXPECT_FALSE(paths::is_absolute("a/b"));
}

TEST(Paths, find_base_directories_from_the_xdg_variables) {
  // XDG_CONFIG_HOME is relative, so it is ignored and config falls back to HOME/.config, while the
  // absolute XDG_CACHE_HOME is used as given.
  std::map<std::string, std::string> env = {{"HOME", "/home/trader"}, {"XDG_CACHE_HOME", "/fast/cache"},
                                            {"XDG_CONFIG_HOME", "relative/ignored"}};
  // Stands in for the process environment so the expected directories do not depend on the machine
  // running the test.
  auto getenv = [&](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  // The app directories append the identifier to their base, and appLog is a "logs" folder under
  // appData; temp is "/tmp" because the map holds no temp variable.
  const std::pair<const char*, const char*> cases[] = {
      {"home", "/home/trader"},
      {"temp", "/tmp"},
      {"config", "/home/trader/.config"},
      {"data", "/home/trader/.local/share"},
      {"cache", "/fast/cache"},
      {"appConfig", "/home/trader/.config/app.quorval.desktop"},
      {"appData", "/home/trader/.local/share/app.quorval.desktop"},
      {"appCache", "/fast/cache/app.quorval.desktop"},
      {"appLog", "/home/trader/.local/share/app.quorval.desktop/logs"},
  };
  for (const auto& [name, dir] : cases) {
    auto got = paths::base_directory(name, "app.quorval.desktop", getenv);
    ASSERT_TRUE(got.ok()) << name;
    EXPECT_EQ(*got, dir) << name;
  }
  // The runtime directory has no fallback when its variable is absent, and an unknown name is
  // refused with the name quoted in the text.
  EXPECT_EQ(paths::base_directory("runtime", "id", getenv).error_text(),
            "the runtime directory is not known on this system");
  EXPECT_EQ(paths::base_directory("Desktop", "id", getenv).error_text(), "unknown base directory Desktop");
}

TEST(PathCommands, answer_with_the_path_arithmetic) {
  test::FakeApp app;
  using test::call;
  using test::value_of;
  EXPECT_EQ(value_of(*call(app, "plugin:path|join", Json{{"paths", {"/a", "b", "../c"}}})), Json("/a/c"));
  EXPECT_EQ(value_of(*call(app, "plugin:path|basename", Json{{"path", "/a/b.csv"}, {"ext", ".csv"}})), Json("b"));
  EXPECT_EQ(value_of(*call(app, "plugin:path|dirname", Json{{"path", "/a/b.csv"}})), Json("/a"));
  EXPECT_EQ(value_of(*call(app, "plugin:path|is_absolute", Json{{"path", "a"}})), Json(false));
  EXPECT_EQ(value_of(*call(app, "plugin:path|resolve", Json{{"paths", {"/r", "x"}}})), Json("/r/x"));
  // Only the tail is checked: "q/../f" normalizes to "f" and is joined onto the temp directory,
  // whose full path this test does not fix.
  EXPECT_EQ(value_of(*call(app, "plugin:path|resolve_directory", Json{{"directory", "temp"}, {"path", "q/../f"}}))
                .get<std::string>()
                .ends_with("/f"),
            true);
  // One non-string element makes the whole argument invalid; the text names the argument and the
  // command without its plugin prefix.
  EXPECT_EQ(test::error_of(*call(app, "plugin:path|join", Json{{"paths", {"a", 1}}})),
            "invalid args `paths` for command `join`: invalid type: sequence, expected a sequence of strings");
}

}  // namespace
}  // namespace quorval::test
