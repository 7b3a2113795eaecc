// A byte buffer whose room is not zero-filled and that grows in place where it can: for bodies of tens of
// megabytes that are written over at once, where clearing the memory first, or copying it on every growth,
// would cost as much again as reading it. From kMappedBufferThreshold on, its memory is mapped directly: it grows
// by remapping its pages, and it is given back to the kernel when freed, whichever thread made it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "platform/util/mapped_memory.hpp"

namespace quorval {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Room for `capacity` bytes, none of them written yet. Throws std::bad_alloc like any allocation.
  explicit ByteBuffer(std::size_t capacity) { grow_to(capacity); }
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)),
        mapped_(std::exchange(other.mapped_, false)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
      release();
      data_ = std::exchange(other.data_, nullptr);
      capacity_ = std::exchange(other.capacity_, 0);
      size_ = std::exchange(other.size_, 0);
      mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
  }
  ~ByteBuffer() { release(); }

  // A buffer holding a copy of `bytes`.
  static ByteBuffer copy_of(std::string_view bytes) {
    ByteBuffer buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.room(), bytes.data(), bytes.size());
    buffer.wrote(bytes.size());
    return buffer;
  }

  std::uint8_t* data() { return data_; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_), size_}; }

  // The room past the bytes written so far, and how many of it were just written.
  std::uint8_t* room() { return data_ + size_; }
  std::size_t room_size() const { return capacity_ - size_; }
  void wrote(std::size_t count) { size_ += count; }

  // Room for `capacity` bytes in all (at least size()), the bytes written so far kept. A mapped buffer grows
  // by remapping its pages; a small one becomes mapped, with one copy, once it grows past the threshold.
  // Throws std::bad_alloc when the system gives no more.
  void grow_to(std::size_t capacity) {
    if (mapped_) {
      void* bigger = remap_memory(data_, capacity_, capacity);
      if (!bigger) throw std::bad_alloc();
      data_ = static_cast<std::uint8_t*>(bigger);
    } else if (capacity >= kMappedBufferThreshold) {
      void* mapped = map_memory(capacity);
      if (!mapped) throw std::bad_alloc();
      if (size_ > 0) std::memcpy(mapped, data_, size_);
      std::free(data_);
      data_ = static_cast<std::uint8_t*>(mapped);
      mapped_ = true;
    } else {
      void* bigger = std::realloc(data_, capacity == 0 ? 1 : capacity);
      if (!bigger) throw std::bad_alloc();
      data_ = static_cast<std::uint8_t*>(bigger);
    }
    capacity_ = capacity;
  }

 private:
  void release() noexcept {
    if (mapped_)
      unmap_memory(data_, capacity_);
    else
      std::free(data_);
    data_ = nullptr;
  }

  std::uint8_t* data_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace quorval
