#include "platform/components/updater/install.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sodium.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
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

// The script that installs the package as root. Its arguments: $1 the package's SHA-256 in hex, $2 the
// package tool, $3 the tool's install option, $4 the package's file name, $5 the folder to make a private
// folder in; the package's bytes come on standard input. The copy is checked before the tool sees it, so
// the tool installs the verified bytes or nothing. A copy that does not match ends with status 90
// (kChangedStatus), which neither dpkg nor rpm gives for one package. A tool ended by a signal is told
// as the shell tells it, as exit code 128 + the signal.
constexpr std::string_view kInstallScript = R"script(set -u
umask 077
dir=$(mktemp -d "$5/quorval-update.XXXXXX") || exit 1
package="$dir/$4"
if ! cat > "$package"; then rm -rf "$dir"; exit 1; fi
if [ "$(sha256sum < "$package")" != "$1  -" ]; then rm -rf "$dir"; exit 90; fi
"$2" "$3" "$package"
status=$?
rm -rf "$dir"
exit $status
)script";
constexpr int kChangedStatus = 90;
constexpr std::string_view kShell = "/bin/sh";
constexpr std::string_view kScriptName = "quorval-update";
constexpr std::string_view kOutputUnread = "could not read the rest of its output: {}";

// After the tool has exited, its output pipe is read for at most this long: what the tool wrote is in the
// pipe already and is read at once, and a helper it left behind (a service that a post-install script
// started) gets this long to finish a line for the error text. A helper that holds the pipe longer is left
// to itself: the install does not wait for it.
constexpr std::chrono::milliseconds kOutputGrace{1000};
// Without a process descriptor (a kernel before 5.3), the tool's exit is looked for this often.
constexpr std::chrono::milliseconds kExitPollInterval{100};

