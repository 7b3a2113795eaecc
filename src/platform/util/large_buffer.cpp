#include "platform/util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace quorval {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  void* memory = nullptr;
  if (capacity >= kHugePage) {
    const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    memory = std::aligned_alloc(kHugePage, rounded);
    // Only advice: where the kernel has no huge page to give, the buffer is backed as usual.
    if (memory) ::madvise(memory, rounded, MADV_HUGEPAGE);
  } else {
    memory = std::malloc(capacity);
  }
  if (!memory) throw std::bad_alloc();
  data_.reset(static_cast<char*>(memory));
}

void LargeBuffer::Free::operator()(char* p) const { std::free(p); }

void LargeBuffer::append(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(data_.get() + size_, text.data(), text.size());
  size_ += text.size();
}

}  // namespace quorval
