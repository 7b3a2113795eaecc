// pick_files and save_file through the real IPC handler, with dialogs the test answers and real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "ipc_test_support.hpp"
#include "lib/ipc/commands/file_commands.hpp"
#include "platform/util/base64.hpp"
#include "platform/util/json.hpp"
#include "platform/util/unique_fd.hpp"
#include "sidecar/supervisor.hpp"
#include "support/fake_runtime.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::ipc;
namespace {

using platform::FileFilter;
using platform::OpenDialogRequest;
using platform::PickMode;
using platform::SaveDialogRequest;
using test::call;
using test::error_of;
using test::FakeApp;
using test::value_of;

using Paths = std::vector<std::string>;

const Json kCsvFilters = Json::array({Json{{"name", "CSV"}, {"extensions", {"csv", "txt"}}}, Json::array({"All", {"*"}})});
const std::vector<FileFilter> kCsvFilterValues = {{"CSV", {"csv", "txt"}}, {"All", {"*"}}};

// The answer's JSON text, waiting for the task: a 64 MiB pick read and encoded under ThreadSanitizer on a busy
// machine may take longer than the usual wait.
std::string answer_text(const test::RecordingReply& reply) {
  auto answer = reply.wait(std::chrono::minutes(2));
  if (!answer) return "<unanswered>";
  return (answer->ok ? "" : "error: ") + answer->body;
}

std::string failure(const std::string& text) { return "error: " + Json(text).dump(); }

std::string record(const std::string& name, const std::string& path, const std::string& content) {
  return Json{{"name", name}, {"path", path}, {"dataBase64", base64::encode(content)}}.dump();
}

class FileCommands : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const std::string& content) { return dir_.write(name, content).string(); }

  // A file of `size` zero bytes, made without writing them.
  std::string sized_file(const std::string& name, off_t size) {
    std::string path = (dir_ / name).string();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return path;
  }

  std::shared_ptr<test::RecordingReply> pick(const Json& args, Result<Paths> answer) {
    app_.scripted_file_dialogs().answer(std::move(answer));
    return call(app_, "pick_files", args);
  }

  std::shared_ptr<test::RecordingReply> save(const std::string& content, Result<Paths> answer,
                                                const Json& filters = Json::array()) {
    app_.scripted_file_dialogs().answer(std::move(answer));
    return call(app_, "save_file",
                Json{{"suggestedName", "report.csv"}, {"dataBase64", base64::encode(content)}, {"filters", filters}});
  }

  FakeApp app_;
  test::TempDir dir_;
};

TEST_F(FileCommands, pick_answers_every_chosen_file_in_the_dialogs_order) {
  std::string a = file("a.csv", "ES,5010.25\n"), b = file("b", ""), c = file("c.bin", std::string("\0\xff\x01", 3));
  auto one = pick(Json{{"multiple", false}, {"filters", kCsvFilters}}, Paths{a});
  EXPECT_EQ(answer_text(*one), "[" + record("a.csv", a, "ES,5010.25\n") + "]");

  auto three = pick(Json{{"multiple", true}, {"filters", Json::array()}}, Paths{c, a, b});
  EXPECT_EQ(answer_text(*three),
            "[" + record("c.bin", c, std::string("\0\xff\x01", 3)) + "," + record("a.csv", a, "ES,5010.25\n") + "," +
                record("b", b, "") + "]");

  // The dialogs were asked for one file and for several, with the filters in their order.
  EXPECT_EQ(app_.scripted_file_dialogs().opened(),
            (std::vector<OpenDialogRequest>{{PickMode::OneFile, kCsvFilterValues}, {PickMode::ManyFiles, {}}}));
}

TEST_F(FileCommands, pick_answers_an_empty_list_when_the_user_cancels_in_either_mode) {
  for (bool multiple : {false, true}) {
    auto reply = pick(Json{{"multiple", multiple}, {"filters", Json::array()}}, Paths{});
    EXPECT_EQ(answer_text(*reply), "[]") << multiple;
  }
}

