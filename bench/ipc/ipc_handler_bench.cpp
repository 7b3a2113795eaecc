// Where the shell's own time and memory go in one large IPC call, without the webview: the request body of an
// 85 MB argument (a 64 MiB file as Base64) taken the way the GTK layer reads it, then the application's IPC
// handler answering "plugin:path|basename" (the text back) and "plugin:path|is_absolute" (a boolean back),
// step by step and whole. measure_ipc.py gives the same call's figures in the webview; this program tells how
// much of them is the shell's own code. Run by hand, also under valgrind --tool=massif for the heap's peak.
//
// Usage: bench_ipc_handler [CHARACTERS] [RUNS] [--whole]   (--whole: the whole handler only, for massif)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

#include "lib/ipc/args.hpp"
#include "lib/ipc/builtin/paths.hpp"
#include "../resident.hpp"
#include "lib/ipc/grants.hpp"
#include "lib/ipc/handler.hpp"
#include "platform/app/ipc_body.hpp"
#include "platform/util/json.hpp"
#include "platform/util/json_text.hpp"
#include "support/fake_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kDefaultChars = 4 * ((64u * 1024 * 1024 + 2) / 3);
constexpr std::size_t kReadChunk = 64 * 1024;  // the most one read of the stream gives in this program
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=";

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using quorval::bench::reset_peak;
using quorval::bench::status_kib;

// The body as the page's client sends it: {"path":"<text>"}.
std::string request_body(std::size_t chars) {
  std::string body = "{\"path\":\"";
  body.reserve(chars + 16);
  std::uint32_t seed = 12345;
  for (std::size_t i = 0; i < chars; ++i) {
    seed = seed * 1103515245u + 12345u;
    body += kAlphabet[(seed >> 16) % 64];
  }
  return body + "\"}";
}

// The GTK layer's body reader: the announced length read straight into a buffer of that size, in the pieces
// the stream gives.
quorval::ByteBuffer read_like_the_shell(const std::string& arrived) {
  const char* at = arrived.data();
  std::size_t left = arrived.size();
  auto body = quorval::platform::read_ipc_body(arrived.size(), [&](std::uint8_t* into, std::size_t size) {
    std::size_t n = std::min({size, left, kReadChunk});
    std::memcpy(into, at, n);
    at += n;
    left -= n;
    return quorval::Result<std::size_t>(n);
  });
  return std::move(body).value();
}

// The body as the transport hands it to the handler: read only when the handler asks.
class ArrivedBody final : public quorval::platform::IpcBody {
 public:
  explicit ArrivedBody(const std::string& arrived) : arrived_(arrived) {}
  quorval::Result<quorval::ByteBuffer> read() override { return read_like_the_shell(arrived_); }

 private:
  const std::string& arrived_;
};

void steps(const std::string& arrived) {
  auto t = Clock::now();
  auto body = read_like_the_shell(arrived);
  std::printf("  read the body                    %8.1f ms\n", ms_since(t));
  t = Clock::now();
  auto payload = quorval::decode_payload("plugin:path|basename", "application/json", std::move(body));
  std::printf("  parse it as JSON                 %8.1f ms\n", ms_since(t));
  t = Clock::now();
  auto path = quorval::ipc::read_text_view(payload.value(), "plugin:path|basename", "path");
  std::printf("  read the `path` argument         %8.1f ms\n", ms_since(t));
  t = Clock::now();
  quorval::Json value(quorval::ipc::paths::basename(path.value()));
  std::printf("  basename into a JSON value       %8.1f ms\n", ms_since(t));
  t = Clock::now();
  std::string answer = quorval::json_text(value);
  std::printf("  write the answer as JSON text    %8.1f ms\n", ms_since(t));
}

// One call from the main window's page, as the GTK layer hands it over.
std::shared_ptr<quorval::test::RecordingReply> call(quorval::platform::IpcHandler& handler,
                                                       quorval::test::FakeApp& app, const std::string& arrived,
                                                       const char* command) {
  auto reply = quorval::test::RecordingReply::make();
  handler.handle(app, quorval::test::page_call(command, std::make_unique<ArrivedBody>(arrived), reply));
  return reply;
}

// The handler's own share of a trivial call, which the webview's round trip adds to.
void trivial(quorval::platform::IpcHandler& handler, quorval::test::FakeApp& app) {
  constexpr int kCalls = 100000;
  const std::pair<const char*, std::string> calls[] = {
      {"plugin:path|basename", R"({"path":"/home/trader/reports/2024-q3.csv"})"}, {"plugin:app|version", "{}"}};
  for (const auto& [command, arrived] : calls) {
    auto t = Clock::now();
    for (int i = 0; i < kCalls; ++i) call(handler, app, arrived, command);
    std::printf("  %-24s %8.2f us per call (%d calls)\n", command, ms_since(t) * 1000 / kCalls, kCalls);
  }
}

void whole(quorval::platform::IpcHandler& handler, quorval::test::FakeApp& app, const std::string& arrived,
           const char* command, std::size_t chars) {
  long before = reset_peak();
  auto t = Clock::now();
  auto reply = call(handler, app, arrived, command);
  double elapsed = ms_since(t);
  long peak = status_kib("VmHWM");
  auto answer = reply->answer();
  std::size_t answered = answer ? answer->body.size() : 0;
  std::printf("  %-24s %8.1f ms, answer %zu bytes, peak RSS growth %.0f MiB (%.2f x the text)\n", command, elapsed,
              answered, (peak - before) / 1024.0, (peak - before) * 1024.0 / static_cast<double>(chars));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t chars = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : kDefaultChars;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  bool whole_only = argc > 3 && std::string_view(argv[3]) == "--whole";
  auto grants = quorval::ipc::build_grant_table();
  if (!grants) {
    std::fprintf(stderr, "grant table: %s\n", grants.error_text().c_str());
    return 1;
  }
  auto handler = quorval::ipc::make_ipc_handler(std::move(grants).value());
  quorval::test::FakeApp app;
  app.add_window("main");
  std::printf("trivial calls through the whole handler:\n");
  trivial(*handler, app);
  // Stands for the webview's own copy of the body, which the shell reads from.
  const std::string arrived = request_body(chars);
  std::printf("%zu characters (%.1f MiB) as the `path` argument\n", chars, static_cast<double>(chars) / (1 << 20));
  for (int run = 1; run <= runs; ++run) {
    if (!whole_only) {
      std::printf("run %d, step by step:\n", run);
      steps(arrived);
    }
    std::printf("run %d, the whole handler (the body read included):\n", run);
    whole(*handler, app, arrived, "plugin:path|basename", chars);
    whole(*handler, app, arrived, "plugin:path|is_absolute", chars);
  }
  return 0;
}
