// The file-dialog component: the desktop's open and save dialogs the shell's commands use. The GTK layer
// provides the real one; tests use a fake.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/util/completion.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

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

// The chosen paths in the dialog's order (at most one for `PickMode::OneFile`); none when the user cancelled.
// A failure is the component's text, when no dialog could be shown or its answer was lost.
using OpenDialogAnswer = Result<std::vector<std::string>>;
// The path the user confirmed (the dialog asks before an existing file is chosen); nothing when the user
// cancelled. Fails like an open dialog.
using SaveDialogAnswer = Result<std::optional<std::string>>;

// A save dialog's completion as one that takes the paths a chooser gives: the first one, or nothing when
// there is none.
inline Completion<OpenDialogAnswer> answer_first_path(Completion<SaveDialogAnswer> done) {
  return [done = std::move(done)](OpenDialogAnswer paths) mutable {
    if (!paths) return done(std::move(paths).error());
    if (paths->empty()) return done(std::optional<std::string>());
    done(std::optional<std::string>(std::move(paths->front())));
  };
}

// The desktop's open and save dialogs. Each call asks for a dialog and returns at once; the dialog is shown on
// the GUI thread, without a parent window, and `done` is called exactly once with its answer, on the GUI
// thread, when the user closes it (or at once when none can be shown). No thread waits for the user
// meanwhile, so the calls may be made from any thread, and open dialogs keep no other command waiting. Paths
// are the file system's bytes, which need not be UTF-8.
class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  virtual void open(const OpenDialogRequest& request, Completion<OpenDialogAnswer> done) = 0;
  virtual void save(const SaveDialogRequest& request, Completion<SaveDialogAnswer> done) = 0;
};

}  // namespace quorval::platform
