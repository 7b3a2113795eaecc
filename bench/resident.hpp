// This benchmark process's resident size and its peak, from /proc, for the benchmarks of what a call holds.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace quorval::bench {

// A "kB" field of /proc/self/status, such as "VmRSS" or "VmHWM", in KiB.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(prefix, 0) == 0) return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  return -1;
}

// Resets the peak resident size to the present one and answers the present one.
inline long reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS");
}

}  // namespace quorval::bench