TEST_F(FileCommands, pick_reads_its_arguments_in_order_before_any_dialog) {
  struct Case {
    Json args;
    const char* text;
  };
  const Case cases[] = {
      {Json::object(), "invalid args `multiple` for command `pick_files`: command pick_files missing required key "
                       "multiple"},
      {Json{{"multiple", "true"}, {"filters", 5}},
       "invalid args `multiple` for command `pick_files`: invalid type: string \"true\", expected a boolean"},
      {Json{{"multiple", 1}}, "invalid args `multiple` for command `pick_files`: invalid type: integer `1`, expected "
                              "a boolean"},
      {Json{{"multiple", true}}, "invalid args `filters` for command `pick_files`: command pick_files missing "
                                 "required key filters"},
      {Json{{"multiple", true}, {"filters", Json::array({Json::array({"CSV", {"csv"}, "x"})})}},
       "invalid args `filters` for command `pick_files`: invalid length 3, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto reply = call(app_, "pick_files", c.args);
    EXPECT_EQ(answer_text(*reply), failure(c.text)) << c.args.dump();
  }
  EXPECT_TRUE(app_.scripted_file_dialogs().opened().empty());
}

TEST_F(FileCommands, pick_takes_a_file_of_exactly_64_mib_and_refuses_the_whole_pick_for_one_byte_more) {
  std::string exact = sized_file("exact", 67'108'864), over = sized_file("over", 67'108'865);
  std::string small = file("small.txt", "x");
  auto fits = pick(Json{{"multiple", false}, {"filters", Json::array()}}, Paths{exact});
  // The text is looked at in place: parsing 85 MB would only slow the test down.
  const std::string text = answer_text(*fits);
  const std::string head = R"([{"name":"exact","path":")" + exact + R"(","dataBase64":")";
  ASSERT_EQ(text.size(), head.size() + 89'478'488 + 3);
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.find_first_not_of('A', head.size()), text.size() - 5);
  EXPECT_EQ(text.substr(text.size() - 5), R"(==")" "}]");

  auto refused = pick(Json{{"multiple", true}, {"filters", Json::array()}}, Paths{small, over, small});
  EXPECT_EQ(answer_text(*refused), failure(over + " is larger than 64 MB"));
}

