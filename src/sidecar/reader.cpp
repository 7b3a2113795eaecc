// The stdout reader of one start: finds the ready lines in what the runtime prints.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <array>

#include "platform/util/utf8.hpp"
#include "sidecar/ready_line.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::sidecar {
namespace {

constexpr std::size_t kReadBlockBytes = 8192;

enum class LineOutcome { KeepReading, End };

// One complete line of output. Ends the reader on a line that is not UTF-8 or that was read after a newer
// start began (without looking at it); publishes each valid ready line while the start is still current.
LineOutcome handle_line(const SidecarSupervisor& sidecar, std::uint64_t generation, const LineAssembler::Line& line) {
  if (!line.too_long && !is_valid_utf8(line.bytes)) return LineOutcome::End;
  if (sidecar.record().generation.load() != generation) return LineOutcome::End;
  if (line.too_long) return LineOutcome::KeepReading;
  // A ready line is one JSON object or array: a line with neither bracket (an empty line, a log line) is
  // passed over without the parser, whose failures cost far more than the search.
  if (line.bytes.find_first_of("{[") == std::string::npos) return LineOutcome::KeepReading;
  if (auto ready = parse_ready_line(line.bytes))
    publish_status(sidecar, Ready{ready->port, std::move(ready->token)}, generation);
  return LineOutcome::KeepReading;
}

enum class Wait { Readable, StartOver, Failed };

// Blocks until the pipe has something to read (bytes, end of output or an error) or the start is over.
Wait wait_for_output(int pipe, const EndSignal& start_over) {
  std::array<pollfd, 2> fds = {pollfd{pipe, POLLIN, 0}, pollfd{start_over.fd(), POLLIN, 0}};
  while (true) {
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return Wait::Failed;
    }
    // An ended start wins over pending output: nothing it still printed may count.
    if (fds[1].revents != 0) return Wait::StartOver;
    if (fds[0].revents & POLLNVAL) return Wait::Failed;
    if (fds[0].revents != 0) return Wait::Readable;
  }
}

}  // namespace

void read_runtime_stdout(SidecarSupervisor sidecar, std::uint64_t generation, UniqueFd stdout_read,
                         std::shared_ptr<EndSignal> start_over) {
  std::array<char, kReadBlockBytes> buffer;
  LineAssembler lines;
  while (true) {
    if (wait_for_output(stdout_read.get(), *start_over) != Wait::Readable) return;
    ssize_t n = read(stdout_read.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) {
      if (auto last = lines.finish()) (void)handle_line(sidecar, generation, *last);
      return;
    }
    lines.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    while (auto line = lines.next()) {
      if (handle_line(sidecar, generation, *line) == LineOutcome::End) return;
    }
  }
}

}  // namespace quorval::sidecar
