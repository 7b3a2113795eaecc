/*
 * Allocates a LargeBuffer's memory: from 2 MiB on, a 2 MiB-aligned mapping advised for huge pages;
 * below that, the C allocator. Release frees it by the matching route.
 */
#include "platform/util/large_buffer.hpp"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/util/mapped_memory.hpp"

namespace quorval {
namespace {

constexpr std::size_t kHugePage = 2 * 1024 * 1024;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t capacity) : capacity_(capacity) {
  if (capacity == 0) return;
  void* memory = nullptr;
  if (capacity >= kHugePage) {
    // Rounds up to whole huge pages: a capacity of 3 MiB maps 4 MiB, while capacity_ stays 3 MiB.
    const std::size_t rounded = (capacity + kHugePage - 1) / kHugePage * kHugePage;
    memory = map_memory(rounded, kHugePage);
    // Only advice: where the kernel has no huge page to give, the buffer is backed as usual.
    if (memory) {
      ::madvise(memory, rounded, MADV_HUGEPAGE);
      mapped_ = rounded;
    }
  } else {
    memory = std::malloc(capacity);
  }
  if (!memory) throw std::bad_alloc();
  data_ = static_cast<char*>(memory);
}

void LargeBuffer::release() noexcept {
  // mapped_ holds the rounded length, so the whole mapping is given back, not just capacity_
  // bytes.
  if (mapped_ != 0)
    unmap_memory(data_, mapped_);
  else
    std::free(data_);
  data_ = nullptr;
}

void LargeBuffer::append(std::string_view text) {
  if (text.empty()) return;
  std::memcpy(data_ + size_, text.data(), text.size());
  size_ += text.size();
}

}  // namespace quorval
