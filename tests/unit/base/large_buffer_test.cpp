// Buffers of megabytes made and freed on a thread other than the main one (a task worker, a blocking job) give
// their memory back to the system when they are freed, so the shell returns to its size after each large call.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/util/byte_buffer.hpp"
#include "platform/util/large_buffer.hpp"

namespace quorval::test {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// This process's resident size, from /proc/self/statm.
std::size_t resident_bytes() {
  std::size_t pages = 0;
  std::size_t resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Makes a buffer of `size` bytes the way `make` does, writes every byte of it, frees it, and answers how much
// more the process holds afterwards than before; all on a thread of its own.
template <class Make>
std::ptrdiff_t kept_after_freeing(std::size_t size, Make make) {
  std::ptrdiff_t kept = 0;
  std::thread([&] {
    // A larger buffer made and freed first: the C allocator then keeps smaller ones in the thread's heap.
    { auto warm = make(2 * size); std::memset(warm.first, 1, 2 * size); }
    const std::size_t before = resident_bytes();
    {
      auto buffer = make(size);
      std::memset(buffer.first, 1, size);
    }
    kept = static_cast<std::ptrdiff_t>(resident_bytes()) - static_cast<std::ptrdiff_t>(before);
  }).join();
  return kept;
}

TEST(LargeBuffers, give_their_memory_back_when_freed_on_any_thread) {
  auto large = [](std::size_t size) {
    auto buffer = std::make_shared<LargeBuffer>(size);
    return std::pair{static_cast<void*>(buffer->data()), buffer};
  };
  auto announced = [](std::size_t size) {
    auto buffer = std::make_shared<ByteBuffer>(size);
    return std::pair{static_cast<void*>(buffer->data()), buffer};
  };
  // A body without an announced length grows by doubling from a small start.
  auto grown = [](std::size_t size) {
    auto buffer = std::make_shared<ByteBuffer>(64 * 1024);
    for (std::size_t room = 128 * 1024; room <= size; room *= 2) buffer->grow_to(room);
    return std::pair{static_cast<void*>(buffer->data()), buffer};
  };
  EXPECT_LT(kept_after_freeing(16 * kMiB, large), std::ptrdiff_t{2 * kMiB});
  EXPECT_LT(kept_after_freeing(16 * kMiB, announced), std::ptrdiff_t{2 * kMiB});
  EXPECT_LT(kept_after_freeing(16 * kMiB, grown), std::ptrdiff_t{2 * kMiB});
}

}  // namespace
}  // namespace quorval::test
