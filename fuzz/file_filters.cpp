// A dialog's filter list from a page's call, as pick_files and save_file read it: the body read into its
// payload, then the "filters" member read into filters. A list is read whole into filters with the names and
// extensions it holds, in order, or fails with one of the reader's texts; it never stops the process.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "lib/ipc/file_filters.hpp"
#include "platform/util/json.hpp"
#include "platform/util/payload_reader.hpp"

using namespace quorval;
using namespace quorval::ipc;

namespace {

bool starts_with_a_reader_text(const std::string& text) {
  for (std::string_view start : {"invalid type: ", "missing field `", "invalid length "}) {
    if (text.starts_with(start)) return true;
  }
  return false;
}

// The name and extensions of one element, in whichever of the two forms it came.
FileFilter expected_filter(const Json& element) {
  if (element.is_object()) return {element["name"].get<std::string>(), element["extensions"]};
  return {element[0].get<std::string>(), element[1]};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto payload = decode_payload("pick_files", "application/json", ByteBuffer::copy_of(body));
  if (!payload.ok()) return 0;
  const Json args = payload->whole_json();
  const Json& list = args.is_object() && args.contains("filters") ? args["filters"] : args;

  auto filters = read_file_filters(list);
  if (!filters.ok()) {
    FUZZ_CHECK(starts_with_a_reader_text(filters.error_text()));
    return 0;
  }
  FUZZ_CHECK(list.is_array() && filters->size() == list.size());
  for (std::size_t i = 0; i < list.size(); ++i) FUZZ_CHECK((*filters)[i] == expected_filter(list[i]));
  return 0;
}
