// The file-dialog component: the desktop's open and save dialogs through GtkFileChooserNative, so that the
// desktop's file-chooser portal serves where one runs and GTK's own dialog elsewhere. Each dialog is created
// and shown on the GUI thread, without a parent window, and answers through its response signal there: no
// thread waits for the user.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/components/file_dialog/file_dialogs.hpp"

namespace quorval::platform {

// The answer of both dialogs when none could be shown (the toolkit made none, or too many are on screen), or
// when one went away without answering (the GUI loop ended before it was shown).
inline constexpr std::string_view kNoFileDialog = "no file dialog could be shown";
// The most dialogs on screen at once. A person keeps a few open; the bound stops a page that floods the shell
// with dialogs from filling the screen and the memory with windows. Past it, a request is answered at once with
// kNoFileDialog.
inline constexpr std::size_t kOpenDialogLimit = 256;
// The titles the dialogs show; the commands set no title of their own.
inline constexpr const char* kOpenDialogTitle = "Open File";
inline constexpr const char* kSaveDialogTitle = "Save File";

class DesktopFileDialogs final : public FileDialogs {
 public:
  void open(const OpenDialogRequest& request, Completion<OpenDialogAnswer> done) override;
  void save(const SaveDialogRequest& request, Completion<SaveDialogAnswer> done) override;
};

std::shared_ptr<FileDialogs> make_desktop_file_dialogs();

}  // namespace quorval::platform
