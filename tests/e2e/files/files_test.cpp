// Picking and saving files from a real window: the shell serves the bundle tests/e2e/bundles/files, whose page
// calls pick_files and save_file step by step and reports each outcome to the test's harness server; the test
// answers GTK's own file chooser (no portal) with xdotool as a user would: ctrl+L and a pasted path, every file
// of the folder the dialog starts in selected, Escape to cancel.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <algorithm>
#include <memory>
#include <sstream>

#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/eventually.hpp"
#include "support/fake_runtime.hpp"
#include "support/harness_server.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kOpenTitle = "Open File";
constexpr const char* kSaveTitle = "Save File";
const std::string kSavedText = "Saved by Quorval\n";
// The user a test runs the shell as when it needs permissions to hold, which root ignores.
constexpr const char* kUnprivilegedId = "65534";

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// What the page reports of a picked file (see summary() in files_probe.js).
Json picked(const std::string& name, const std::string& path, const std::string& content) {
  return Json{{"keys", {"name", "path", "dataBase64"}}, {"name", name},  {"path", path},
              {"size", content.size()},                  {"sha256", sha256_hex(content)}};
}

Json answered(Json value) { return Json{{"value", std::move(value)}}; }
Json failed(const std::string& text) { return Json{{"error", text}}; }

// Bytes that look random, the same on every run.
std::string pseudo_random_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (auto& b : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<char>(state >> 56);
  }
  return bytes;
}

class FilesInRealDialogs : public ::testing::Test {
 protected:
  FilesInRealDialogs() {
    xenv_ = inherited_environment();
    xenv_["DISPLAY"] = display_.name();
  }

  // Starts the shell with a fake runtime that announces the harness's port under the token `scenario`. Its
  // working folder is `folder`, where the open dialog starts.
  void start(const std::string& scenario, const fs::path& folder, std::map<std::string, std::string> env = {}) {
    runtime_ = std::make_unique<FakeRuntime>(dir_, "runtime", runtime_body(scenario));
    ShellUnderTest::Options options;
    options.env = std::move(env);
    options.env["QUORVAL_RUNTIME_BIN"] = runtime_->path().string();
    add_chooser_settings(options.env, dir_ / "config");
    options.executable = QUORVAL_FILES_SHELL;
    WorkingFolder in(folder);
    shell_ = std::make_unique<ShellUnderTest>(display_, bus_, std::move(options));
    process_ = &shell_->process();
  }

  // GTK's own chooser rather than a portal's, starting in the working folder rather than among the recent
  // files: settings a user may have, kept in a settings file of the test's own.
  static void add_chooser_settings(std::map<std::string, std::string>& env, const fs::path& config) {
    fs::create_directories(config / "glib-2.0/settings");
    std::ofstream(config / "glib-2.0/settings/keyfile") << "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n";
    env["GTK_USE_PORTAL"] = "0";
    env["GSETTINGS_BACKEND"] = "keyfile";
    env["XDG_CONFIG_HOME"] = config.string();
  }

  // The test process's working folder, changed while the shell starts (it inherits it).
  class WorkingFolder {
   public:
    explicit WorkingFolder(const fs::path& folder) : previous_(fs::current_path()) { fs::current_path(folder); }
    ~WorkingFolder() { fs::current_path(previous_); }

   private:
    fs::path previous_;
  };

  // Starts the shell as an unprivileged user, on a session bus of that user's own, with its folders in `home`.
  // Everything the shell needs must be reachable by that user; `home` becomes theirs.
  void start_unprivileged(const std::string& scenario, const fs::path& world, const fs::path& folder) {
    auto home = world / "home";
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all);
    std::map<std::string, std::string> env = {{"PATH", inherited_environment()["PATH"]},
                                              {"DISPLAY", display_.name()},
                                              {"GDK_BACKEND", "x11"},
                                              {"HOME", home.string()},
                                              {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                                              {"NO_AT_BRIDGE", "1"}};
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
      fs::create_directories(home / name);
      env[name] = (home / name).string();
    }
    add_chooser_settings(env, home / "config");
    // The fake runtime records its starts next to itself.
    fs::create_directories(world / "runtime");
    auto script = world / "runtime" / "runtime";
    std::ofstream(script) << "#!/bin/sh\n" << runtime_body(scenario) << "\n";
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    env["QUORVAL_RUNTIME_BIN"] = script.string();
    // The build folder may be out of the user's reach (a checkout under /root): the shell runs from a copy.
    fs::path shell = QUORVAL_FILES_SHELL;
    if (as_user({"test", "-x", shell.string()}).exit_code != 0) {
      fs::copy_file(shell, world / "quorval-desktop-files");
      shell = world / "quorval-desktop-files";
    }
    run_command({"chown", "-R", std::string(kUnprivilegedId) + ":" + kUnprivilegedId, home.string()}, xenv_);

