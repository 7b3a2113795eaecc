#include "platform/components/updater/install.hpp"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/components/updater/restart.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/spawn.hpp"
#include "platform/util/system_error.hpp"
#include "platform/util/unique_fd.hpp"

namespace quorval::updater {
namespace {

constexpr std::size_t kKeptOutputBytes = 4096;

// A file or folder removed when it goes out of scope, unless kept.
class RemoveOnExit {
 public:
  explicit RemoveOnExit(std::filesystem::path path) : path_(std::move(path)) {}
  ~RemoveOnExit() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  RemoveOnExit(const RemoveOnExit&) = delete;
  RemoveOnExit& operator=(const RemoveOnExit&) = delete;
  void keep() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

Result<void> write_bytes(int fd, std::span<const std::uint8_t> bytes) {
  auto written = write_all(fd, bytes);
  if (!written.ok()) return err(os_error_text(written.error()));
  return ok();
}

Result<void> replace_file(const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  auto fail = [&](int error) { return err(format(kReplaceFailed, target.string(), os_error_text(error))); };
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0) return fail(errno);
  if (!S_ISREG(old.st_mode)) return fail(EISDIR);

  std::string temp = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return fail(errno);
  RemoveOnExit cleanup(temp);

  if (auto w = write_bytes(fd.get(), bytes); !w.ok()) return err(format(kReplaceFailed, target.string(), w.error_text()));
  if (::geteuid() == 0 && ::fchown(fd.get(), old.st_uid, old.st_gid) != 0) return fail(errno);
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return fail(errno);
  if (::fsync(fd.get()) != 0) return fail(errno);
  if (fd.close_now() != 0) return fail(errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  cleanup.keep();
  // The rename is made durable too; a failure here no longer matters to the replaced file.
  UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return ok();
}

// Runs `args` (args[0] an absolute path) with standard input from /dev/null and standard output and error
// into one pipe, waits for it and answers its status and the end of its output.
struct ToolRun {
  int status = 0;
  std::string output;
};

Result<ToolRun> run_tool(const std::vector<std::string>& args) {
  auto started = spawn(SpawnOptions{.program = args[0],
                                    .args = std::vector<std::string>(args.begin() + 1, args.end()),
                                    .env = without_appimage_entries(current_environment()),
                                    .standard_input = Stream::Null,
                                    .standard_output = Stream::Pipe,
                                    .standard_error = Stream::Stdout});
  if (!started.ok()) return err(format(kToolNotStarted, args[0], os_error_text(started.error())));
  auto& tool = started.value();

  std::string output;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(tool.stdout_read.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
    if (output.size() > 2 * kKeptOutputBytes) output.erase(0, output.size() - kKeptOutputBytes);
  }
  if (output.size() > kKeptOutputBytes) output.erase(0, output.size() - kKeptOutputBytes);
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  auto status = tool.child.wait();
  if (!status.ok()) return err(format(kToolFailed, args[0], os_error_text(status.error()), output));
  return ToolRun{status->raw, std::move(output)};
}

Result<void> install_with_tool(std::span<const std::uint8_t> bytes, const InstallOptions& options) {
  const bool deb = options.kind == PackageKind::Deb;
  std::string folder = (options.temp_parent / "quorval-update.XXXXXX").string();
  if (!::mkdtemp(folder.data())) return err(format(kWritePackageFailed, folder, os_error_text(errno)));
  RemoveOnExit cleanup(folder);
  std::string package = folder + (deb ? "/update.deb" : "/update.rpm");
  {
    UniqueFd fd(::open(package.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return err(format(kWritePackageFailed, package, os_error_text(errno)));
    if (auto w = write_bytes(fd.get(), bytes); !w.ok()) return err(format(kWritePackageFailed, package, w.error_text()));
    if (fd.close_now() != 0) return err(format(kWritePackageFailed, package, os_error_text(errno)));
  }
  // The private folder must be readable by the package tool, which runs as root; others cannot reach it.
  std::vector<std::string> args;
  if (!options.as_root) args.push_back(options.pkexec);
  if (deb) {
    args.insert(args.end(), {options.dpkg, "-i", package});
  } else {
    args.insert(args.end(), {options.rpm, "-U", package});
  }
  auto run = QV_TRY(run_tool(args));
  if (WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) return ok();
  std::string how = WIFEXITED(run.status) ? "exit code " + std::to_string(WEXITSTATUS(run.status))
                                          : "signal " + std::to_string(WTERMSIG(run.status));
  return err(format(kToolFailed, args[0], how, run.output));
}

}  // namespace

InstallOptions InstallOptions::for_this_process(PackageKind kind) {
  InstallOptions o;
  o.kind = kind;
  if (const auto& appimage = appimage_at_start()) {
    o.appimage = *appimage;
  } else if (auto exe = running_executable(); exe.ok()) {
    o.appimage = exe.value();
  }
  o.as_root = ::geteuid() == 0;
  const char* tmp = std::getenv("TMPDIR");
  o.temp_parent = tmp && *tmp == '/' ? tmp : "/tmp";
  return o;
}

Result<void> install_package(std::span<const std::uint8_t> bytes, const InstallOptions& options) {
  switch (options.kind) {
    case PackageKind::AppImage: {
      // The image is replaced where it really lies, so a link to it keeps pointing at the new one.
      std::error_code ec;
      auto real = std::filesystem::canonical(options.appimage, ec);
      return replace_file(ec ? options.appimage : real, bytes);
    }
    case PackageKind::Deb:
    case PackageKind::Rpm:
      return install_with_tool(bytes, options);
    default:
      return err(std::string(kInstallUnsupported));
  }
}

}  // namespace quorval::updater
