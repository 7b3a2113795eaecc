// Reading one argument of an IPC call by key, with the texts the page gets when it cannot be read.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/ipc/call.hpp"
#include "platform/components/file_dialog/file_dialogs.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json_words.hpp"

namespace quorval::ipc {

inline constexpr std::string_view kInvalidArgs = "invalid args `{}` for command `{}`: {}";
inline constexpr std::string_view kMissingKey = "command {} missing required key {}";
inline constexpr std::string_view kBytesPayload =
    "command {} expected a value for key {} but the IPC call used a bytes payload";

// What the reason of a wrong type says was expected.
inline constexpr std::string_view kExpectedString = "a string";
inline constexpr std::string_view kExpectedBoolean = "a boolean";
inline constexpr std::string_view kExpectedNumber = "a number";
inline constexpr std::string_view kExpectedUnsigned = "an unsigned integer";
inline constexpr std::string_view kExpectedSequenceOfStrings = "a sequence of strings";
inline constexpr std::string_view kExpectedMapOfStrings = "a map of strings";

// "invalid args `{key}` for command `{command}`: {reason}"
Error invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// "invalid type: {the value in the reader's words}, expected {expected}"
std::string invalid_type(const Json& found, std::string_view expected);

// The member under `key`: null pointer when absent (also when the payload is not an object), or the bytes
// payload error.
Result<const Json*> find_member(const IpcPayload& payload, std::string_view command, std::string_view key);

// Reads a required argument: absent is the missing-key error; null or a value that `convert` refuses is the
// wrong-type error naming `expected`.
template <class T>
Result<T> read_required(const IpcPayload& payload, std::string_view command, std::string_view key,
                        std::string_view expected, const std::function<std::optional<T>(const Json&)>& convert) {
  const Json* member = QV_TRY(find_member(payload, command, key));
  if (!member) return invalid_args(key, command, format(kMissingKey, command, key));
  std::optional<T> value = convert(*member);
  if (!value) return invalid_args(key, command, invalid_type(*member, expected));
  return std::move(*value);
}

// Reads an optional argument: absent or null is no value.
template <class T>
Result<std::optional<T>> read_optional(const IpcPayload& payload, std::string_view command, std::string_view key,
                                       std::string_view expected,
                                       const std::function<std::optional<T>(const Json&)>& convert) {
  const Json* member = QV_TRY(find_member(payload, command, key));
  if (!member || member->is_null()) return std::optional<T>();
  std::optional<T> value = convert(*member);
  if (!value) return invalid_args(key, command, invalid_type(*member, expected));
  return value;
}

// The argument kinds of the shell's commands and of the built-in commands.
Result<std::string> read_text(const IpcPayload& payload, std::string_view command, std::string_view key);
// The same text without a copy, for a caller that only looks at it: valid while the payload is.
Result<std::string_view> read_text_view(const IpcPayload& payload, std::string_view command, std::string_view key);
Result<std::optional<std::string>> read_optional_text(const IpcPayload& payload, std::string_view command,
                                                      std::string_view key);
Result<bool> read_boolean(const IpcPayload& payload, std::string_view command, std::string_view key);
Result<double> read_number(const IpcPayload& payload, std::string_view command, std::string_view key);
Result<std::optional<double>> read_optional_number(const IpcPayload& payload, std::string_view command,
                                                   std::string_view key);
Result<std::uint64_t> read_unsigned(const IpcPayload& payload, std::string_view command, std::string_view key);
Result<std::vector<std::string>> read_texts(const IpcPayload& payload, std::string_view command,
                                            std::string_view key);
// A required list of file-dialog filters, with the reasons of `read_file_filters` (null is a wrong type).
Result<std::vector<platform::FileFilter>> read_filters(const IpcPayload& payload, std::string_view command,
                                                       std::string_view key);

}  // namespace quorval::ipc
