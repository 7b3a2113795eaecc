/*
 * Runs the updater probe as a child process and checks what it prints: its package-kind mark, its
 * restart plan as JSON, the file an AppImage install would replace, and the outcome of a real
 * restart. The probe helper starts it through env(1) with APPIMAGE and APPDIR removed and only the
 * case's own variables added, so each case sets exactly what the probe sees of an AppImage. Cases
 * that imitate an image put a copy of the probe under a mount folder's usr/bin and point APPDIR at
 * that folder.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/util/json.hpp"
#include "support/eventually.hpp"
#include "support/signing.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

// UPDATER_PROBE is a compile definition holding the probe's path; every test runs it or a copy of
// it.
const std::string kProbe = UPDATER_PROBE;

// Runs the probe (or a copy of it) with `env` prepended by env(1), which execs it without a shell. Whatever
// the test's own environment says of an AppImage is left out.
std::string probe(const std::vector<std::string>& env, const std::vector<std::string>& args,
                  const std::filesystem::path& executable = kProbe) {
  // env applies the -u removals before the name=value pairs that follow, so a pair in `env` that
  // sets APPIMAGE still takes effect.
  std::vector<std::string> argv = {"/usr/bin/env", "-u", "APPIMAGE", "-u", "APPDIR"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(executable.string());
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  test::run_program(argv, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PackageKindMark, the_packaging_step_rewrites_the_mark_in_place) {
  test::TempDir dir;
  auto copy = dir / "quorval-desktop";
  // The script rewrites only the copy, so the probe the other tests run keeps its own mark.
  std::filesystem::copy_file(kProbe, copy);
  EXPECT_EQ(probe({}, {"kind"}), "appimage");
  // Ending the loop on appimage shows that a mark can be rewritten back after other kinds.
  for (const char* kind : {"deb", "rpm", "nsis", "appimage"}) {
    std::string out;
    ASSERT_EQ(test::run_program({std::string(QUORVAL_SOURCE_DIR) + "/scripts/mark-package-kind", copy.string(), kind}, &out), 0) << out;
    std::string got;
    test::run_program({copy.string(), "kind"}, &got);
    EXPECT_EQ(got, std::string(kind) + "\n");
  }
  std::string out;
  // A kind outside these four is refused with a nonzero exit status.
  EXPECT_NE(test::run_program({std::string(QUORVAL_SOURCE_DIR) + "/scripts/mark-package-kind", copy.string(), "snap"}, &out), 0);
}

TEST(Restart, starts_the_executable_with_the_arguments_less_the_program_name) {
  // Running with a PATH that does not hold the probe shows that the plan's program comes from the
  // executable's own file.
  auto plan = Json::parse(probe({"HOME=/root", "PATH=/usr/bin:/bin"}, {"plan", "--flag", "a b"}));
  EXPECT_EQ(plan["program"], std::filesystem::canonical(kProbe).string());
  // The args start at argv[1], and "a b" stays one argument.
  EXPECT_EQ(plan["args"], Json::parse(R"(["plan","--flag","a b"])"));
}

// A copy of the probe inside `mount`, as the program inside an image runs from the image's mount.
std::filesystem::path probe_inside(const std::filesystem::path& mount) {
  std::filesystem::create_directories(mount / "usr/bin");
  auto copy = mount / "usr/bin/updater_probe";
  std::filesystem::copy_file(kProbe, copy);
  return copy;
}

TEST(Restart, an_app_image_starts_the_image_again_without_its_runtimes_environment) {
  test::TempDir dir;
  // .mount_Q plays the folder an AppImage runtime mounts its image at.
  auto mount = dir / ".mount_Q";
  auto inside = probe_inside(mount);
  auto out = dir / "out";
  // The image is a script that writes its arguments, APPDIR and PATH to a temporary file and
  // renames it, so `out` appears only once complete.
  auto image = dir.write("Quorval.AppImage",
                         "#!/bin/sh\n{ printf '%s|' \"$@\"; printf 'APPDIR=%s|PATH=%s' \"$APPDIR\" \"$PATH\"; } > \"" +
                             out.string() + ".tmp\"; mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n",
                         true);
  // PATH begins with the mount's usr/bin, as inside an image; the restart has to drop that entry.
  auto said = probe({"APPIMAGE=" + image.string(), "APPDIR=" + mount.string(),
                     "PATH=" + (mount / "usr/bin").string() + ":/usr/bin:/bin"},
                    {"restart", "$(touch x)", "two words"}, inside);
  EXPECT_EQ(said, "started");
  // The restarted image runs apart from the probe, so its output is polled for.
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }, std::chrono::seconds(5)));
  // APPDIR is empty, the mount's entry is gone from PATH, and the arguments arrive unexpanded.
  EXPECT_EQ(test::read_file(out), "restart|$(touch x)|two words|APPDIR=|PATH=/usr/bin:/bin");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Restart, a_missing_image_is_an_error_of_the_start) {
  test::TempDir dir;
  const auto mount = dir / ".mount_Q";
  auto inside = probe_inside(mount);
  // A start that fails reports the system's error text as the probe's output.
  EXPECT_EQ(probe({"APPIMAGE=/nonexistent/Quorval.AppImage", "APPDIR=" + mount.string()}, {"restart"}, inside),
            "No such file or directory");
}

// The file an AppImage install replaces and the program the restart starts are one: the image only when the
// program runs from inside the folder where the image's runtime mounted it, else the program's own file.
TEST(ProgramFile, is_the_image_only_when_the_program_runs_from_its_mount) {
  test::TempDir dir;
  const auto image = dir.write("Quorval.AppImage", "image");
  const auto mount = dir / "mount";
  const auto inside = probe_inside(mount);
  std::filesystem::create_directories(dir / "elsewhere");
  std::filesystem::create_directories(dir / "mou");  // its name is the start of the mount's
  // The link case expects the image, so a mount reached through a link counts as the mount.
  std::filesystem::create_symlink(mount, dir / "mount-link");
  const std::string appimage = "APPIMAGE=" + image.string();
  const auto own = std::filesystem::canonical(kProbe).string();
  const auto own_copy = std::filesystem::canonical(inside).string();
  struct Case {
    std::string name;
    std::vector<std::string> env;
    std::filesystem::path executable;
    std::string expected;
  };
  // Only the last two cases give the image: neither a folder whose name begins the mount's path
  // nor APPDIR naming the program file itself counts as containing the program.
  const std::vector<Case> cases = {
      {"no image", {}, kProbe, own},
      {"an image without its mount", {appimage}, kProbe, own},
      {"an image whose mount does not hold the program", {appimage, "APPDIR=" + (dir / "elsewhere").string()}, kProbe,
       own},
      {"an image whose mount's name begins the program's path", {appimage, "APPDIR=" + (dir / "mou").string()},
       inside, own_copy},
      {"an image whose mount names the program itself", {appimage, "APPDIR=" + inside.string()}, inside, own_copy},
      {"an image whose mount holds the program", {appimage, "APPDIR=" + mount.string()}, inside, image.string()},
      {"an image whose mount holds the program through a link", {appimage, "APPDIR=" + (dir / "mount-link").string()},
       inside, image.string()},
  };
  for (const auto& c : cases) {
    const auto plan = Json::parse(probe(c.env, {"plan"}, c.executable));
    EXPECT_EQ(plan["program"], c.expected) << c.name;
    // Plan and target are checked together, since the restart and the install must name one file.
    EXPECT_EQ(probe(c.env, {"target"}, c.executable), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace quorval::test
