// A page's call body read into its payload, as the shell reads it: the same value as the JSON library reads,
// or the same fault at the same byte, nesting bounded; then every kind of argument read from it, and the
// answer written back.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "json_checks.hpp"
#include "lib/ipc/args.hpp"
#include "platform/util/payload_reader.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"
#include "platform/util/json_reader.hpp"

using namespace quorval;
using namespace quorval::ipc;

namespace {

constexpr std::string_view kCommand = "plugin:path|basename";

void read_every_kind(const IpcPayload& payload) {
  for (std::string_view key : {"path", "title", "body", "filters", "multiple", "handler", "x"}) {
    (void)read_text(payload, kCommand, key);
    (void)read_text_view(payload, kCommand, key);
    (void)read_optional_text(payload, kCommand, key);
    (void)read_boolean(payload, kCommand, key);
    (void)read_number(payload, kCommand, key);
    (void)read_optional_number(payload, kCommand, key);
    (void)read_unsigned(payload, kCommand, key);
    (void)read_texts(payload, kCommand, key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);

  auto bytes = decode_payload(kCommand, "application/octet-stream", ByteBuffer::copy_of(body));
  FUZZ_CHECK(bytes.ok() && std::get<Bytes>(*bytes) == Bytes(data, data + size));

  auto payload = decode_payload(kCommand, "application/json", ByteBuffer::copy_of(body));
  Json library;
  std::optional<std::size_t> library_fault;  // the byte of a syntax fault; 0 for a number out of range
  if (body.empty()) {
    library = Json::object();
  } else {
    try {
      library = Json::parse(body);
    } catch (const Json::parse_error& e) {
      library_fault = e.byte;
    } catch (const Json::out_of_range&) {
      library_fault = 0;
    }
  }

  if (payload.ok()) {
    const Json value = payload->whole_json();
    FUZZ_CHECK(!library_fault && value == library);
    FUZZ_CHECK(fuzz::nesting(value) <= kMaxJsonDepth);
    FUZZ_CHECK(fuzz::writes_as_the_library_does(value));
    read_every_kind(*payload);
  } else if (payload.error_text().find("nested more than") != std::string::npos) {
    // Too deep: either the library refuses the text further on, or it reads a value that deep.
    FUZZ_CHECK(library_fault || fuzz::nesting(library) > kMaxJsonDepth);
  } else {
    FUZZ_CHECK(library_fault);
    if (*library_fault != 0)
      FUZZ_CHECK(payload.error_text() == format(kInvalidJsonPayload, kCommand, std::to_string(*library_fault)));
  }
  return 0;
}
