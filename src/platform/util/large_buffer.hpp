// A buffer for tens of megabytes that is filled once (a file read into a reply, a decoded payload): allocated
// without being touched and, from 2 MiB on, mapped directly on 2 MiB boundaries with the kernel asked to back it
// with huge pages, so filling it costs one page fault per 2 MiB rather than one per 4 KiB. Page faults are most
// of what filling fresh memory costs (several times the copying itself on a virtual machine). A mapped buffer is
// given back to the kernel when it is freed, whichever thread made it (platform/util/mapped_memory.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace quorval {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // Room for `capacity` bytes, none of them written yet (size 0). Throws std::bad_alloc when the system gives
  // no memory for it.
  explicit LargeBuffer(std::size_t capacity);
  LargeBuffer(LargeBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        mapped_(std::exchange(other.mapped_, 0)) {}
  LargeBuffer& operator=(LargeBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
      capacity_ = std::exchange(other.capacity_, 0);
      mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
  }
  ~LargeBuffer() { release(); }

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - size_; }
  std::string_view view() const { return {data_, size_}; }
  std::span<const std::uint8_t> bytes() const { return {reinterpret_cast<const std::uint8_t*>(data_), size_}; }

  // Counts `count` more bytes as written, after the caller wrote them at data() + size(); at most room().
  void grow(std::size_t count) { size_ += count; }
  // Keeps the first `size` bytes (at most size()).
  void shrink(std::size_t size) { size_ = size; }
  // Copies `text` in; at most room().
  void append(std::string_view text);

 private:
  void release() noexcept;

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  // The length of the mapping when the memory is mapped directly; 0 when the C allocator gave it.
  std::size_t mapped_ = 0;
};

}  // namespace quorval
