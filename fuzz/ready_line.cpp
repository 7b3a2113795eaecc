// The runtime's standard output: cut into lines block by block, and a line read as the ready line. A line
// that is taken must be JSON the library reads to the same three values.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "platform/util/json.hpp"
#include "platform/util/utf8.hpp"
#include "sidecar/ready_line.hpp"

using namespace quorval;
using namespace quorval::sidecar;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto ready = parse_ready_line(input)) {
    Json doc = Json::parse(trim_white_space(input));  // throws, and so fails, should the library refuse it
    if (doc.is_object()) {
      FUZZ_CHECK(doc.at("event") == "ready" && doc.at("port") == ready->port && doc.at("token") == ready->token);
    } else {
      FUZZ_CHECK(doc.size() == 3 && doc[0] == "ready" && doc[1] == ready->port && doc[2] == ready->token);
    }
    FUZZ_CHECK(ready->port != 0 && !ready->token.empty());
  }

  // The same bytes as output arriving in blocks whose sizes the first byte picks, with a small line limit.
  constexpr std::size_t kLimit = 64;
  LineAssembler lines(kLimit);
  std::size_t step = size ? data[0] % 13 + 1 : 1;
  std::size_t line_feeds = 0, taken = 0;
  for (std::size_t at = 0; at < size; at += step) {
    std::string_view block = input.substr(at, step);
    for (char ch : block) line_feeds += ch == '\n';
    lines.feed(block);
    while (auto line = lines.next()) {
      ++taken;
      FUZZ_CHECK(line->bytes.find('\n') == std::string::npos);
      FUZZ_CHECK(line->too_long ? line->bytes.empty() : line->bytes.size() < kLimit);
      (void)parse_ready_line(line->bytes);
    }
  }
  FUZZ_CHECK(taken == line_feeds);
  if (auto last = lines.finish()) FUZZ_CHECK(last->bytes.find('\n') == std::string::npos);
  FUZZ_CHECK(!lines.finish());
  return 0;
}