    std::vector<std::string> argv = user_prefix();
    argv.insert(argv.end(), {"dbus-run-session", "--", shell.string()});
    ChildOptions spawn{.env = env, .stdout_file = dir_ / "stdout", .stderr_file = dir_ / "stderr"};
    WorkingFolder in(folder);
    unprivileged_ = std::make_unique<ChildProcess>(argv, spawn);
    process_ = unprivileged_.get();
  }

  // The command that runs what follows as the unprivileged user (nothing when the test is not root).
  static std::vector<std::string> user_prefix() {
    if (::geteuid() != 0) return {};
    return {"setpriv", std::string("--reuid=") + kUnprivilegedId, std::string("--regid=") + kUnprivilegedId,
            "--clear-groups", "--"};
  }
  CommandResult as_user(std::vector<std::string> argv) {
    auto full = user_prefix();
    full.insert(full.end(), argv.begin(), argv.end());
    return run_command(full, xenv_);
  }

  std::string runtime_body(const std::string& scenario) const {
    return "echo '{\"event\":\"ready\",\"port\":" + std::to_string(harness_.port()) + ",\"token\":\"" + scenario +
           "\"}'\nexec cat > /dev/null";
  }

  std::string shell_stderr() const {
    return shell_ ? shell_->stderr_text() : read_file(dir_ / "stderr");
  }

  // The JSON body of the page's report to `path`, or nothing (with what the page and the shell said).
  std::optional<Json> report(const std::string& path, std::chrono::milliseconds limit = 120s) {
    auto body = harness_.wait_for_while(path, limit, [&] { return process_->running(); });
    if (!body) {
      std::string seen;
      for (const auto& r : harness_.requests()) seen += "  " + r.method + " " + r.path + " " + r.body + "\n";
      ADD_FAILURE() << "no report to " << path << (process_->running() ? "" : " (the shell has ended)")
                    << "; the harness got:\n" << seen << "the shell said:\n" << shell_stderr();
      return std::nullopt;
    }
    return Json::parse(*body, nullptr, false);
  }

  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto r = run_command(args, xenv_);
    EXPECT_EQ(r.exit_code, 0) << args[1] << " " << r.output;
  }

  std::vector<std::string> visible_windows(const std::string& name_pattern) {
    return test::visible_windows(xenv_, name_pattern);
  }

  // The visible dialog titled `title`, other than those in `besides`, with the keyboard's focus.
  std::string dialog(const std::string& title, const std::vector<std::string>& besides = {}) {
    std::string found;
    eventually(
        [&] {
          for (const auto& id : visible_windows("^" + title + "$"))
            if (std::find(besides.begin(), besides.end(), id) == besides.end()) found = id;
          return !found.empty() || !process_->running();
        },
        60s);
    EXPECT_FALSE(found.empty()) << "no dialog " << title << "; the shell said:\n" << shell_stderr();
    if (!found.empty()) xdotool({"windowfocus", "--sync", found});
    return found;
  }

  // Gives the keyboard's focus to the window `id`. A dialog that the page's answer closed between the look for
  // it and this call is no failure: the caller looks again whether it is still shown.
  bool focus(const std::string& id) {
    return run_command({"xdotool", "windowfocus", "--sync", id}, xenv_).exit_code == 0;
  }

  // The visible window that the window manager is asked to keep over `id` (a question a dialog asks), if any.
  std::string shown_over(const std::string& id) {
    for (const auto& window : visible_windows("^$")) {
      auto r = run_command({"xprop", "-id", window, "WM_TRANSIENT_FOR"}, xenv_);
      auto at = r.output.find("window id # ");
      if (at != std::string::npos && std::stoul(r.output.substr(at + 12), nullptr, 16) == std::stoul(id)) return window;
    }
    return {};
  }

  bool still_shown(const std::string& title, const std::string& id) {
    auto shown = visible_windows("^" + title + "$");
    return std::find(shown.begin(), shown.end(), id) != shown.end();
  }

  // Acts on the dialog titled `title` until the page reports `step`. A chooser that is still busy (listing a
  // folder, completing a typed name) may pass over keys; when the same dialog is still there a while later, it
  // gets them again. Keys never go to another dialog: each dialog is a window of its own.
  std::optional<Json> until_reported(const std::string& title, const std::string& step,
                                     const std::function<void()>& act) {
    std::string id = dialog(title);
    if (id.empty()) return std::nullopt;
    for (int attempt = 0; attempt < 20 && still_shown(title, id); ++attempt) {
      if (!focus(id)) continue;
      act();
      if (auto body = harness_.wait_for(step, 3s)) return Json::parse(*body, nullptr, false);
    }
    return report(step);
  }

  // Replaces the text of the focused entry with `text` in one change: the text is offered on the clipboard and
  // pasted. Typed key by key into a file chooser's entry, a path lets the chooser's completion popup open at a
  // prefix that several files share, and on a busy machine the popup is still open when Return comes and takes
  // it; a pasted path is completed once, whole, and names at most one file, so no popup opens.
  void enter_text(const std::string& text) {
    const auto offered = dir_ / "offered";
    ChildProcess offer({"/usr/bin/python3", std::string(QUORVAL_SOURCE_DIR) + "/tests/support/x_paste.py", text},
                       ChildOptions{.env = xenv_, .stdout_file = offered});
    EXPECT_TRUE(eventually([&] { return read_file(offered).find("offered") != std::string::npos; }, 30s));
    xdotool({"key", "ctrl+a", "ctrl+v"});
    // The clipboard's owner ends once the chooser has taken the text.
    EXPECT_TRUE(offer.wait_for(30s).has_value()) << "the chooser did not take the pasted text";
  }

  // A path entered into the dialog's location entry (the open dialog shows it on ctrl+L; the save dialog's name
  // entry has it, its proposed name selected), then Return.
  std::optional<Json> choose_path(const std::string& title, const std::string& path, const std::string& step) {
    return until_reported(title, step, [&] {
      if (title == kOpenTitle) xdotool({"key", "ctrl+l"});
      enter_text(path);
      xdotool({"key", "Return"});
    });
  }

  // Every file of the folder the open dialog starts in, chosen in the list's order (by name).
  std::optional<Json> choose_all(const std::string& step) {
    return until_reported(kOpenTitle, step, [&] { xdotool({"key", "Home", "shift+End", "Return"}); });
  }

  std::optional<Json> cancel(const std::string& title, const std::string& step) {
    return until_reported(title, step, [&] { xdotool({"key", "Escape"}); });
  }

  HarnessServer harness_;
  TempDir dir_;
  XvfbDisplay display_;
  DbusSession bus_;
  std::map<std::string, std::string> xenv_;
  std::unique_ptr<FakeRuntime> runtime_;
  std::unique_ptr<ShellUnderTest> shell_;
  std::unique_ptr<ChildProcess> unprivileged_;
  ChildProcess* process_ = nullptr;
};

