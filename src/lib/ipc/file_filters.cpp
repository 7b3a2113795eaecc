/*
 * Reads the filter list of a file dialog from a JSON argument and stops at the first element that
 * does not fit. read_file_filters walks the array and sends each element, by its JSON kind, to the
 * object reader or the array reader. Both of those build their filter from read_name and
 * read_extensions.
 */
#include "lib/ipc/file_filters.hpp"

#include "lib/ipc/args.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"

namespace quorval::ipc {
namespace {

Result<std::string> read_name(const Json& value) {
  if (!value.is_string()) return err(invalid_type(value, kExpectedString));
  return value.get<std::string>();
}

// An empty array is accepted and gives a filter with no extensions; the first item that is not a
// string fails the whole list.
Result<std::vector<std::string>> read_extensions(const Json& value) {
  if (!value.is_array()) return err(invalid_type(value, kExpectedSequence));
  std::vector<std::string> extensions;
  extensions.reserve(value.size());
  for (const Json& item : value) {
    if (!item.is_string()) return err(invalid_type(item, kExpectedString));
    extensions.push_back(item.get<std::string>());
  }
  return extensions;
}

Result<FileFilter> read_object_form(const Json& object) {
  // In code-point order, "extensions" comes before "name"; every other key is ignored.
  std::optional<std::vector<std::string>> extensions;
  std::optional<std::string> name;
  // Both keys are read before either is checked, so {"extensions": 3} reports the type error
  // rather than the missing "name"; {} reports "name" first.
  if (auto it = object.find("extensions"); it != object.end()) extensions = QV_TRY(read_extensions(*it));
  if (auto it = object.find("name"); it != object.end()) name = QV_TRY(read_name(*it));
  if (!name) return err(format(kMissingField, "name"));
  if (!extensions) return err(format(kMissingField, "extensions"));
  return FileFilter{std::move(*name), std::move(*extensions)};
}

// Each check comes right after the element it guards, so [5] gives the type error of the name,
// ["Images"] gives "invalid length 1, expected struct FileFilter with 2 elements" and ["a", ["x"],
// 1] gives "invalid length 3, expected fewer elements in array".
Result<FileFilter> read_array_form(const Json& array) {
  const std::size_t length = array.size();
  auto too_short = [](std::size_t found) {
    return err(format(kInvalidLength, std::to_string(found), kExpectedFilterPair));
  };
  if (length < 1) return too_short(0);
  std::string name = QV_TRY(read_name(array[0]));
  if (length < 2) return too_short(1);
  std::vector<std::string> extensions = QV_TRY(read_extensions(array[1]));
  if (length > 2) return err(format(kInvalidLength, std::to_string(length), kExpectedFewerElements));
  return FileFilter{std::move(name), std::move(extensions)};
}

}  // namespace

Result<std::vector<FileFilter>> read_file_filters(const Json& value) {
  if (!value.is_array()) return err(invalid_type(value, kExpectedSequence));
  std::vector<FileFilter> filters;
  filters.reserve(value.size());
  for (const Json& element : value) {
    // A string, number, bool or null element fails with "struct FileFilter" as the expected kind.
    if (element.is_object()) {
      filters.push_back(QV_TRY(read_object_form(element)));
    } else if (element.is_array()) {
      filters.push_back(QV_TRY(read_array_form(element)));
    } else {
      return err(invalid_type(element, kExpectedFileFilter));
    }
  }
  return filters;
}

}  // namespace quorval::ipc
