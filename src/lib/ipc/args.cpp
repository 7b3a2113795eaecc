/*
 * Reads typed arguments of an IPC call from its payload and turns every failure into the "invalid
 * args" text naming the key and the command. find_member resolves a key in order: a bytes payload
 * fails, then a member the payload keeps aside, then a member of the JSON object. Each read_*
 * function pairs the read_required or read_optional template with a small converter, and the text
 * readers first try the payload's kept text. A required argument that is absent gives the
 * missing-key error; an optional one treats absent and null as no value.
 */
#include "lib/ipc/args.hpp"

#include "lib/ipc/file_filters.hpp"
#include "platform/util/json_words.hpp"

namespace quorval::ipc {

Error invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return err(format(kInvalidArgs, key, command, reason));
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return format(kInvalidType, describe_json_value(found), expected);
}

Result<const Json*> find_member(const IpcPayload& payload, std::string_view command, std::string_view key) {
  // A bytes payload has no keys, so every read fails with the bytes-payload reason rather than a
  // missing key.
  if (std::holds_alternative<Bytes>(payload)) return invalid_args(key, command, format(kBytesPayload, command, key));
  // A kept member is returned even when the JSON also has that key.
  if (const Json* kept = payload.kept_member(key)) return kept;
  const Json& json = std::get<Json>(payload);
  // Any JSON other than an object counts as having no members, so a required read reports a
  // missing key.
  if (!json.is_object()) return nullptr;
  auto it = json.find(key);
  return it == json.end() ? nullptr : &*it;
}

namespace {

std::optional<std::string_view> as_text_view(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  // A view into the JSON's own string, valid only while the payload lives.
  return std::string_view(j.get_ref<const std::string&>());
}

std::optional<std::string> as_text(const Json& j) {
  auto view = as_text_view(j);
  if (!view) return std::nullopt;
  return std::string(*view);
}

std::optional<double> as_number(const Json& j) {
  if (!j.is_number()) return std::nullopt;
  // Integers convert as well, so 3 is read as 3.0.
  return j.get<double>();
}

}  // namespace

// The texts are read straight from where the payload keeps a long one, without making it a JSON value first.
Result<std::string> read_text(const IpcPayload& payload, std::string_view command, std::string_view key) {
  // When the key is not kept as text, it falls through to the ordinary member lookup.
  if (auto kept = payload.kept_text(key)) return std::string(*kept);
  return read_required<std::string>(payload, command, key, kExpectedString, as_text);
}

Result<std::string_view> read_text_view(const IpcPayload& payload, std::string_view command, std::string_view key) {
  if (auto kept = payload.kept_text(key)) return *kept;
  return read_required<std::string_view>(payload, command, key, kExpectedString, as_text_view);
}

Result<std::optional<std::string>> read_optional_text(const IpcPayload& payload, std::string_view command,
                                                      std::string_view key) {
  // Kept text always gives a value; null can come only from the JSON path.
  if (auto kept = payload.kept_text(key)) return std::optional<std::string>(std::string(*kept));
  return read_optional<std::string>(payload, command, key, kExpectedString, as_text);
}

Result<bool> read_boolean(const IpcPayload& payload, std::string_view command, std::string_view key) {
  return read_required<bool>(payload, command, key, kExpectedBoolean, [](const Json& j) -> std::optional<bool> {
    if (!j.is_boolean()) return std::nullopt;
    return j.get<bool>();
  });
}

Result<double> read_number(const IpcPayload& payload, std::string_view command, std::string_view key) {
  return read_required<double>(payload, command, key, kExpectedNumber, as_number);
}

Result<std::optional<double>> read_optional_number(const IpcPayload& payload, std::string_view command,
                                                   std::string_view key) {
  return read_optional<double>(payload, command, key, kExpectedNumber, as_number);
}

Result<std::uint64_t> read_unsigned(const IpcPayload& payload, std::string_view command, std::string_view key) {
  return read_required<std::uint64_t>(payload, command, key, kExpectedUnsigned,
                                      [](const Json& j) -> std::optional<std::uint64_t> {
                                        // Unsigned values and non-negative signed integers pass;
                                        // -1 and anything the Json type does not class as an
                                        // integer are refused as a wrong type.
                                        if (j.is_number_unsigned()) return j.get<std::uint64_t>();
                                        if (j.is_number_integer() && j.get<std::int64_t>() >= 0)
                                          return static_cast<std::uint64_t>(j.get<std::int64_t>());
                                        return std::nullopt;
                                      });
}

Result<std::vector<std::string>> read_texts(const IpcPayload& payload, std::string_view command,
                                            std::string_view key) {
  return read_required<std::vector<std::string>>(
      payload, command, key, kExpectedSequenceOfStrings,
      [](const Json& j) -> std::optional<std::vector<std::string>> {
        if (!j.is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& item : j) {
          // A single non-string item refuses the whole list, and the error describes the whole
          // value: ["a", 1] gives the wrong-type reason.
          if (!item.is_string()) return std::nullopt;
          out.push_back(item.get<std::string>());
        }
        return out;
      });
}

Result<std::vector<platform::FileFilter>> read_filters(const IpcPayload& payload, std::string_view command,
                                                       std::string_view key) {
  const Json* member = QV_TRY(find_member(payload, command, key));
  // Only absence is the missing-key error; null and other wrong values go to read_file_filters,
  // whose reason is wrapped in invalid_args.
  if (!member) return invalid_args(key, command, format(kMissingKey, command, key));
  auto filters = read_file_filters(*member);
  if (!filters) return invalid_args(key, command, filters.error_text());
  return std::move(filters).value();
}

}  // namespace quorval::ipc
