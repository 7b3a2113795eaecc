// The file-dialog component: the desktop's open and save dialogs through GtkFileChooserNative, so that the
// desktop's file-chooser portal serves where one runs and GTK's own dialog elsewhere. Each dialog is created
// and shown on the GUI thread, without a parent window; the calling thread waits for the answer.
#pragma once

#include <memory>
#include <string_view>

#include "platform/components/file_dialog/file_dialogs.hpp"

namespace quorval::platform {

// The answer of both dialogs when none could be shown, or when one went away without answering (the GUI loop
// ended, or the dialog was awaited from the GUI thread itself, which would never answer).
inline constexpr std::string_view kNoFileDialog = "no file dialog could be shown";
// The titles the dialogs show; the commands set no title of their own.
inline constexpr const char* kOpenDialogTitle = "Open File";
inline constexpr const char* kSaveDialogTitle = "Save File";

class DesktopFileDialogs final : public FileDialogs {
 public:
  Result<std::vector<std::string>> open(const OpenDialogRequest& request) override;
  Result<std::optional<std::string>> save(const SaveDialogRequest& request) override;
};

std::shared_ptr<FileDialogs> make_desktop_file_dialogs();

}  // namespace quorval::platform
