// The process layer against real programs: small sh scripts in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/util/spawn.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

// Everything a pipe gives until its end.
std::string read_to_end(const UniqueFd& fd) {
  std::string out;
  char buffer[256];
  // The loop stops on 0 at the pipe's end, and also on -1, so a read error returns whatever
  // arrived before it.
  ssize_t n;
  while ((n = read(fd.get(), buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  // If the file cannot be read, pid stays 0.
  std::ifstream(file) >> pid;
  return pid;
}

TEST(SpawnDetached, started_program_gets_its_arguments_unchanged_and_the_given_environment) {
  test::TempDir dir;
  auto out = dir / "out";
  // The script writes to a temporary file and then renames it, so once the out file exists it is
  // complete.
  auto script = dir.write("record.sh", "#!/bin/sh\nprintf '%s|' \"$@\" \"$MARK\" > \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"\n", true);
  auto r = spawn_detached(
      {.program = script.string(), .args = {"a b", "$(touch x)", ""}, .env = Environment{"MARK=yes", "OUT=" + out.string()}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // A detached start returns no child handle to wait on, so the test polls for the file instead.
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }, 20s));
  // The empty third argument survives as an empty field between the bars.
  EXPECT_EQ(test::read_file(out), "a b|$(touch x)||yes|");
  // No file x exists, so "$(touch x)" reached the script as plain text and no shell ran it.
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Spawn, a_program_that_cannot_run_fails_with_the_system_text_and_anything_with_a_nul_fails_unstarted) {
  test::TempDir dir;
  // Written without the executable flag, so starting it gives "Permission denied".
  const auto unrunnable = dir.write("not-executable", "#!/bin/sh\n");
  const auto marker = dir / "started";
  // The recorder creates the marker whenever it runs, so the check at the end shows that no NUL
  // case started it.
  const auto recorder = dir.write("recorder", "#!/bin/sh\n: > '" + marker.string() + "'\n", true);
  struct Case {
    quorval::SpawnOptions options;
    std::string text;
  };
  // A bare name is searched in the child's PATH, not in the test's own, and an empty program name
  // counts as not found.
  const Case cases[] = {
      {{.program = "/nonexistent/program"}, "No such file or directory"},
      {{.program = "quorval-no-such-program", .env = Environment{"PATH=/nonexistent"}}, "No such file or directory"},
      {{.program = ""}, "No such file or directory"},
      {{.program = unrunnable.string()}, "Permission denied"},
      {{.program = "not-executable", .env = Environment{"PATH=" + dir.path().string()}}, "Permission denied"},
      {{.program = recorder.string() + std::string("\0x", 2)},
       "the program name holds a NUL character, which cannot be passed to a program"},
      {{.program = recorder.string(), .args = {"fine", std::string("https://a.test/\0evil", 20)}},
       "argument 2 holds a NUL character, which cannot be passed to a program"},
      {{.program = recorder.string(), .env = Environment{std::string("A=b\0c", 5)}},
       "an environment entry holds a NUL character, which cannot be passed to a program"},
  };
  // Both start modes must refuse each case with the same text.
  for (const auto& c : cases) {
    auto direct = spawn(c.options);
    ASSERT_FALSE(direct.ok()) << c.text;
    EXPECT_EQ(direct.error_text(), c.text);
    auto detached = spawn_detached(c.options);
    ASSERT_FALSE(detached.ok()) << c.text;
    EXPECT_EQ(detached.error_text(), c.text);
  }
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(Spawn, a_bare_name_is_found_in_the_path_of_the_childs_environment) {
  test::TempDir dir;
  dir.write("bin/greet", "#!/bin/sh\nprintf 'found %s' \"$1\"\n", true);
  // The first PATH entry does not exist, so the search must move on to the next entry.
  auto r = spawn({.program = "greet",
                  .args = {"me"},
                  .env = Environment{"PATH=/nonexistent:" + (dir / "bin").string()},
                  .standard_output = Stream::Pipe});
  ASSERT_TRUE(r.ok()) << r.error_text();
  EXPECT_EQ(read_to_end(r->stdout_read), "found me");
  // Waiting reaps the child once its output has been read.
  ASSERT_TRUE(r->child.wait().ok());
}

TEST(Spawn, standard_streams_are_piped_nulled_or_joined) {
  test::TempDir dir;
  // The script reads one line, prints it after "out:" on standard output, then prints "err|" on
  // standard error.
  const auto script = dir.write("streams", "#!/bin/sh\nread line\nprintf 'out:%s|' \"$line\"\nprintf 'err|' >&2\n", true);

  // Input from a pipe, standard error joined to standard output.
  auto joined = spawn({.program = script.string(),
                       .standard_input = Stream::Pipe,
                       .standard_output = Stream::Pipe,
                       .standard_error = Stream::Stdout});
  ASSERT_TRUE(joined.ok()) << joined.error_text();
  ASSERT_TRUE(write_all(joined->stdin_write.get(), "hello\n").ok());
  // Resetting the handle closes the parent's write end once the line is sent.
  joined->stdin_write.reset();
  // With standard error joined, both outputs arrive on one pipe in the order the script wrote
  // them.
  EXPECT_EQ(read_to_end(joined->stdout_read), "out:hello|err|");
  auto status = joined->child.wait();
  ASSERT_TRUE(status.ok());
  EXPECT_TRUE(status->exited() && status->code() == 0);

  // Input from /dev/null (an empty line), each output its own pipe.
  auto apart = spawn({.program = script.string(),
                      .standard_input = Stream::Null,
                      .standard_output = Stream::Pipe,
                      .standard_error = Stream::Pipe});
  ASSERT_TRUE(apart.ok()) << apart.error_text();
  // The read finds no input, so the line is empty, and the script still goes on to write to
  // standard error.
  EXPECT_EQ(read_to_end(apart->stdout_read), "out:|");
  EXPECT_EQ(read_to_end(apart->stderr_read), "err|");
  ASSERT_TRUE(apart->child.wait().ok());

  // Standard input cannot be Stream::Stdout, since only standard error may be joined to standard
  // output.
  EXPECT_EQ(spawn({.program = script.string(), .standard_input = Stream::Stdout}).error_text(),
            "only standard error can go where standard output goes");
  // A pipe needs a parent end, and a detached start gives the caller none.
  EXPECT_EQ(spawn_detached({.program = script.string(), .standard_output = Stream::Pipe}).error_text(),
            "a detached program cannot be given a pipe");
}

// A child in a session of its own leads its process group: what it leaves there ends with it, whether it
// exits by itself or is killed.
TEST(Child, a_child_in_a_session_of_its_own_takes_its_process_group_with_it) {
  test::TempDir dir;
  for (const bool exits_by_itself : {true, false}) {
    const auto left = dir / ("left." + std::to_string(exits_by_itself));
    // The script starts a background sleep, records its pid by writing and renaming, then either
    // exits with code 4 or replaces itself with a second sleep.
    const auto script = dir.write("leaves-one",
                                  "#!/bin/sh\nsleep 600 &\necho $! > '" + left.string() + ".tmp'\nmv '" + left.string() +
                                      ".tmp' '" + left.string() + "'\n" + (exits_by_itself ? "exit 4" : "exec sleep 600"),
                                  true);
    auto r = spawn({.program = script.string(), .new_session = true});
    ASSERT_TRUE(r.ok()) << r.error_text();
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(left); }, 20s));
    const pid_t sleeper = read_pid(left);
    // getsid equal to the pid means the child leads its own session.
    EXPECT_EQ(getsid(r->child.pid()), r->child.pid()) << "the child leads a session of its own";
    EXPECT_EQ(getpgid(sleeper), r->child.pid()) << "what it starts is in its group";

    std::optional<ExitStatus> status;
    if (exits_by_itself) {
      ASSERT_TRUE(test::eventually(
          [&] {
            auto check = r->child.try_wait();
            // try_wait gives an empty optional while the child still runs, so status is set only
            // once it has ended.
            if (check.ok() && check.value()) status = *check.value();
            return status.has_value();
          },
          20s));
      EXPECT_TRUE(status->exited() && status->code() == 4);
    } else {
      // In this case the child has become a long sleep, so it must be killed to end.
      ASSERT_TRUE(r->child.kill().ok());
      auto waited = r->child.wait();
      ASSERT_TRUE(waited.ok());
      // The raw wait status shows the child ended from SIGKILL rather than exiting.
      EXPECT_TRUE(WIFSIGNALED(waited->raw) && WTERMSIG(waited->raw) == SIGKILL);
    }
    // In both cases the background sleeper ends too, so the group does not outlive its leader.
    EXPECT_TRUE(test::eventually([&] { return !test::process_alive(sleeper); }, 20s)) << "the left process still runs";
  }
}

TEST(Child, a_dropped_handle_kills_and_reaps_its_process) {
  pid_t pid = -1;
  {
    // The handle is destroyed at the closing brace with the program still running.
    auto r = spawn({.program = "/bin/sleep", .args = {"600"}});
    ASSERT_TRUE(r.ok()) << r.error_text();
    pid = r->child.pid();
  }
  // Reaped: the id is no longer this process's child, not even a zombie.
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  // ECHILD means the pid is no longer a child of this process, so the handle both killed and
  // reaped it.
  EXPECT_EQ(errno, ECHILD);
}

TEST(AppImageEnvironment, drops_the_runtime_names_and_the_path_entries_inside_the_image) {
  // APPIMAGE, APPDIR, ARGV0, OWD and path entries under the mount go away, and LD_LIBRARY_PATH is
  // dropped once its only entry goes. /tmp/.mount_Qx merely shares leading characters with the
  // mount, so it is not inside it and stays.
  Environment env = {"APPIMAGE=/home/u/Q.AppImage", "APPDIR=/tmp/.mount_Q", "ARGV0=Q", "OWD=/home/u",
                     "PATH=/tmp/.mount_Q/usr/bin:/usr/bin:/bin", "LD_LIBRARY_PATH=/tmp/.mount_Q/usr/lib",
                     "XDG_DATA_DIRS=/tmp/.mount_Qx/share:/usr/share", "HOME=/home/u"};
  Environment expected = {"PATH=/usr/bin:/bin", "XDG_DATA_DIRS=/tmp/.mount_Qx/share:/usr/share", "HOME=/home/u"};
  EXPECT_EQ(without_appimage_entries(env), expected);
}

TEST(AppImageEnvironment, leaves_an_ordinary_environment_alone) {
  Environment env = {"PATH=/usr/bin:/bin", "HOME=/root", "LD_LIBRARY_PATH=/opt/lib"};
  // LD_LIBRARY_PATH stays when none of its entries lie inside an image.
  EXPECT_EQ(without_appimage_entries(env), env);
}

TEST(Environment, variables_are_set_on_top_in_order) {
  // A is replaced where it stands, AB is left alone because names must match exactly, and C is
  // added once at the end with its last value, z.
  EXPECT_EQ(with_variables({"A=1", "B=2", "AB=3"}, {{"A", "x"}, {"C", "y"}, {"C", "z"}}),
            (Environment{"A=x", "B=2", "AB=3", "C=z"}));
}

}  // namespace
}  // namespace quorval::test
