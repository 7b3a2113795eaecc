// An event command's arguments from a page, as the shell takes them: the body read, its "payload" member handed
// on as the value it was read as, written once by the emission and delivered to a page's listener and a native
// one. The script must carry that text whole, and the text must read back to the payload the page sent.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "platform/app/events.hpp"
#include "platform/util/json.hpp"
#include "platform/util/json_text.hpp"
#include "platform/util/payload_reader.hpp"

using namespace quorval;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto payload = decode_payload("plugin:event|emit", "application/json", ByteBuffer::copy_of(body));
  if (!payload.ok()) return 0;

  const Json args = payload->whole_json();
  const Json value = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);

  std::vector<std::string> scripts;
  std::vector<std::string> native;
  platform::EventHub hub([&](const std::string&, const std::string& script) { scripts.push_back(script); });
  hub.listen("main", "e", 7);
  hub.listen_native("e", [&](const std::string& text) { native.push_back(text); });
  hub.emit("e", value);
  hub.emit_to("main", "e", value);
  FUZZ_CHECK(native.size() == 1);
  const std::string& text = native[0];
  FUZZ_CHECK(json_text(Json::parse(text)) == json_text(value));
  const std::string expected = std::string(platform::kPageDispatchObject) + "&&" +
                               std::string(platform::kPageDispatchObject) + ".dispatch([7],\"e\"," + text + ")";
  FUZZ_CHECK(scripts.size() == 2 && scripts[0] == expected && scripts[1] == expected);
  return 0;
}
