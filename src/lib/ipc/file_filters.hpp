// Reading the filter list of a file dialog from an IPC argument: a JSON array whose elements are objects
// {"name": "...", "extensions": ["..."]} or two-element arrays ["name", ["ext", ...]].
#pragma once

#include <string_view>
#include <vector>

#include "platform/components/file_dialog/file_dialogs.hpp"
#include "platform/util/json_fwd.hpp"
#include "platform/util/result.hpp"

namespace quorval::ipc {

using platform::FileFilter;

inline constexpr std::string_view kMissingField = "missing field `{}`";
inline constexpr std::string_view kInvalidLength = "invalid length {}, expected {}";
// What the texts say was expected.
inline constexpr std::string_view kExpectedSequence = "a sequence";
inline constexpr std::string_view kExpectedFileFilter = "struct FileFilter";
inline constexpr std::string_view kExpectedFilterPair = "struct FileFilter with 2 elements";
inline constexpr std::string_view kExpectedFewerElements = "fewer elements in array";

// The filters in the given order, or the reader's text for the first fault (which the caller wraps in the
// argument error of its command). An object's keys are examined in code-point order ("extensions" before
// "name") and unknown keys are ignored; an array is read element by element, so one that is too short fails at
// its first missing element and one that is too long after its first two were read.
Result<std::vector<FileFilter>> read_file_filters(const Json& value);

}  // namespace quorval::ipc
