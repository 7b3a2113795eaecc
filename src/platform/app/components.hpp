// The desktop components the shell's commands use: file dialogs, notifications and the URL opener. The GTK
// layer provides the real ones; tests use fakes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/tasks/task_runtime.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows a desktop notification. Not awaited: the showing happens on the blocking pool of `tasks`, and its
  // outcome is not reported.
  virtual void show(tasks::TaskRuntime& tasks, std::string summary, std::string body) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the desktop's default handler for `url`, detached. Fails with the component's text when no
  // handler could be started.
  virtual Result<void> open_url(const std::string& url) = 0;
};

// One filter of a file dialog: under it the dialog shows the files whose names end in a dot followed by one
// of the extensions.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading dot
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

enum class PickMode { OneFile, ManyFiles };

struct OpenDialogRequest {
  PickMode mode = PickMode::OneFile;
  std::vector<FileFilter> filters;  // in the order the dialog offers them
  friend bool operator==(const OpenDialogRequest&, const OpenDialogRequest&) = default;
};

struct SaveDialogRequest {
  std::string suggested_name;
  std::vector<FileFilter> filters;
  friend bool operator==(const SaveDialogRequest&, const SaveDialogRequest&) = default;
};

// The desktop's open and save dialogs. A dialog is shown on the GUI thread, without a parent window, and the
// calling thread waits for the user's answer without a time-out: call these from the blocking pool, never
// from the GUI thread or a task-runtime worker. Paths are the file system's bytes, which need not be UTF-8.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // The chosen paths in the dialog's order (at most one for `PickMode::OneFile`); none when the user
  // cancelled. Fails with the component's text when no dialog could be shown or its answer was lost.
  virtual Result<std::vector<std::string>> open(const OpenDialogRequest& request) = 0;
  // The path the user confirmed (the dialog asks before an existing file is chosen); nothing when the user
  // cancelled. Fails like `open`.
  virtual Result<std::optional<std::string>> save(const SaveDialogRequest& request) = 0;
};

}  // namespace quorval::platform
