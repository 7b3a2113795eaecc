// The Debian and RPM packages that scripts/package made of this build (the ctest fixture "packages_are_made"):
// what they hold and with which modes and times, what they depend on, the package-kind mark of the shell in
// each, the verdicts of desktop-file-validate, appstreamcli and lintian, that a second making gives the same
// bytes, that their versions sort as the updater sorts releases, and that the packaged shell, started through
// its command, runs the runtime packaged beside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <sstream>

#include "platform/util/semver.hpp"
#include "support/display.hpp"
#include "support/eventually.hpp"

namespace quorval::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMade = QUORVAL_PACKAGES_DIR;
const std::string kShell = "/usr/libexec/quorval-desktop/quorval-desktop";
const std::string kRuntime = "/usr/libexec/quorval-desktop/quorval-runtime";
const std::string kCommand = "/usr/bin/quorval-desktop";
const std::string kDebianChangelog = "/usr/share/doc/quorval-desktop/changelog.Debian.gz";

// Every entry of the Debian package that is not a folder, with its mode; the RPM package holds the same but
// the Debian changelog. Every folder is drwxr-xr-x.
const std::map<std::string, std::string> kEntries = {
    {kCommand, "lrwxrwxrwx"},
    {kShell, "-rwxr-xr-x"},
    {kRuntime, "-rwxr-xr-x"},
    {"/usr/share/applications/app.quorval.desktop.desktop", "-rw-r--r--"},
    {"/usr/share/icons/hicolor/32x32/apps/app.quorval.desktop.png", "-rw-r--r--"},
    {"/usr/share/icons/hicolor/128x128/apps/app.quorval.desktop.png", "-rw-r--r--"},
    {"/usr/share/icons/hicolor/128x128@2/apps/app.quorval.desktop.png", "-rw-r--r--"},
    {"/usr/share/metainfo/app.quorval.desktop.metainfo.xml", "-rw-r--r--"},
    {"/usr/share/doc/quorval-desktop/copyright", "-rw-r--r--"},
    {kDebianChangelog, "-rw-r--r--"},
};

// Sets TZ to UTC so that tools which print local times, such as the date and time columns of
// dpkg-deb -c, print them in UTC and match the strftime of gmtime in the Debian test.
std::map<std::string, std::string> utc_env() {
  auto env = inherited_environment();
  env["TZ"] = "UTC";
  return env;
}

// Every command runs with the UTC environment and, unless a test asks for longer, a limit of 60
// seconds.
CommandResult run(const std::vector<std::string>& argv, std::chrono::seconds limit = std::chrono::seconds(60)) {
  return run_command(argv, utc_env(), limit);
}

// Exactly one file with the extension (given with its dot, as ".deb") must be in the folder; with
// none or several it records a non-fatal failure and returns an empty path, which each caller
// checks before going on.
fs::path made_package(const std::string& extension, const fs::path& folder = kMade) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == extension) found.push_back(entry.path());
  if (found.size() != 1) {
    ADD_FAILURE() << "expected one " << extension << " package in " << folder << ", found " << found.size();
    return {};
  }
  return found.front();
}

// The time of the last commit, which every time in the packages must be.
std::time_t release_time() {
  // git prints the committer time of the last commit as Unix seconds with a line feed, which stoll
  // skips; an empty output would make stoll throw.
  auto log = run({"git", "-C", QUORVAL_SOURCE_DIR, "log", "-1", "--format=%ct"});
  return static_cast<std::time_t>(std::stoll(log.output));
}

// The package's files unpacked into a folder.
struct Unpacked {
  TempDir dir;
  // Drops the leading '/' because joining an absolute path with std::filesystem's / replaces the
  // left side; "/usr/bin/quorval-desktop" becomes <dir>/usr/bin/quorval-desktop. The argument must
  // begin with '/'.
  fs::path operator/(const std::string& absolute) const { return dir.path() / absolute.substr(1); }
};

std::unique_ptr<Unpacked> unpack(const fs::path& package) {
  auto unpacked = std::make_unique<Unpacked>();
  std::string into = unpacked->dir.path().string();
  // rpm2archive reads the package on its input and writes a gzip tar to its output for tar to
  // unpack; the package and folder reach sh -c as $0 and $1, so their paths are never parsed by
  // the shell.
  CommandResult r = package.extension() == ".deb"
                        ? run({"dpkg-deb", "-x", package.string(), into})
                        : run({"sh", "-c", "rpm2archive - < \"$0\" | tar -xzf - -C \"$1\"", package.string(), into});
  // A failed unpack is only recorded; the folder is returned all the same, so later checks fail on
  // missing files.
  EXPECT_EQ(r.exit_code, 0) << "could not unpack " << package;
  return unpacked;
}