TEST_F(FilesInRealDialogs, picks_answer_the_chosen_files_whole_in_order_or_nothing) {
  // Three files, the last named "café.txt" in Latin-1: bytes that are not UTF-8. The open dialog starts in their
  // folder; choosing them from its list gives their paths as they are on disk.
  auto three = dir_ / "three";
  dir_.write("three/b.txt", "b");
  dir_.write("three/a.txt", "a");
  std::ofstream(three / "caf\xe9.txt") << "odd";
  auto one = dir_.write("one.txt", "ES,5010.25\n").string();
  const std::string exact_content = pseudo_random_bytes(67'108'864);
  auto exact = dir_.write("exact.bin", exact_content).string();
  auto over = dir_.write("over.bin", "");
  fs::resize_file(over, 67'108'865);
  start("picks", three);

  EXPECT_EQ(choose_all("/pick/three"),
            answered(Json::array({picked("a.txt", (three / "a.txt").string(), "a"),
                                  picked("b.txt", (three / "b.txt").string(), "b"),
                                  picked("caf\ufffd.txt", (three / "caf\ufffd.txt").string(), "odd")})));
  EXPECT_EQ(choose_path(kOpenTitle, one, "/pick/one"), answered(Json::array({picked("one.txt", one, "ES,5010.25\n")})));
  EXPECT_EQ(cancel(kOpenTitle, "/pick/cancel-one"), answered(Json::array()));
  EXPECT_EQ(cancel(kOpenTitle, "/pick/cancel-many"), answered(Json::array()));
  EXPECT_EQ(choose_path(kOpenTitle, exact, "/pick/exact"),
            answered(Json::array({picked("exact.bin", exact, exact_content)})));
  EXPECT_EQ(choose_path(kOpenTitle, over.string(), "/pick/over"), failed(over.string() + " is larger than 64 MB"));
}

