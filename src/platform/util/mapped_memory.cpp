/*
 * Wraps anonymous private mmap, munmap and mremap for large buffers, each working in whole pages
 * so that the lengths unmapped and remapped match those mapped.
 */
#include "platform/util/mapped_memory.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace quorval {
namespace {

std::size_t page_size() {
  // Read from the system once, on first use; the function-local static is initialised
  // thread-safely.
  static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

std::size_t whole_pages(std::size_t size) {
  const std::size_t page = page_size();
  // With 4096-byte pages, 5000 rounds to 8192 and 4096 stays 4096.
  return (size + page - 1) / page * page;
}

}  // namespace

void* map_memory(std::size_t size, std::size_t alignment) {
  const std::size_t length = whole_pages(size);
  if (alignment <= page_size()) {
    void* memory = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return memory == MAP_FAILED ? nullptr : memory;
  }
  // The kernel places a mapping on a page boundary only: map more, then give back the ends around the aligned
  // part.
  const std::size_t wider = length + alignment;
  void* memory = ::mmap(nullptr, wider, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  // Rounds start up to the next multiple of the power-of-two alignment: with 2 MiB alignment, a
  // start 4 KiB past a boundary moves up by 2 MiB less 4 KiB.
  const auto aligned = (start + alignment - 1) & ~(std::uintptr_t{alignment} - 1);
  if (aligned > start) ::munmap(memory, aligned - start);
  const std::size_t after = (start + wider) - (aligned + length);
  if (after > 0) ::munmap(reinterpret_cast<void*>(aligned + length), after);
  return reinterpret_cast<void*>(aligned);
}

void unmap_memory(void* memory, std::size_t size) noexcept {
  if (memory) ::munmap(memory, whole_pages(size));
}

void* remap_memory(void* memory, std::size_t old_size, std::size_t new_size) {
  void* moved = ::mremap(memory, whole_pages(old_size), whole_pages(new_size), MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : moved;
}

}  // namespace quorval
