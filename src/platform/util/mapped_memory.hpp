// Memory for buffers of megabytes, taken from the kernel and given back to it directly. The C allocator keeps
// what a thread of the task runtime or the blocking pool frees in that thread's own heap, which it hardly ever
// returns: tens of megabytes freed there stay resident after the call that used them. A mapping is gone the
// moment it is unmapped.
#pragma once

#include <cstddef>

namespace quorval {

// From this size on, the shell's buffers map their memory directly; below it the C allocator serves them.
inline constexpr std::size_t kMappedBufferThreshold = std::size_t{1} << 20;

// Maps `size` bytes (rounded up to whole pages) of zero-filled memory that is not touched yet, starting on a
// multiple of `alignment` (a power of two; 0 or the page size for none). Null when the system gives none.
void* map_memory(std::size_t size, std::size_t alignment = 0);
// Gives back a mapping of `size` bytes made by map_memory or remap_memory.
void unmap_memory(void* memory, std::size_t size) noexcept;
// Makes a mapping of `old_size` bytes `new_size` bytes long, its content kept: in place where the address space
// allows, else moved by remapping its pages, never by copying them. Null (the old mapping kept) when the system
// gives no more.
void* remap_memory(void* memory, std::size_t old_size, std::size_t new_size);

}  // namespace quorval