TEST_F(FilesInRealDialogs, a_save_replaces_a_confirmed_file_whole_and_a_cancelled_one_touches_nothing) {
  auto longer = dir_.write("report.csv", std::string(10'000, 'x')).string();
  auto untouched = dir_.write("untouched.txt", "before").string();
  start("saves", dir_.path());

  // The file exists: the chooser asks before it is replaced, in a dialog of its own over the save dialog.
  std::string save = dialog(kSaveTitle), confirm;
  for (int attempt = 0; attempt < 20 && confirm.empty() && still_shown(kSaveTitle, save); ++attempt) {
    if (!focus(save)) continue;
    enter_text(longer);
    xdotool({"key", "Return"});
    eventually([&] { return !(confirm = shown_over(save)).empty(); }, 3s);
  }
  ASSERT_FALSE(confirm.empty()) << "the chooser did not ask before replacing the file";
  EXPECT_EQ(read_file(longer), std::string(10'000, 'x'));
  std::optional<std::string> body;
  for (int attempt = 0; attempt < 20 && !body && !shown_over(save).empty(); ++attempt) {
    xdotool({"windowfocus", "--sync", confirm});
    xdotool({"key", "Return"});
    body = harness_.wait_for("/save/over-longer", 3s);
  }
  EXPECT_EQ(body ? Json::parse(*body) : report("/save/over-longer"), answered(true));
  EXPECT_EQ(read_file(longer), kSavedText);

  const auto before = fs::last_write_time(untouched);
  EXPECT_EQ(cancel(kSaveTitle, "/save/cancel"), answered(false));
  EXPECT_EQ(read_file(untouched), "before");
  EXPECT_EQ(fs::last_write_time(untouched), before);
}

TEST_F(FilesInRealDialogs, two_dialogs_open_at_once_leave_the_other_commands_answering) {
  start("together", dir_.path());
  std::string open = dialog(kOpenTitle), save = dialog(kSaveTitle);
  ASSERT_FALSE(open.empty());
  ASSERT_FALSE(save.empty());
  // Both dialogs stay open while the page goes on: three more rounds of its calls are answered.
  std::size_t rounds = 0;
  for (const auto& r : harness_.requests()) rounds += r.path.rfind("/alive/", 0) == 0;
  for (std::size_t round = rounds + 1; round <= rounds + 3; ++round) {
    auto alive = report("/alive/" + std::to_string(round), 30s);
    ASSERT_TRUE(alive);
    EXPECT_EQ((*alive)["connection"]["value"]["token"], "together") << *alive;
    EXPECT_TRUE((*alive)["version"]["value"].is_string()) << *alive;
  }
  EXPECT_TRUE(still_shown(kOpenTitle, open));
  EXPECT_TRUE(still_shown(kSaveTitle, save));

  for (auto [title, id] : {std::pair{kOpenTitle, open}, std::pair{kSaveTitle, save}}) {
    for (int attempt = 0; attempt < 20 && still_shown(title, id); ++attempt) {
      xdotool({"windowfocus", "--sync", id});
      xdotool({"key", "Escape"});
      eventually([&] { return !still_shown(title, id); }, 3s);
    }
  }
  EXPECT_EQ(report("/together"), (Json{{"pick", answered(Json::array())}, {"save", answered(false)}}));
}

TEST_F(FilesInRealDialogs, a_user_without_the_rights_gets_the_systems_reason_for_the_file_it_names) {
  // Root reads every file and writes every folder: the shell runs as an unprivileged user then.
  if (::geteuid() == 0 && run_command({"setpriv", "--version"}, xenv_).exit_code != 0)
    GTEST_SKIP() << "running as root without setpriv: no unprivileged user to run the shell as";
  // A folder every user can reach, with a file they may not read among three and a folder they may not write.
  const auto reachable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
  fs::path world = dir_ / "world", denied = world / "denied", read_only = world / "read-only";
  fs::create_directories(denied);
  fs::create_directories(read_only);
  for (const auto& folder : {dir_.path(), world, denied}) fs::permissions(folder, reachable);
  fs::permissions(read_only, reachable & ~fs::perms::owner_write);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::ofstream(denied / name) << name;
    fs::permissions(denied / name, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  }
  fs::permissions(denied / "b.txt", fs::perms::none);
  if (as_user({"cat", (denied / "a.txt").string()}).exit_code != 0 ||
      as_user({"cat", (denied / "b.txt").string()}).exit_code == 0 ||
      as_user({"touch", (read_only / "probe").string()}).exit_code == 0)
    GTEST_SKIP() << "file permissions do not hold for the unprivileged user here";
  start_unprivileged("denied", world, denied);

  EXPECT_EQ(choose_all("/pick/unreadable"),
            failed("could not read " + (denied / "b.txt").string() + ": Permission denied (os error 13)"));
  auto target = (read_only / "report.txt").string();
  EXPECT_EQ(choose_path(kSaveTitle, target, "/save/read-only"),
            failed("could not write " + target + ": Permission denied (os error 13)"));
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace quorval::test
