// POSIX path arithmetic on texts, for the path group of the built-in commands. Nothing here touches the
// file system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/util/result.hpp"

namespace quorval::ipc::paths {

// Collapses repeated slashes and "." segments and folds ".." into the segment before it; an absolute path
// never climbs above "/", a relative one keeps its leading "..". A trailing slash is kept; "" gives ".".
std::string normalize(std::string_view path);
// The non-empty parts joined with "/" and normalised; "." when none is left.
std::string join(const std::vector<std::string>& parts);
// From the last part backwards until one is absolute, the rest put in front of it, then `cwd`; normalised,
// without a trailing slash.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);
// The path without its last segment: "/a/b" gives "/a", "a" gives ".", "/" gives "/".
std::string dirname(std::string_view path);
// The last segment (trailing slashes ignored), less `ext` when it ends with it and is more than it.
std::string basename(std::string_view path, std::string_view ext = {});
// The last segment's extension from its last "." ("a.tar.gz" gives ".gz"); "" when there is none or the
// segment only begins with the dot (".bashrc").
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);

// The folder a base directory name stands for ("home", "temp", "config", "data", "localData", "cache",
// "runtime", "appConfig", "appData", "appLocalData", "appCache", "appLog"), from the XDG variables read by
// `getenv`, the application folders named by `identifier`.
using Getenv = std::function<std::optional<std::string>(const char* name)>;
Result<std::string> base_directory(std::string_view name, std::string_view identifier, const Getenv& getenv);

}  // namespace quorval::ipc::paths
