// Calls whose handling needs more memory than the system gives, under the allocator that refuses large requests
// (tests/support/failing_alloc.c, preloaded by ctest): each is answered with a text, and the shell goes on.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ipc_test_support.hpp"
#include "platform/util/json.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace std::chrono_literals;
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// While it lives, allocations above `bytes` fail; afterwards every size is allowed again.
class AllocationLimit {
 public:
  explicit AllocationLimit(std::size_t bytes) {
    set_ = reinterpret_cast<void (*)(std::size_t)>(dlsym(RTLD_DEFAULT, "quorval_fail_allocations_above"));
    if (set_) set_(bytes);
  }
  ~AllocationLimit() {
    if (set_) set_(SIZE_MAX);
  }
  bool active() const { return set_ != nullptr; }

 private:
  void (*set_)(std::size_t) = nullptr;
};

// A body built by the test before the limit is set, handed over whole as the transport would hand it.
class PreparedBody final : public platform::IpcBody {
 public:
  explicit PreparedBody(ByteBuffer bytes) : bytes_(std::move(bytes)) {}
  Result<ByteBuffer> read() override { return std::move(bytes_); }

 private:
  ByteBuffer bytes_;
};

// `head`, then `length` copies of `fill`, then `tail`, written straight into the body's buffer.
ByteBuffer large_body(std::string_view head, char fill, std::size_t length, std::string_view tail) {
  ByteBuffer body(head.size() + length + tail.size());
  std::memcpy(body.room(), head.data(), head.size());
  std::memset(body.room() + head.size(), fill, length);
  std::memcpy(body.room() + head.size() + length, tail.data(), tail.size());
  body.wrote(body.capacity());
  return body;
}

std::shared_ptr<RecordingReply> call_with_body(FakeApp& app, const std::string& command, ByteBuffer body,
                                               std::size_t limit) {
  auto reply = RecordingReply::make();
  platform::IpcRequest request{.command = command, .method = "POST", .origin = std::string(platform::kAppOrigin),
                               .content_type = "application/json",
                               .body = std::make_unique<PreparedBody>(std::move(body)), .window_label = "main",
                               .webview_label = "main", .reply = reply};
  AllocationLimit limited(limit);
  EXPECT_TRUE(limited.active()) << "the failing allocator is not preloaded";
  shell_handler().handle(app, std::move(request));
  reply->wait(20s);
  return reply;
}

TEST(OutOfMemory, a_command_that_cannot_get_its_memory_is_answered_with_a_text_and_the_shell_goes_on) {
  FakeApp app;
  app.add_window("main");
  TempDir dir;
  const std::string picked = (dir / "picked.bin").string();
  dir.write("picked.bin", std::string(24 * kMiB, 'p'));
  app.scripted_file_dialogs().answer(std::vector<std::string>{picked});

  struct Case {
    const char* what;
    const char* command;
    std::string head;
    std::string tail;
    std::size_t length;
    std::size_t limit;
  };
  const Case cases[] = {
      // The content's decoded bytes are more than the system gives.
      {"a save", "save_file", R"({"suggestedName":"a.bin","dataBase64":")", R"(","filters":[]})", 256 * kMiB,
       64 * kMiB},
      // The JSON library reads a body whose arguments hold a number; its text buffer cannot grow.
      {"a save read by the JSON library", "save_file",
       R"({"suggestedName":"a.bin","dataBase64":")", R"(","filters":[],"n":1})", 256 * kMiB, 64 * kMiB},
      // The title's copy for the notification.
      {"a notification", "notify", R"({"title":")", R"("})", 256 * kMiB, 64 * kMiB},
      // The picked file's reply, made on the blocking pool, is more than the system gives.
      {"a pick", "pick_files", R"({"multiple":false,"filters":[],"x":")", R"("})", 0, 16 * kMiB},
  };
  for (const auto& c : cases) {
    auto reply = call_with_body(app, c.command, large_body(c.head, 'A', c.length, c.tail), c.limit);
    EXPECT_EQ(error_of(*reply), std::string("not enough memory to handle command ") + c.command) << c.what;
  }
  EXPECT_TRUE(app.recording_notifier().shown().empty());

  // Ordinary calls are answered as before.
  EXPECT_EQ(value_of(*call(app, "notify", {{"title", "still here"}})), Json(true));
  app.scripted_file_dialogs().answer(std::vector<std::string>{(dir / "saved.txt").string()});
  auto saved = call(app, "save_file", {{"suggestedName", "saved.txt"}, {"dataBase64", "b2s="}, {"filters", Json::array()}});
  ASSERT_TRUE(saved->wait(20s));
  EXPECT_EQ(value_of(*saved), Json(true));
}

}  // namespace
}  // namespace quorval::test
