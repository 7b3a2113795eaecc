// What the end-to-end update tests serve as a new release.
#pragma once

#include <filesystem>
#include <string>

namespace quorval::test {

// An executable script of exactly `size` bytes: started, it writes its arguments (each followed by a NUL byte) to
// `started` and exits; the rest of the file is padding that it never reads.
inline std::string release_script(const std::filesystem::path& started, std::size_t size) {
  const std::string partial = started.string() + ".tmp";
  std::string script = "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + partial + "' && mv '" + partial + "' '" +
                       started.string() + "'\nexit 0\n";
  const std::string padding_line = "#" + std::string(99, 'x') + "\n";
  while (script.size() + padding_line.size() <= size) script += padding_line;
  script += std::string(size - script.size() - 1, '#') + "\n";
  return script;
}

}  // namespace quorval::test
