// The named pipe through which a test chooses native menu items in a shell built for tests (tests/shell reads it
// when QUORVAL_TEST_MENU_FIFO names it): each line is one chosen item's id.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quorval::test {

class MenuPipe {
 public:
  // Makes the pipe in `dir`.
  explicit MenuPipe(const TempDir& dir);

  // The shell's environment entry that names the pipe.
  std::map<std::string, std::string> shell_env() const;

  // Chooses menu items with these ids, in order, once the shell reads the pipe (within `limit`). False when it
  // never did.
  bool choose(const std::vector<std::string>& ids, std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  std::filesystem::path path_;
};

}  // namespace quorval::test
