#include "platform/gtk/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "platform/app/gui_thread.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace quorval::platform {
namespace {

// The chosen paths, none when the user cancelled; or the text of a dialog that could not answer.
using Answer = Result<std::vector<std::string>>;

// Where the GUI thread leaves a dialog's answer for the thread that waits for it.
class AnswerSlot {
 public:
  void give(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      if (answer_) return;
      answer_.emplace(std::move(answer));
    }
    given_.notify_all();
  }
  Answer wait() {
    std::unique_lock lock(mutex_);
    given_.wait(lock, [this] { return answer_.has_value(); });
    return std::move(*answer_);
  }

 private:
  std::mutex mutex_;  // guards answer_
  std::condition_variable given_;
  std::optional<Answer> answer_;
};

// One dialog from its request to its answer. It lives on the GUI thread from the moment it is posted; however
// it ends, the waiting thread gets an answer: when it goes without one, the answer is that no dialog was shown.
struct DialogJob {
  std::shared_ptr<AnswerSlot> slot;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool many = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> suggested_name;

  DialogJob() = default;
  DialogJob(DialogJob&&) = default;  // the moved-from job has no slot left to answer
  ~DialogJob() {
    if (slot) slot->give(err(std::string(kNoFileDialog)));
  }
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  struct FreeNames {
    void operator()(GSList* list) const { g_slist_free_full(list, g_free); }
  };
  std::unique_ptr<GSList, FreeNames> names(gtk_file_chooser_get_filenames(chooser));
  std::vector<std::string> paths;
  for (GSList* item = names.get(); item; item = item->next) paths.emplace_back(static_cast<const char*>(item->data));
  return paths;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogJob> job(static_cast<DialogJob*>(data));
  g_signal_handlers_disconnect_by_data(dialog, data);
  // Accepted or not, the dialog goes (the reference taken when it was created); anything but an acceptance,
  // the window closed by the window manager included, is a cancel.
  GObjectPtr<GtkNativeDialog> owned(dialog);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  if (!job->many && paths.size() > 1) paths.resize(1);
  std::exchange(job->slot, nullptr)->give(std::move(paths));
}

GtkFileFilter* gtk_filter(const FileFilter& filter) {
  GtkFileFilter* gtk = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk, filter.name.c_str());
  for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(gtk, ("*." + extension).c_str());
  return gtk;
}

// On the GUI thread: creates the dialog and shows it; the job moves on to the response handler, which
// answers. A job left here (no dialog, or a source that never ran) answers when it is freed.
gboolean show_dialog(gpointer data) {
  auto* posted = static_cast<DialogJob*>(data);
  auto job = std::make_unique<DialogJob>(std::move(*posted));
  require_gui_thread(g_main_context_is_owner(g_main_context_default()), "file dialog creation");
  const bool save = job->action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(save ? kSaveDialogTitle : kOpenDialogTitle, nullptr, job->action, nullptr, nullptr);
  if (!dialog) return G_SOURCE_REMOVE;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, job->many);
  for (const auto& filter : job->filters) gtk_file_chooser_add_filter(chooser, gtk_filter(filter));
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (job->suggested_name) gtk_file_chooser_set_current_name(chooser, job->suggested_name->c_str());
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), job.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

Answer run_dialog(std::unique_ptr<DialogJob> job) {
  // Waiting here on the GUI thread would wait for ever: the dialog needs this thread to answer.
  if (g_main_context_is_owner(g_main_context_default())) return err(std::string(kNoFileDialog));
  auto slot = std::make_shared<AnswerSlot>();
  job->slot = slot;
  g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog, job.release(),
                  [](gpointer data) { delete static_cast<DialogJob*>(data); });
  return slot->wait();
}

}  // namespace

Result<std::vector<std::string>> DesktopFileDialogs::open(const OpenDialogRequest& request) {
  auto job = std::make_unique<DialogJob>();
  job->action = GTK_FILE_CHOOSER_ACTION_OPEN;
  job->many = request.mode == PickMode::ManyFiles;
  job->filters = request.filters;
  return run_dialog(std::move(job));
}

Result<std::optional<std::string>> DesktopFileDialogs::save(const SaveDialogRequest& request) {
  auto job = std::make_unique<DialogJob>();
  job->action = GTK_FILE_CHOOSER_ACTION_SAVE;
  job->filters = request.filters;
  job->suggested_name = request.suggested_name;
  auto paths = run_dialog(std::move(job));
  if (!paths) return std::move(paths).error();
  if (paths->empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(paths->front()));
}

std::shared_ptr<FileDialogs> make_desktop_file_dialogs() { return std::make_shared<DesktopFileDialogs>(); }

}  // namespace quorval::platform
