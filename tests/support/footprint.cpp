#include "support/footprint.hpp"

#include <malloc.h>

#include <filesystem>

#include "support/process.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Library gap: GCC's sanitizer runtimes export the allocator interface but GCC ships no header for it
// (<sanitizer/allocator_interface.h> comes with Clang). Include that header instead once GCC ships it.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quorval::test {

std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    auto name = read_file(task.path() / "comm");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  return names;
}

std::size_t heap_in_use() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

}  // namespace quorval::test
