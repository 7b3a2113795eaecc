// What one save_file call makes the shell hold, without the webview: the request body read from a file the way
// the GTK layer reads it (the announced length, in the stream's pieces), the JSON read, the arguments read, the
// Base64 decoded, a file dialog that answers a path in a temporary folder at once, and the file written. The
// body comes from a file in the page cache, which is not counted in this process's resident size, so what the
// program reports is the shell's own share.
//
// Usage: bench_save_memory peak MIB        the peak resident growth of one call with a body of MIB MiB
//        bench_save_memory repeat MIB N    the resident size after each of N calls with a body of MIB MiB
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "../resident.hpp"
#include "lib/ipc/grants.hpp"
#include "lib/ipc/handler.hpp"
#include "platform/app/ipc_body.hpp"
#include "platform/util/unique_fd.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;  // the most one read of the stream gives in this program
constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

using quorval::bench::reset_peak;
using quorval::bench::status_kib;

// The body the page's client sends for a save of about `bytes` bytes of text, written to `path` piece by
// piece so that this process never holds it: {"suggestedName":...,"dataBase64":"...","filters":[...]}.
void write_body(const std::string& path, std::size_t bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  std::fputs(R"({"suggestedName":"report.csv","dataBase64":")", out);
  std::string piece(kMiB, 'A');
  std::uint32_t seed = 12345;
  for (auto& ch : piece) {
    seed = seed * 1103515245u + 12345u;
    ch = kAlphabet[(seed >> 16) % 64];
  }
  for (std::size_t left = bytes / 4 * 4; left > 0;) {
    std::size_t n = std::min(left, piece.size());
    std::fwrite(piece.data(), 1, n, out);
    left -= n;
  }
  std::fputs(R"(","filters":[{"name":"CSV","extensions":["csv","txt"]},["All",["*"]]]})", out);
  std::fclose(out);
}

// The body as the transport hands it to the handler: read only when the handler asks.
class FileBody final : public quorval::platform::IpcBody {
 public:
  explicit FileBody(std::string path) : path_(std::move(path)) {}
  quorval::Result<quorval::ByteBuffer> read() override {
    quorval::UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    ::lseek(fd.get(), 0, SEEK_SET);
    return quorval::platform::read_ipc_body(static_cast<std::uint64_t>(size),
                                            [&](std::uint8_t* into, std::size_t room) {
                                              auto n = ::read(fd.get(), into, std::min(room, kReadChunk));
                                              return quorval::Result<std::size_t>(static_cast<std::size_t>(n));
                                            });
  }

 private:
  std::string path_;
};

bool save_once(quorval::platform::IpcHandler& handler, quorval::test::FakeApp& app, const std::string& body,
               const std::string& target) {
  app.scripted_file_dialogs().answer(std::vector<std::string>{target});
  auto reply = quorval::test::RecordingReply::make();
  handler.handle(app, quorval::test::page_call("save_file", std::make_unique<FileBody>(body), reply));
  auto answer = reply->wait(std::chrono::minutes(5));
  if (!answer || !answer->ok) {
    std::fprintf(stderr, "save_file failed: %s\n", answer ? answer->body.c_str() : "no answer");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s peak MIB | repeat MIB N\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::size_t mib = std::strtoul(argv[2], nullptr, 10);
  const int runs = mode == "repeat" && argc > 3 ? std::atoi(argv[3]) : 1;

  quorval::test::TempDir dir;
  const std::string body = (dir / "body.json").string();
  write_body(body, mib * kMiB);
  auto grants = quorval::ipc::build_grant_table();
  auto handler = quorval::ipc::make_ipc_handler(std::move(grants).value());
  quorval::test::FakeApp app;
  app.add_window("main");

  long start = reset_peak();
  for (int run = 1; run <= runs; ++run) {
    const std::string target = (dir / "saved.csv").string();
    long before = reset_peak();
    if (!save_once(*handler, app, body, target)) return 1;
    long peak = status_kib("VmHWM");
    long after = status_kib("VmRSS");
    if (mode == "peak") {
      std::printf("body %4zu MiB: peak growth %7.1f MiB (%.2f times the body), resident after %+.1f MiB\n", mib,
                  (peak - before) / 1024.0, (peak - before) / 1024.0 / static_cast<double>(mib),
                  (after - before) / 1024.0);
    } else {
      std::printf("call %2d: resident %7.1f MiB (%+.1f MiB since the start)\n", run, after / 1024.0,
                  (after - start) / 1024.0);
    }
  }
  return 0;
}