// The kind named by the package-kind mark of an executable: the text after the magic, up to a NUL byte.
std::string package_kind_mark(const fs::path& executable) {
  std::string bytes = read_file(executable);
  std::string magic("QUORVAL-PACKAGE-KIND-MARK:v1");
  // The magic is padded with NUL bytes to 32, and the kind is read from at most 16 bytes after it,
  // cut at the first NUL; "deb" followed by NULs gives "deb".
  magic.resize(32, '\0');
  auto at = bytes.find(magic);
  // A second match, searched from one byte past the first, counts as no mark, so a mark found
  // twice fails the comparison.
  if (at == std::string::npos || bytes.find(magic, at + 1) != std::string::npos) return "<no single mark>";
  std::string field = bytes.substr(at + magic.size(), 16);
  return field.substr(0, field.find('\0'));
}

// Splits on line feeds; a final line feed adds no empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(DebianPackage, holds_the_shell_its_runtime_and_the_desktop_files_with_fixed_modes_owners_and_times) {
  fs::path deb = made_package(".deb");
  ASSERT_FALSE(deb.empty());
  char release[32];
  std::time_t when = release_time();
  // Formatted as dpkg-deb -c prints the date and time columns, so each entry's time can be
  // compared as text.
  std::strftime(release, sizeof release, "%Y-%m-%d %H:%M", std::gmtime(&when));

  auto listing = run({"dpkg-deb", "-c", deb.string()});
  ASSERT_EQ(listing.exit_code, 0);
  std::map<std::string, std::string> entries;
  for (const auto& line : lines(listing.output)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    // For the link the listing goes on with "-> target" after the name; only the name lands in
    // path, and the target is checked below against the whole line.
    fields >> mode >> owner >> size >> date >> time >> path;
    EXPECT_EQ(owner, "root/root") << line;
    EXPECT_EQ(date + " " + time, release) << line;
    // The listing's root "./" becomes "/" here; it is a folder, so it only has its mode checked.
    path = path.substr(1);  // "./usr/..." -> "/usr/..."
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
    } else {
      entries[path] = mode;
    }
    if (path == kCommand) {
      EXPECT_NE(line.find(" -> ../libexec/quorval-desktop/quorval-desktop"), std::string::npos) << line;
    }
  }
  // Comparing whole maps fails on a missing entry, an extra one or a changed mode.
  EXPECT_EQ(entries, kEntries);

  auto control = run({"dpkg-deb", "-f", deb.string(), "Package", "Version", "Architecture"});
  // The Debian version carries the "~" form of the prerelease and the package revision "-1".
  EXPECT_EQ(control.output, "Package: quorval-desktop\nVersion: 0.2.0~alpha.28-1\nArchitecture: amd64\n");
  // The dependencies are those dpkg-shlibdeps found for the libraries the executables link.
  auto depends = run({"dpkg-deb", "-f", deb.string(), "Depends"});
  // Only the name and the start of the version bound are matched, so the minimum versions
  // dpkg-shlibdeps chose are not pinned.
  for (const char* library : {"libwebkit2gtk-4.1-0 (>= ", "libgtk-3-0 (>= ", "libsoup-3.0-0 (>= ", "libc6 (>= "})
    EXPECT_NE(depends.output.find(library), std::string::npos) << depends.output;
}

TEST(RpmPackage, holds_the_same_files_owns_only_its_own_folders_and_needs_the_linked_libraries) {
  fs::path rpm = made_package(".rpm");
  ASSERT_FALSE(rpm.empty());
  // RPM keeps version and release apart; the build time must equal the commit time.
  auto header = run({"rpm", "-qp", "--qf", "%{NAME} %{VERSION} %{RELEASE} %{ARCH} %{BUILDTIME}", rpm.string()});
  EXPECT_EQ(header.output, "quorval-desktop 0.2.0~alpha.28 1 x86_64 " + std::to_string(release_time()));

  // The bracketed query format is repeated once per file, so each line describes one entry.
  auto listing = run({"rpm", "-qp", "--qf", "[%{FILEMODES:perms} %{FILEUSERNAME}:%{FILEGROUPNAME} %{FILEMTIMES} %{FILENAMES}\n]",
                      rpm.string()});
  ASSERT_EQ(listing.exit_code, 0);
  std::map<std::string, std::string> entries;
  std::set<std::string> folders;
  for (const auto& line : lines(listing.output)) {
    std::istringstream fields(line);
    std::string mode, owner, time, path;
    fields >> mode >> owner >> time >> path;
    EXPECT_EQ(owner, "root:root") << line;
    EXPECT_EQ(time, std::to_string(release_time())) << line;
    if (mode[0] == 'd') {
      EXPECT_EQ(mode, "drwxr-xr-x") << line;
      folders.insert(path);
    } else {
      entries[path] = mode;
    }
  }
  auto expected = kEntries;
  // The Debian changelog is the only entry the RPM package lacks.
  expected.erase(kDebianChangelog);
  EXPECT_EQ(entries, expected);
  // The system's folders (/usr/libexec, the icon theme's, ...) belong to the system's packages.
  EXPECT_EQ(folders, (std::set<std::string>{"/usr/libexec/quorval-desktop", "/usr/share/doc/quorval-desktop"}));

  auto requires_ = run({"rpm", "-qp", "--requires", rpm.string()});
  for (const char* library : {"libwebkit2gtk-4.1.so.0()(64bit)", "libgtk-3.so.0()(64bit)", "libsoup-3.0.so.0()(64bit)"})
    EXPECT_NE(requires_.output.find(library), std::string::npos) << requires_.output;
  // rpm prints "(none)" when the package declares no relocatable prefixes.
  EXPECT_EQ(run({"rpm", "-qp", "--qf", "%{PREFIXES}", rpm.string()}).output, "(none)") << "the package is relocatable";
}

