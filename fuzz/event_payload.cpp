// An event command's arguments from a page, as the shell takes them: the body read, the "payload" member
// written back out, and the event delivered to a page's listener. The script must carry that text whole, and
// the text must read back to the payload the page sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "json_checks.hpp"
#include "lib/ipc/payload.hpp"
#include "platform/app/events.hpp"
#include "platform/util/json.hpp"

using namespace quorval;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto payload = ipc::decode_payload("plugin:event|emit", "application/json", ByteBuffer::copy_of(body));
  if (!payload.ok()) return 0;

  std::string text = ipc::event_payload_text(*payload);
  const Json& args = std::get<Json>(*payload);
  const bool has_payload = args.is_object() && args.contains("payload");
  FUZZ_CHECK(json_text(Json::parse(text)) == (has_payload ? json_text(args["payload"]) : "null"));

  std::vector<std::string> scripts;
  platform::EventHub hub([&](const std::string&, const std::string& script) { scripts.push_back(script); });
  hub.listen("main", "e", 7);
  FUZZ_CHECK(hub.emit("e", text).ok());
  FUZZ_CHECK(hub.emit_to("main", "e", text).ok());
  const std::string expected = std::string(platform::kPageDispatchObject) + "&&" +
                               std::string(platform::kPageDispatchObject) + ".dispatch([7],\"e\"," + text + ")";
  FUZZ_CHECK(scripts.size() == 2 && scripts[0] == expected && scripts[1] == expected);
  return 0;
}
