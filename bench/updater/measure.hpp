// What the updater benchmarks measure with: this process's memory figures and timed helper programs.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/https_server.hpp"

namespace quorval::bench {

// A "kB" field of /proc/self/status, such as "VmRSS:" or "VmHWM:", in KiB.
inline long status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return 0;
}

// Runs a helper program to its end and answers how long it took; a failing one ends the benchmark.
inline double run_timed(const std::vector<std::string>& argv) {
  auto start = std::chrono::steady_clock::now();
  std::string out;
  if (test::run_program(argv, &out) != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(), out.c_str());
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace quorval::bench
