// A temporary folder that is removed with everything in it when the fixture ends.
#pragma once

#include <filesystem>
#include <string>

namespace quorval::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  // Writes `content` to the file `name` in the folder and returns its path.
  std::filesystem::path write(const std::string& name, const std::string& content, bool executable = false) const;

 private:
  std::filesystem::path path_;
};

}  // namespace quorval::test
