// Started in place of a program the shell runs: writes to the file named by QUORVAL_PROBE_REPORT which
// signals it ignores and blocks and which descriptors it holds, as one line:
//   ignored=<SigIgn> blocked=<SigBlk> fds=0,1,2
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

// The value of a "Name:\tvalue" line of /proc/self/status.
std::string status_field(const std::string& name) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "?";
}

std::string descriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return "?";
  std::set<int> fds;
  for (dirent* e; (e = readdir(dir)) != nullptr;)
    if (e->d_name[0] != '.') fds.insert(atoi(e->d_name));
  fds.erase(dirfd(dir));  // the listing's own
  closedir(dir);
  std::string out;
  for (int fd : fds) out += (out.empty() ? "" : ",") + std::to_string(fd);
  return out;
}

}  // namespace

int main() {
  const char* report = getenv("QUORVAL_PROBE_REPORT");
  if (!report) return 2;
  std::ostringstream line;
  line << "ignored=" << status_field("SigIgn") << " blocked=" << status_field("SigBlk") << " fds=" << descriptors();
  const std::string temp = std::string(report) + ".tmp";
  std::ofstream(temp) << line.str() << "\n";
  return rename(temp.c_str(), report) == 0 ? 0 : 1;
}
