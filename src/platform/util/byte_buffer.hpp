// A byte buffer whose room is not zero-filled and that grows in place where the allocator can: for bodies of
// tens of megabytes that are written over at once, where clearing the memory first, or copying it on every
// growth, would cost as much again as reading it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

namespace quorval {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  // Room for `capacity` bytes, none of them written yet. Throws std::bad_alloc like any allocation.
  explicit ByteBuffer(std::size_t capacity) { grow_to(capacity); }
  ByteBuffer(ByteBuffer&& other) noexcept
      : data_(std::move(other.data_)),
        capacity_(std::exchange(other.capacity_, 0)),
        size_(std::exchange(other.size_, 0)) {}
  ByteBuffer& operator=(ByteBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  // A buffer holding a copy of `bytes`.
  static ByteBuffer copy_of(std::string_view bytes) {
    ByteBuffer buffer(bytes.size());
    if (!bytes.empty()) std::memcpy(buffer.room(), bytes.data(), bytes.size());
    buffer.wrote(bytes.size());
    return buffer;
  }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  // The room past the bytes written so far, and how many of it were just written.
  std::uint8_t* room() { return data_.get() + size_; }
  std::size_t room_size() const { return capacity_ - size_; }
  void wrote(std::size_t count) { size_ += count; }

  // Room for `capacity` bytes in all (at least size()), the bytes written so far kept. The C allocator moves
  // a large block by remapping its pages rather than copying them. Throws std::bad_alloc when it cannot.
  void grow_to(std::size_t capacity) {
    void* bigger = std::realloc(data_.get(), capacity == 0 ? 1 : capacity);
    if (!bigger) throw std::bad_alloc();
    (void)data_.release();
    data_.reset(static_cast<std::uint8_t*>(bigger));
    capacity_ = capacity;
  }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> data_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
};

}  // namespace quorval
