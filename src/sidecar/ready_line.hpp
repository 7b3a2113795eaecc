// The ready line the runtime prints on its standard output, and the assembly of its output into lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorval::sidecar {

// {"event":"ready","port":N,"token":"..."}: the runtime listens on 127.0.0.1:port and wants the token.
struct ReadyLine {
  std::uint16_t port = 0;
  std::string token;
  friend bool operator==(const ReadyLine&, const ReadyLine&) = default;
};

// Reads one line (without its line ending) as a ready line: white space trimmed at both ends, then exactly
// one JSON object with the members `event` (the string "ready"), `port` (an integer from 1 to 65535) and
// `token` (a non-empty string), other members skipped; or an array of exactly those three values in that
// order. Anything else, a member given twice among the three, or text after the value gives nothing.
std::optional<ReadyLine> parse_ready_line(std::string_view line);

// The longest line the reader keeps, line feed included. A ready line is about a hundred bytes; a longer
// line is skipped up to its line feed, without being looked at, and reading goes on after it.
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;

// Cuts a byte stream into lines. Feed it blocks as they are read; take lines while it has them.
class LineAssembler {
 public:
  explicit LineAssembler(std::size_t max_line_bytes = kMaxLineBytes) : max_(max_line_bytes) {}

  // One complete line, its line feed removed and one carriage return before it removed. `too_long` marks a
  // line longer than the limit, of which nothing was kept.
  struct Line {
    std::string bytes;
    bool too_long = false;
  };

  // Adds bytes read from the stream.
  void feed(std::string_view block);
  // The next complete line, if one has been fed.
  std::optional<Line> next();
  // At end of output: the pending bytes without a line feed, as the last line (once).
  std::optional<Line> finish();

 private:
  std::size_t max_;
  // Bytes fed; those before `start_` are already returned. They are dropped once per feed, not once per
  // line, so cutting any output into lines costs time linear in its size.
  std::string pending_;
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // position in pending_ up to which there is no line feed after `start_`
  bool skipping_ = false;    // inside a line that is already over the limit
};

}  // namespace quorval::sidecar
