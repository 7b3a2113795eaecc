/*
 * Implements POSIX-style path arithmetic purely on strings. normalize splits a path into its
 * non-empty slash-separated segments and rebuilds it, and join, resolve and base_directory
 * assemble text before passing it through normalize. dirname, basename and extname slice the text
 * directly. base_directory maps a name to a folder through a getenv supplied by the caller, so the
 * lookup can be fed any environment.
 */
#include "lib/ipc/builtin/paths.hpp"

#include "platform/util/fmt.hpp"

namespace quorval::ipc::paths {
namespace {

constexpr std::string_view kUnknownDirectory = "unknown base directory {}";
constexpr std::string_view kDirectoryNotKnown = "the {} directory is not known on this system";

// Empty parts from doubled, leading or trailing slashes are dropped: "/a//b/" gives {"a","b"}. For
// this reason, whether the path was absolute or ended in a slash must be read before splitting.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    auto slash = path.find('/');
    auto part = path.substr(0, slash);
    if (!part.empty()) out.push_back(part);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

// At least one character is kept, so "/" and "///" both give "/", while "a//" gives "a".
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

bool is_absolute(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string normalize(std::string_view path) {
  bool absolute = is_absolute(path);
  bool trailing = !path.empty() && path.back() == '/';
  std::vector<std::string_view> kept;
  for (auto part : segments(path)) {
    if (part == ".") continue;
    // ".." removes the previous kept segment unless that segment is itself "..", so "../.." stacks
    // up in a relative path. When nothing can be removed, an absolute path drops the ".." and a
    // relative path keeps it: "a/../../b" gives "../b", and "/../b" gives "/b".
    if (part == "..") {
      if (!kept.empty() && kept.back() != "..")
        kept.pop_back();
      else if (!absolute)
        kept.push_back(part);
      continue;
    }
    kept.push_back(part);
  }
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out.append(kept[i]);
  }
  // If every segment cancels, as in "a/../", the result is "." with no slash added; the trailing
  // slash is also not doubled onto "/".
  if (out.empty()) return ".";
  if (trailing && out != "/") out += '/';
  return out;
}

std::string join(const std::vector<std::string>& parts) {
  std::string joined;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return normalize(joined);
}

std::string resolve(const std::vector<std::string>& parts, std::string_view cwd) {
  std::string path;
  // The loop walks from the last part backwards and stops once the accumulated path starts with
  // "/": parts {"/a","/b","c"} give "/b/c", and "/a" is never read.
  for (auto it = parts.rbegin(); it != parts.rend() && !is_absolute(path); ++it) {
    if (it->empty()) continue;
    path = path.empty() ? *it : *it + "/" + path;
  }
  // cwd is put in front only when no part was absolute: {"x"} with cwd "/w" gives "/w/x", and no
  // parts at all give "/w".
  if (!is_absolute(path)) path = path.empty() ? std::string(cwd) : std::string(cwd) + "/" + path;
  // normalize keeps a trailing slash, so it is stripped here; "/" alone survives because the strip
  // keeps one character.
  return std::string(strip_trailing_slashes(normalize(path)));
}

std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  bool absolute = is_absolute(path);
  // absolute is read before stripping. "/a/b/" then searches "/a/b" and gives "/a", while "/"
  // stays "/" and ends up answering "/".
  path = strip_trailing_slashes(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  path = path.substr(0, slash);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return absolute ? "/" : ".";
  return std::string(path);
}

std::string basename(std::string_view path, std::string_view ext) {
  path = strip_trailing_slashes(path);
  if (path == "/") return "";
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The extension is removed only when the name is strictly longer than it: basename("x.js",
  // ".js") gives "x", but basename(".js", ".js") stays ".js".
  if (!ext.empty() && name.size() > ext.size() && name.substr(name.size() - ext.size()) == ext)
    name.remove_suffix(ext.size());
  return std::string(name);
}

std::string extname(std::string_view path) {
  std::string name = basename(path);
  auto dot = name.rfind('.');
  // A lone trailing dot still counts: "a." gives ".".
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot);
}

Result<std::string> base_directory(std::string_view name, std::string_view identifier, const Getenv& getenv) {
  // A variable that is set but relative is treated as unset, so "config" with
  // XDG_CONFIG_HOME="cfg" falls back to HOME/.config.
  auto absolute_env = [&](const char* variable) -> std::optional<std::string> {
    auto value = getenv(variable);
    if (value && is_absolute(*value)) return value;
    return std::nullopt;
  };
  auto home = absolute_env("HOME");
  auto under_home = [&](const char* variable, const char* fallback) -> std::optional<std::string> {
    if (auto v = absolute_env(variable)) return v;
    // The fallback needs an absolute HOME; without one, the XDG-based directories come out empty
    // and the call fails with kDirectoryNotKnown.
    if (home) return *home + "/" + fallback;
    return std::nullopt;
  };
  auto app = [&](std::optional<std::string> base) -> std::optional<std::string> {
    if (!base) return std::nullopt;
    return *base + "/" + std::string(identifier);
  };

  std::optional<std::string> dir;
  if (name == "home") {
    dir = home;
  } else if (name == "temp") {
    // "temp" is the only name with a fixed default, so once it is recognised it never fails.
    dir = absolute_env("TMPDIR").value_or("/tmp");
  } else if (name == "config") {
    dir = under_home("XDG_CONFIG_HOME", ".config");
  } else if (name == "data" || name == "localData") {
    dir = under_home("XDG_DATA_HOME", ".local/share");
  } else if (name == "cache") {
    dir = under_home("XDG_CACHE_HOME", ".cache");
  } else if (name == "runtime") {
    dir = absolute_env("XDG_RUNTIME_DIR");
  } else if (name == "appConfig") {
    dir = app(under_home("XDG_CONFIG_HOME", ".config"));
  } else if (name == "appData" || name == "appLocalData") {
    dir = app(under_home("XDG_DATA_HOME", ".local/share"));
  } else if (name == "appCache") {
    dir = app(under_home("XDG_CACHE_HOME", ".cache"));
  } else if (name == "appLog") {
    // Logs live under the application data folder: identifier "app" with HOME "/home/u" and no
    // XDG_DATA_HOME gives "/home/u/.local/share/app/logs".
    dir = app(under_home("XDG_DATA_HOME", ".local/share"));
    if (dir) *dir += "/logs";
  } else {
    return err(format(kUnknownDirectory, name));
  }
  if (!dir) return err(format(kDirectoryNotKnown, name));
  // Normalising removes the doubled slash produced when a variable ends in "/": HOME "/home/u/"
  // gives "/home/u/.config" for "config".
  return normalize(*dir);
}

}  // namespace quorval::ipc::paths
