// A buffer for tens of megabytes that is filled once (a file read into a reply, a decoded payload): allocated
// without being touched and, from 2 MiB on, on 2 MiB boundaries with the kernel asked to back it with huge
// pages, so filling it costs one page fault per 2 MiB rather than one per 4 KiB. Page faults are most of what
// filling fresh memory costs (several times the copying itself on a virtual machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace quorval {

class LargeBuffer {
 public:
  LargeBuffer() = default;
  // Room for `capacity` bytes, none of them written yet (size 0).
  explicit LargeBuffer(std::size_t capacity);

  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t room() const { return capacity_ - size_; }
  std::string_view view() const { return {data_.get(), size_}; }
  std::span<const std::uint8_t> bytes() const {
    return {reinterpret_cast<const std::uint8_t*>(data_.get()), size_};
  }

  // Counts `count` more bytes as written, after the caller wrote them at data() + size(); at most room().
  void grow(std::size_t count) { size_ += count; }
  // Keeps the first `size` bytes (at most size()).
  void shrink(std::size_t size) { size_ = size; }
  // Copies `text` in; at most room().
  void append(std::string_view text);

 private:
  struct Free {
    void operator()(char* p) const;
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace quorval