TEST(Packages, mark_the_shell_with_their_kind_and_leave_the_builds_shell_as_it_was) {
  for (const auto& [extension, kind] : {std::pair{".deb", "deb"}, std::pair{".rpm", "rpm"}}) {
    fs::path package = made_package(extension);
    ASSERT_FALSE(package.empty());
    auto unpacked = unpack(package);
    // The copy of the shell inside each package carries that package's kind.
    EXPECT_EQ(package_kind_mark(*unpacked / kShell), kind);
  }
  // The shell in the build folder still carries "appimage", so the packaging marked only its own
  // copies.
  EXPECT_EQ(package_kind_mark(fs::path(QUORVAL_BINARY_DIR) / "quorval-desktop"), "appimage");
}

TEST(Packages, pass_the_desktop_entry_app_stream_and_lintian_checks) {
  for (const char* extension : {".deb", ".rpm"}) {
    fs::path package = made_package(extension);
    ASSERT_FALSE(package.empty());
    auto unpacked = unpack(package);
    auto entry = run({"desktop-file-validate", (*unpacked / "/usr/share/applications/app.quorval.desktop.desktop").string()});
    EXPECT_EQ(entry.exit_code, 0) << entry.output;
    // An empty output also rules out warnings, which do not change the exit code.
    EXPECT_EQ(entry.output, "");
    // The metainfo, the desktop entry it launches and the icon it names, checked together.
    auto tree = run({"appstreamcli", "validate-tree", "--no-net", "--pedantic", unpacked->dir.path().string()});
    EXPECT_EQ(tree.exit_code, 0) << tree.output;
  }
  // Errors fail; the warnings it gives (a manual page, a bug closed by the first upload) are shown here.
  auto lint = run({"lintian", "--fail-on", "error", "--no-cfg", made_package(".deb").string()}, std::chrono::seconds(240));
  EXPECT_EQ(lint.exit_code, 0) << lint.output;
  // Also requires that no error tag line appears in the output, beyond the exit code.
  EXPECT_EQ(lint.output.find("E: "), std::string::npos) << lint.output;
}

TEST(Packages, are_the_same_bytes_when_made_again_from_the_same_build_and_commit) {
  TempDir again;
  auto env = inherited_environment();
  // Without SOURCE_DATE_EPOCH in the environment, equal bytes cannot come from an inherited epoch.
  env.erase("SOURCE_DATE_EPOCH");
  auto made = run_command({std::string(QUORVAL_SOURCE_DIR) + "/scripts/package", "--no-build", "--build-dir",
                           QUORVAL_BINARY_DIR, "--output", again.path().string()},
                          env, std::chrono::seconds(240));
  ASSERT_EQ(made.exit_code, 0);
  for (const char* extension : {".deb", ".rpm"}) {
    fs::path first = made_package(extension), second = made_package(extension, again.path());
    ASSERT_FALSE(first.empty() || second.empty());
    // Both the file name, which carries the version, and every byte must match.
    EXPECT_EQ(first.filename(), second.filename());
    EXPECT_TRUE(read_file(first) == read_file(second)) << first << " and " << second << " differ";
  }
}

// The package versions for a semantic version, as packaging/package_version.cmake gives them.
struct PackageVersions {
  int exit_code = 0;
  std::string deb, rpm;
};

PackageVersions package_versions(const std::string& version) {
  // The CMake script runs in script mode with the version given as -DVERSION and prints lines "deb
  // <version>" and "rpm <version>".
  auto r = run({"cmake", "-DVERSION=" + version, "-P", std::string(QUORVAL_SOURCE_DIR) + "/packaging/package_version.cmake"});
  PackageVersions v{r.exit_code, "", ""};
  for (const auto& line : lines(r.output)) {
    // rfind(prefix, 0) == 0 tests for a line that starts with the prefix; a missing line leaves
    // that form empty.
    if (line.rfind("deb ", 0) == 0) v.deb = line.substr(4);
    if (line.rfind("rpm ", 0) == 0) v.rpm = line.substr(4);
  }
  return v;
}