// The package in a sealed memory file, read from its start: a copy nobody can change, which the package
// tool's script gets as its standard input.
Result<UniqueFd> sealed_copy(std::span<const std::uint8_t> bytes) {
  UniqueFd fd(::memfd_create("quorval-update", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd.get() < 0) return system_error(errno);
  QV_TRY_VOID(write_all(fd.get(), bytes));
  if (::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
    return system_error(errno);
  if (::lseek(fd.get(), 0, SEEK_SET) != 0) return system_error(errno);
  return fd;
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// The end of a program's output, at most kKeptOutputBytes.
class OutputTail {
 public:
  void append(const char* data, std::size_t size) {
    text_.append(data, size);
    if (text_.size() > 2 * kKeptOutputBytes) text_.erase(0, text_.size() - kKeptOutputBytes);
  }
  // The kept end without trailing blanks, and the reason the rest could not be read, if it could not.
  std::string text(std::optional<int> read_error) && {
    if (text_.size() > kKeptOutputBytes) text_.erase(0, text_.size() - kKeptOutputBytes);
    while (!text_.empty() && (text_.back() == '\n' || text_.back() == ' ')) text_.pop_back();
    if (read_error) {
      if (!text_.empty()) text_ += '\n';
      text_ += format(kOutputUnread, os_error_text(*read_error));
    }
    return std::move(text_);
  }

 private:
  std::string text_;
};

// How a package tool ended and the end of its output.
struct ToolRun {
  ExitStatus status;
  std::string output;
};

// Starts `args` (args[0] an absolute path) with standard input from `input` and standard output and error
// into one pipe, and waits for the program's own exit, reading the pipe meanwhile and then for a short
// while (kOutputGrace). `named` is the program the error texts name.
Result<ToolRun> run_tool(const std::string& named, const std::vector<std::string>& args, int input) {
  auto started = spawn(SpawnOptions{.program = args[0],
                                    .args = std::vector<std::string>(args.begin() + 1, args.end()),
                                    .env = without_appimage_entries(current_environment()),
                                    .standard_input = Stream::Given,
                                    .standard_output = Stream::Pipe,
                                    .standard_error = Stream::Stdout,
                                    .given_input = input});
  if (!started.ok()) return err(format(kToolNotStarted, named, os_error_text(started.error())));
  auto& tool = started.value();
  const int out = tool.stdout_read.get();
  // The tool's exit makes its process descriptor readable, whoever still holds the pipe. The child is not
  // reaped before the descriptor is made, so its id names it.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, tool.child.pid(), 0)));

  OutputTail output;
  std::optional<int> read_error;
  bool reading = true;
  if (::fcntl(out, F_SETFL, O_NONBLOCK) != 0) {
    read_error = errno;
    reading = false;
  }
  std::optional<ExitStatus> status;
  std::chrono::steady_clock::time_point give_up{};
  const auto not_waited = [&](const Error& error) {
    return err(format(kToolFailed, named, os_error_text(error), std::move(output).text(read_error)));
  };
  char buffer[4096];
  for (;;) {
    while (reading) {
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        reading = false;
      } else if (errno == EINTR) {
        continue;
      } else if (errno == EAGAIN) {
        break;
      } else {
        read_error = errno;
        reading = false;
      }
    }
    if (!status) {
      auto seen = tool.child.try_wait();
      if (!seen.ok()) return not_waited(seen.error());
      status = *seen;
      if (status) give_up = std::chrono::steady_clock::now() + kOutputGrace;
    }
    const auto now = std::chrono::steady_clock::now();
    if (status && (!reading || now >= give_up)) break;

    pollfd fds[2];
    nfds_t count = 0;
    if (reading) fds[count++] = {out, POLLIN, 0};
    if (!status && exited) fds[count++] = {exited.get(), POLLIN, 0};
    int timeout = -1;
    if (status) {
      timeout = static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(give_up - now).count());
    } else if (!exited) {
      timeout = static_cast<int>(kExitPollInterval.count());
    }
    if (::poll(fds, count, timeout) < 0 && errno != EINTR) {
      // Nothing can be waited for together any more: the output is given up, the tool's exit still waited for.
      read_error = errno;
      reading = false;
      if (!status) {
        auto waited = tool.child.wait();
        if (!waited.ok()) return not_waited(waited.error());
        status = *waited;
      }
    }
  }
  return ToolRun{*status, std::move(output).text(read_error)};
}

// Whether `path` names a file this process could execute, as the start of the program would find it: the
// package tool is checked before any password prompt, so a missing tool is told as a failed start.
Result<void> executable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return system_error(errno);
  if (!S_ISREG(st.st_mode)) return system_error(EACCES);
  if (::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) != 0) return system_error(errno);
  return ok();
}

Result<void> install_with_tool(std::span<const std::uint8_t> bytes, const InstallOptions& options) {
  const bool deb = options.kind == PackageKind::Deb;
  const std::string& tool = deb ? options.dpkg : options.rpm;
  if (auto found = executable(tool); !found.ok())
    return err(format(kToolNotStarted, tool, os_error_text(found.error())));
  auto input = sealed_copy(bytes);
  if (!input.ok()) return err(format(kWritePackageFailed, "in memory", os_error_text(input.error())));

  // The bytes root installs are checked against this digest of the verified ones.
  std::vector<std::string> args;
  if (!options.as_root) args.push_back(options.pkexec);
  args.insert(args.end(),
              {std::string(kShell), "-c", std::string(kInstallScript), std::string(kScriptName), sha256_hex(bytes),
               tool, deb ? "-i" : "-U", deb ? "update.deb" : "update.rpm", options.temp_parent.string()});
  const std::string& named = options.as_root ? tool : options.pkexec;
  auto run = QV_TRY(run_tool(named, args, input->get()));
  if (run.status.exited() && run.status.code() == 0) return ok();
  if (run.status.exited() && run.status.code() == kChangedStatus) return err(std::string(kPackageChanged));
  std::string how = run.status.exited() ? "exit code " + std::to_string(run.status.code())
                                        : "signal " + std::to_string(WTERMSIG(run.status.raw));
  return err(format(kToolFailed, named, how, run.output));
}

}  // namespace

InstallOptions InstallOptions::for_this_process(PackageKind kind) {
  InstallOptions o;
  o.kind = kind;
  if (auto file = program_file(); file.ok()) o.appimage = file.value();
  o.as_root = ::geteuid() == 0;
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
