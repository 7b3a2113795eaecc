/*
 * Creates a unique folder under the system temporary directory and removes it, with everything in
 * it, on destruction. write puts files into it.
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace quorval::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quorval-test.XXXXXX").string();
  // mkdtemp replaces the Xs inside the buffer, which is why path_ is set from the pattern only
  // afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::write(const std::string& name, const std::string& content, bool executable) const {
  auto file = path_ / name;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
  if (executable) {
    // The permissions are replaced, not added to: rwx for the owner and r-x for the group.
    std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
  }
  return file;
}

}  // namespace quorval::test