TEST(PackageVersions, are_the_debian_and_rpm_forms_of_the_semantic_version) {
  struct Case {
    std::string version, deb, rpm;
  };
  for (const auto& c : std::vector<Case>{{"0.2.0-alpha.28", "0.2.0~alpha.28", "0.2.0~alpha.28"},
                                         {"0.2.0", "0.2.0", "0.2.0"},
                                         {"1.0.0-rc.1+build.7", "1.0.0~rc.1+build.7", "1.0.0~rc.1+build.7"},
                                         {"1.0.0-x-y.1", "1.0.0~x-y.1", "1.0.0~x_y.1"}}) {
    auto v = package_versions(c.version);
    EXPECT_EQ(v.exit_code, 0) << c.version;
    EXPECT_EQ(v.deb, c.deb) << c.version;
    EXPECT_EQ(v.rpm, c.rpm) << c.version;
  }
  // Two-part versions, leading zeros, empty or doubled prerelease parts and a "v" prefix must make
  // the script fail.
  for (const char* bad : {"1.0", "01.0.0", "1.0.0-01", "1.0.0-a..b", "1.0.0-", "v1.0.0"})
    EXPECT_NE(package_versions(bad).exit_code, 0) << bad;
}

TEST(PackageVersions, sort_as_the_updater_sorts_releases) {
  // Releases in the order the updater ranks them, from oldest to newest.
  const std::vector<std::string> releases = {"0.1.9",          "0.2.0-alpha.2", "0.2.0-alpha.10", "0.2.0-alpha.28",
                                             "0.2.0-beta",     "0.2.0-beta.1",  "0.2.0-rc.1",     "0.2.0",
                                             "0.2.1-alpha.1", "0.2.1",         "0.10.0",         "1.0.0"};
  std::vector<PackageVersions> mapped;
  for (const auto& release : releases) mapped.push_back(package_versions(release));
  // Each adjacent pair is checked, such as "0.2.0-alpha.10" before "0.2.0-alpha.28" and
  // "0.2.0-beta" before "0.2.0-beta.1"; first the updater's own order must hold, or the pair
  // proves nothing.
  for (std::size_t i = 0; i + 1 < releases.size(); ++i) {
    const auto &older = releases[i], &newer = releases[i + 1];
    ASSERT_TRUE(compare_precedence(SemVer::parse(older).value(), SemVer::parse(newer).value()) < 0) << older;
    // The "-1" revision is appended as in the package's Version field; dpkg --compare-versions
    // answers through its exit code, 0 meaning true.
    std::string deb_older = mapped[i].deb + "-1", deb_newer = mapped[i + 1].deb + "-1";
    EXPECT_EQ(run({"dpkg", "--compare-versions", deb_older, "lt", deb_newer}).exit_code, 0)
        << deb_older << " < " << deb_newer;
    // rpm's Lua vercmp prints -1 when its first version is the older one.
    auto rpm = run({"rpm", "--eval", "%{lua:print(rpm.vercmp('" + mapped[i].rpm + "', '" + mapped[i + 1].rpm + "'))}"});
    EXPECT_EQ(rpm.output, "-1\n") << mapped[i].rpm << " < " << mapped[i + 1].rpm;
  }
}

TEST(PackagedShell, started_through_its_command_runs_the_runtime_beside_it) {
  fs::path deb = made_package(".deb");
  ASSERT_FALSE(deb.empty());
  auto unpacked = unpack(deb);
  XvfbDisplay display;
  DbusSession bus;
  ShellUnderTest::Options options;
  // The shell is started through the /usr/bin link inside the unpacked tree, under its own X
  // display and D-Bus session.
  options.executable = *unpacked / kCommand;
  ShellUnderTest shell(display, bus, options);
  ASSERT_TRUE(shell.wait_for_window()) << shell.stderr_text();
  // The command is a link; the shell looks beside its real path.
  EXPECT_NE(shell.stderr_text().find("[quorval-desktop] runtime " + (*unpacked / kRuntime).string() + "\n"),
            std::string::npos)
      << shell.stderr_text();
  EXPECT_TRUE(eventually(
      [&] {
        // The runtime must turn up as a child of the shell process within 30 seconds.
        auto children = child_pids(shell.process().pid());
        return std::any_of(children.begin(), children.end(),
                           [](pid_t pid) { return process_name(pid) == "quorval-runtime"; });
      },
      std::chrono::seconds(30)));
}

}  // namespace
}  // namespace quorval::test
