// What the end-to-end update tests serve as a new release, and the shell run as from an AppImage.
#pragma once

#include <filesystem>
#include <map>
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

// Runs the shell as from the AppImage `image`: a copy of `executable` in the folder `mount`, which stands in
// for the image's mount, and APPIMAGE and APPDIR set as the image's runtime sets them. Answers the copy to start
// and the variables to add to its environment. An install then replaces `image` and the restart starts it.
inline std::pair<std::filesystem::path, std::map<std::string, std::string>> from_app_image(
    const std::filesystem::path& executable, const std::filesystem::path& mount, const std::filesystem::path& image) {
  std::filesystem::create_directories(mount / "usr/bin");
  const auto copy = mount / "usr/bin" / executable.filename();
  std::filesystem::copy_file(executable, copy);
  return {copy, {{"APPIMAGE", image.string()}, {"APPDIR", mount.string()}}};
}

}  // namespace quorval::test