TEST_F(FileCommands, pick_fails_whole_at_the_first_file_it_cannot_read) {
  std::string a = file("a.txt", "first"), third = file("c.txt", "third");
  std::filesystem::create_directory(dir_ / "folder");
  std::string folder = (dir_ / "folder").string(), missing = (dir_ / "missing").string();
  struct Case {
    Paths paths;
    std::string text;
  };
  const Case cases[] = {
      // Reading a folder fails after its metadata was read: the path and the system's text.
      {{a, folder, third}, "could not read " + folder + ": Is a directory (os error 21)"},
      // Metadata that cannot be read: the system's text alone.
      {{a, missing, third}, "No such file or directory (os error 2)"},
      {{a, (dir_ / "a.txt/x").string()}, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    auto reply = pick(Json{{"multiple", true}, {"filters", Json::array()}}, c.paths);
    EXPECT_EQ(answer_text(*reply), failure(c.text));
  }
}

TEST_F(FileCommands, pick_shows_paths_that_are_not_utf8_with_replacement_characters) {
  std::string folder = (dir_ / "caf\xe9").string(), inside = folder + "/r\xc3\xa9sum\xe9\xff.txt";
  std::filesystem::create_directory(folder);
  std::ofstream(inside) << "data";
  auto reply = pick(Json{{"multiple", false}, {"filters", Json::array()}}, Paths{inside});
  std::string shown = (dir_ / "caf\xef\xbf\xbd").string() + "/r\xc3\xa9sum\xef\xbf\xbd\xef\xbf\xbd.txt";
  EXPECT_EQ(answer_text(*reply), "[" + record("r\xc3\xa9sum\xef\xbf\xbd\xef\xbf\xbd.txt", shown, "data") + "]");

  auto unreadable = pick(Json{{"multiple", false}, {"filters", Json::array()}}, Paths{folder});
  EXPECT_EQ(answer_text(*unreadable), failure("could not read " + (dir_ / "caf\xef\xbf\xbd").string() +
                                             ": Is a directory (os error 21)"));
}

TEST_F(FileCommands, pick_reads_a_pipe_or_a_device_no_further_than_the_limit) {
  std::string pipe = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A pipe nobody writes to holds nothing, and opening it does not wait for a writer.
  auto empty = pick(Json{{"multiple", false}, {"filters", Json::array()}}, Paths{pipe});
  EXPECT_EQ(answer_text(*empty), "[" + record("pipe", pipe, "") + "]");
  // A device reported empty whose content never ends is too large.
  auto endless = pick(Json{{"multiple", false}, {"filters", Json::array()}}, Paths{"/dev/zero"});
  EXPECT_EQ(answer_text(*endless), failure("/dev/zero is larger than 64 MB"));
}

// Picks and saves of pipes and devices, called directly on the chosen paths: each call runs on a thread of its
// own, and one that has not answered within a generous bound is reported instead of hanging the test (its
// thread is left behind, blocked).
class FilesThatMayNotEnd : public ::testing::Test {
 protected:
  // Far shorter than the shell's wait, so that each case that waits it out takes a moment.
  static constexpr std::chrono::milliseconds kWait{200};

  template <class Call>
  static std::optional<std::invoke_result_t<Call>> answer_within_bound(Call call) {
    auto answer = std::make_shared<std::promise<std::invoke_result_t<Call>>>();
    auto answered = answer->get_future();
    std::thread([answer, call = std::move(call)]() mutable { answer->set_value(call()); }).detach();
    if (answered.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
    return answered.get();
  }

  static std::string pick_text(const Paths& paths, std::chrono::milliseconds wait = kWait) {
    auto picked = answer_within_bound([paths, wait] { return read_picked_files(paths, wait); });
    if (!picked) return "<unanswered>";
    if (!*picked) return "error: " + picked->error_text();
    std::string text;
    for (const auto& piece : **picked) text += piece.view();
    return text;
  }

  static std::string save_text(const std::string& path, const std::string& content,
                               std::chrono::milliseconds wait = kWait) {
    auto saved = answer_within_bound([path, content, wait] {
      return write_saved_file(path, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}, wait);
    });
    if (!saved) return "<unanswered>";
    return *saved ? "written" : "error: " + saved->error_text();
  }

  // A named pipe in the test's folder.
  std::string fifo(const std::string& name) {
    std::string path = (dir_ / name).string();
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return path;
  }

  static UniqueFd open_end(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
    EXPECT_TRUE(fd) << path;
    return fd;
  }

  test::TempDir dir_;
};

TEST_F(FilesThatMayNotEnd, pick_of_a_pipe_or_terminal_that_stalls_fails_at_its_wait_and_keeps_nothing_open) {
  struct Case {
    const char* what;
    // Makes the file and gives its path; what the test holds open stays open until the pick has answered.
    std::function<std::string(std::vector<UniqueFd>& held)> make;
  };
  const Case cases[] = {
      {"a pipe whose writer stays open and never writes",
       [&](std::vector<UniqueFd>& held) {
         std::string path = fifo("idle");
         held.push_back(open_end(path, O_RDWR));  // a writer, and a reader so that opening it does not wait
         return path;
       }},
      {"a pipe that sends a little and stalls with its writer open",
       [&](std::vector<UniqueFd>& held) {
         std::string path = fifo("stalled");
         held.push_back(open_end(path, O_RDWR));
         EXPECT_TRUE(write_all(held.back().get(), "ES,5010.25\n"));
         return path;
       }},
      {"a new pseudo-terminal, whose other side nobody opens", [](std::vector<UniqueFd>&) { return "/dev/ptmx"; }},
  };
  for (const auto& c : cases) {
    std::vector<UniqueFd> held;
    const std::string path = c.make(held);
    const auto descriptors = test::open_descriptors();
    EXPECT_EQ(pick_text({path}), "error: could not read " + path + ": Resource temporarily unavailable (os error 11)")
        << c.what;
    EXPECT_EQ(test::open_descriptors(), descriptors) << c.what;
  }
}

TEST_F(FilesThatMayNotEnd, pick_reads_a_pipe_that_ends_and_a_generated_file_whole) {
  // A writer that sends more than a pipe holds, so the pick waits for data several times, then closes.
  std::string path = fifo("export");
  UniqueFd keeper = open_end(path, O_RDONLY | O_NONBLOCK);  // lets the writer open, and reads nothing
  UniqueFd writer = open_end(path, O_WRONLY);
  std::string content(1 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  std::thread sending([&, writer = std::move(writer)]() mutable {
    EXPECT_TRUE(write_all(writer.get(), content));
    writer.reset();
  });
  // The shell's own wait: this case waits for a writer that the machine may be slow to run.
  EXPECT_EQ(pick_text({path}, kEndlessFileWait), "[" + record("export", path, content) + "]");
  keeper.reset();  // a writer still sending after a failed pick gets EPIPE
  sending.join();

  // Files under /proc report no size and are read to their end all the same.
  EXPECT_EQ(pick_text({"/proc/version"}),
            "[" + record("version", "/proc/version", test::read_file("/proc/version")) + "]");
}

TEST_F(FilesThatMayNotEnd, save_onto_a_pipe_that_takes_nothing_fails_at_once_or_at_its_wait) {
  // More than a pipe holds.
  const std::string content(1 << 20, 'x');
  std::string unread = fifo("unread");
  UniqueFd idle_reader = open_end(unread, O_RDONLY | O_NONBLOCK);
  struct Case {
    std::string path;
    const char* reason;
  };
  const Case cases[] = {
      {fifo("no-reader"), "No such device or address (os error 6)"},
      {unread, "Resource temporarily unavailable (os error 11)"},
  };
  for (const auto& c : cases) {
    const auto descriptors = test::open_descriptors();
    EXPECT_EQ(save_text(c.path, content), "error: could not write " + c.path + ": " + c.reason);
    EXPECT_EQ(test::open_descriptors(), descriptors) << c.path;
  }
}

TEST_F(FilesThatMayNotEnd, save_writes_every_byte_to_a_pipe_that_reads_them_and_to_a_device) {
  std::string path = fifo("consumer");
  // The reader's own end also counts as a writer, so it reads exactly the content and never sees an end early.
  UniqueFd reader = open_end(path, O_RDWR);
  const std::string content(4 << 20, 'q');
  std::string received;
  std::thread reading([&] {
    std::string buffer(65536, '\0');
    while (received.size() < content.size()) {
      // Bounded, so that a save that stopped early fails the test instead of hanging it.
      pollfd readable{reader.get(), POLLIN, 0};
      if (::poll(&readable, 1, 30'000) <= 0) break;
      ssize_t n = ::read(reader.get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      received.append(buffer.data(), static_cast<std::size_t>(n));
    }
  });
  EXPECT_EQ(save_text(path, content, kEndlessFileWait), "written");
  reading.join();
  EXPECT_EQ(received.size(), content.size());
  EXPECT_TRUE(received == content);

  EXPECT_EQ(save_text("/dev/null", content), "written");
}

TEST_F(FileCommands, pick_and_save_pass_the_dialogs_failure_on) {
  auto picked = pick(Json{{"multiple", true}, {"filters", Json::array()}}, err("no file dialog could be shown"));
  EXPECT_EQ(answer_text(*picked), failure("no file dialog could be shown"));
  std::string kept = file("kept.txt", "old");
  auto saved = save("new", err("no file dialog could be shown"));
  EXPECT_EQ(answer_text(*saved), failure("no file dialog could be shown"));
  EXPECT_EQ(test::read_file(kept), "old");
}

TEST(PickedFileName, is_the_last_component_of_the_path) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/home/trader/a.csv", "a.csv"}, {"/a/b/", "b"}, {"/a/b/.", "b"},  {"/a/b/..", ""}, {"/", ""},
      {"//", ""},                      {"a", "a"},     {"/.hidden", ".hidden"}, {"/a/b c", "b c"},
  };
  for (auto [path, name] : cases) EXPECT_EQ(file_name_of(path), name) << path;
}

TEST_F(FileCommands, save_writes_exactly_the_decoded_bytes_over_a_longer_file) {
  std::string target = file("report.csv", std::string(5000, 'o'));
  auto reply = save(std::string("a,b\n\0\xff", 6), Paths{target}, kCsvFilters);
  EXPECT_EQ(answer_text(*reply), "true");
  EXPECT_EQ(test::read_file(target), std::string("a,b\n\0\xff", 6));
  EXPECT_EQ(app_.scripted_file_dialogs().saved(),
            (std::vector<SaveDialogRequest>{{"report.csv", kCsvFilterValues}}));
}

TEST_F(FileCommands, save_creates_a_file_with_the_umasks_permissions_and_an_empty_one_from_empty_text) {
  const mode_t previous = ::umask(027);
  std::string created = (dir_ / "new.txt").string(), empty = file("empty.txt", "something");
  // One after the other: each dialog takes the next answer.
  EXPECT_EQ(answer_text(*save("fresh", Paths{created})), "true");
  EXPECT_EQ(answer_text(*save("", Paths{empty})), "true");
  ::umask(previous);
  struct stat st {};
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(test::read_file(created), "fresh");
  EXPECT_EQ(test::read_file(empty), "");
}

TEST_F(FileCommands, save_answers_false_and_touches_nothing_when_the_user_cancels) {
  std::string kept = file("kept.txt", "old");
  auto reply = save("new", Paths{});
  EXPECT_EQ(answer_text(*reply), "false");
  EXPECT_EQ(test::read_file(kept), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(FileCommands, save_names_the_path_it_could_not_write) {
  std::string nowhere = (dir_ / "no-folder/r\xe9.csv").string();
  auto reply = save("x", Paths{nowhere});
  EXPECT_EQ(answer_text(*reply), failure("could not write " + (dir_ / "no-folder/r\xef\xbf\xbd.csv").string() +
                                         ": No such file or directory (os error 2)"));
  std::filesystem::create_directory(dir_ / "folder");
  auto onto_folder = save("x", Paths{(dir_ / "folder").string()});
  EXPECT_EQ(answer_text(*onto_folder),
            failure("could not write " + (dir_ / "folder").string() + ": Is a directory (os error 21)"));
}

TEST_F(FileCommands, save_reads_its_arguments_and_decodes_its_content_before_any_dialog) {
  struct Case {
    Json args;
    const char* text;
  };
  const Json none = Json::array();
  const Case cases[] = {
      {Json{{"dataBase64", "QQ=="}, {"filters", none}},
       "invalid args `suggestedName` for command `save_file`: command save_file missing required key suggestedName"},
      {Json{{"suggestedName", "a"}},
       "invalid args `dataBase64` for command `save_file`: command save_file missing required key dataBase64"},
      {Json{{"suggestedName", "a"}, {"dataBase64", nullptr}, {"filters", none}},
       "invalid args `dataBase64` for command `save_file`: invalid type: null, expected a string"},
      {Json{{"suggestedName", "a"}, {"dataBase64", "QQ=="}},
       "invalid args `filters` for command `save_file`: command save_file missing required key filters"},
      // The arguments come before the content.
      {Json{{"suggestedName", "a"}, {"dataBase64", "!"}, {"filters", Json::array({5})}},
       "invalid args `filters` for command `save_file`: invalid type: integer `5`, expected struct FileFilter"},
      {Json{{"suggestedName", "a"}, {"dataBase64", "QQ"}, {"filters", none}}, "invalid payload: Invalid padding"},
      {Json{{"suggestedName", "a"}, {"dataBase64", "QUJD\nREVG"}, {"filters", none}},
       "invalid payload: Invalid symbol 10, offset 4."},
      {Json{{"suggestedName", "a"}, {"dataBase64", "QUJDR"}, {"filters", none}},
       "invalid payload: Invalid input length: 5"},
      {Json{{"suggestedName", "a"}, {"dataBase64", "QR=="}, {"filters", none}},
       "invalid payload: Invalid last symbol 0x52 ('R') at offset 1, decoded as 0b00010001."},
  };
  for (const auto& c : cases) {
    auto reply = call(app_, "save_file", c.args);
    EXPECT_EQ(answer_text(*reply), failure(c.text)) << c.args.dump();
  }
  EXPECT_TRUE(app_.scripted_file_dialogs().saved().empty());
}

TEST_F(FileCommands, open_dialogs_hold_no_thread_and_keep_no_other_command_waiting) {
  auto supervisor = sidecar::SidecarSupervisor::create(sidecar::LaunchConfig{}, sidecar::Ready{4242, "t"});
  ASSERT_TRUE(app_.states().manage(supervisor));
  // More dialogs than the blocking pool has threads stay open at once, and neither the task runtime nor the
  // blocking pool gives a thread to any of them.
  const std::size_t open_dialogs = tasks::kBlockingThreadLimit + 36;
  std::vector<std::shared_ptr<test::RecordingReply>> waiting;
  for (std::size_t i = 0; i < open_dialogs; ++i) {
    waiting.push_back(i % 2 ? call(app_, "pick_files", Json{{"multiple", true}, {"filters", Json::array()}})
                            : call(app_, "save_file", Json{{"suggestedName", "x"}, {"dataBase64", ""},
                                                           {"filters", Json::array()}}));
  }
  ASSERT_TRUE(app_.scripted_file_dialogs().wait_for_dialogs(open_dialogs));
  EXPECT_EQ(app_.tasks()->blocking_threads(), 0u);
  auto connection = call(app_, "runtime_connection");
  EXPECT_EQ(answer_text(*connection), R"({"port":4242,"token":"t"})");

  // A dialog opened after them is answered, and its file read on the blocking pool, while they stay open.
  std::string a = file("a.csv", "ES,5010.25\n");
  auto newest = call(app_, "pick_files", Json{{"multiple", false}, {"filters", Json::array()}});
  ASSERT_TRUE(app_.scripted_file_dialogs().wait_for_dialogs(open_dialogs + 1));
  ASSERT_TRUE(app_.scripted_file_dialogs().answer_newest(Paths{a}));
  EXPECT_EQ(answer_text(*newest), "[" + record("a.csv", a, "ES,5010.25\n") + "]");
  EXPECT_EQ(app_.scripted_file_dialogs().open_dialogs(), open_dialogs);
  for (const auto& reply : waiting) EXPECT_FALSE(reply->answer().has_value());

  for (std::size_t i = 0; i < open_dialogs; ++i) app_.scripted_file_dialogs().answer(Paths{});
  for (std::size_t i = 0; i < open_dialogs; ++i) EXPECT_EQ(answer_text(*waiting[i]), i % 2 ? "[]" : "false");
}

}  // namespace
}  // namespace quorval::test
