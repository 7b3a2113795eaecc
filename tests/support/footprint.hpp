// What this test process holds at a moment: its threads and its heap, read from /proc and the allocator.
#pragma once

#include <cstddef>
#include <set>
#include <string>

namespace quorval::test {

// The kernel names (comm) of this process's threads, one entry per thread.
std::multiset<std::string> thread_names();

// Bytes of the heap in use, from the sanitizers' allocator when the build has one (they keep their own heap).
std::size_t heap_in_use();

}  // namespace quorval::test
