#include "platform/gtk/file_dialogs.hpp"

#include <gtk/gtk.h>

#include <memory>

#include "platform/app/gui_thread.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace quorval::platform {
namespace {

// The chosen paths, none when the user cancelled; or the text of a dialog that could not answer.
using Answer = OpenDialogAnswer;

// How many dialogs are on screen, counted on the GUI thread only.
std::size_t shown_dialogs = 0;

// One dialog from its request to its answer. It lives on the GUI thread from the moment it is posted; however
// it ends, its completion is called once: when it goes without an answer, the answer is that no dialog was
// shown.
struct DialogJob {
  Completion<Answer> done;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  bool many = false;
  std::vector<FileFilter> filters;
  std::optional<std::string> suggested_name;
  bool shown = false;  // counted among the shown dialogs

  DialogJob() = default;
  DialogJob(DialogJob&&) = default;  // the moved-from job has no completion left to call
  ~DialogJob() {
    if (shown) --shown_dialogs;
    if (done) done(err(std::string(kNoFileDialog)));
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

// The response handler owns the job through its connection: disconnecting it frees the job.
void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<DialogJob*>(data);
  // Accepted or not, the dialog goes (the reference taken when it was created); anything but an acceptance,
  // the window closed by the window manager included, is a cancel.
  GObjectPtr<GtkNativeDialog> owned(dialog);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
  if (!job->many && paths.size() > 1) paths.resize(1);
  auto done = std::move(job->done);
  g_signal_handlers_disconnect_by_data(dialog, data);
  done(std::move(paths));
}

void free_job(gpointer data, GClosure*) { delete static_cast<DialogJob*>(data); }

GtkFileFilter* gtk_filter(const FileFilter& filter) {
  GtkFileFilter* gtk = gtk_file_filter_new();
  gtk_file_filter_set_name(gtk, filter.name.c_str());
  for (const auto& extension : filter.extensions) gtk_file_filter_add_pattern(gtk, ("*." + extension).c_str());
  return gtk;
}

// On the GUI thread: creates the dialog and shows it; the job moves on to the response handler, which
// answers. A job left here (no dialog, too many on screen, or a source that never ran) answers when it is freed.
gboolean show_dialog(gpointer data) {
  auto* posted = static_cast<DialogJob*>(data);
  auto job = std::make_unique<DialogJob>(std::move(*posted));
  require_gui_thread(g_main_context_is_owner(g_main_context_default()), "file dialog creation");
  if (shown_dialogs >= kOpenDialogLimit) return G_SOURCE_REMOVE;
  const bool save = job->action == GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(save ? kSaveDialogTitle : kOpenDialogTitle, nullptr, job->action, nullptr, nullptr);
  if (!dialog) return G_SOURCE_REMOVE;
  ++shown_dialogs;
  job->shown = true;
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, job->many);
  for (const auto& filter : job->filters) gtk_file_chooser_add_filter(chooser, gtk_filter(filter));
  if (save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (job->suggested_name) gtk_file_chooser_set_current_name(chooser, job->suggested_name->c_str());
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), job.release(), free_job, GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

// Hands the job to the GUI thread and returns at once; nothing waits for the answer here.
void post_dialog(std::unique_ptr<DialogJob> job) {
  g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog, job.release(),
                  [](gpointer data) { delete static_cast<DialogJob*>(data); });
}

}  // namespace

void DesktopFileDialogs::open(const OpenDialogRequest& request, Completion<OpenDialogAnswer> done) {
  auto job = std::make_unique<DialogJob>();
  job->done = std::move(done);
  job->action = GTK_FILE_CHOOSER_ACTION_OPEN;
  job->many = request.mode == PickMode::ManyFiles;
  job->filters = request.filters;
  post_dialog(std::move(job));
}

void DesktopFileDialogs::save(const SaveDialogRequest& request, Completion<SaveDialogAnswer> done) {
  auto job = std::make_unique<DialogJob>();
  job->done = answer_first_path(std::move(done));
  job->action = GTK_FILE_CHOOSER_ACTION_SAVE;
  job->filters = request.filters;
  job->suggested_name = request.suggested_name;
  post_dialog(std::move(job));
}

std::shared_ptr<FileDialogs> make_desktop_file_dialogs() { return std::make_shared<DesktopFileDialogs>(); }

}  // namespace quorval::platform
