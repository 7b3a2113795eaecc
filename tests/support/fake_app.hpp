// A fake application for unit tests of the shell's logic: an `AppHandle` with fake windows, file dialogs
// answered by the test, recording notification and opener components, an event hub whose delivered scripts are recorded, and a recording
// `ReplyHandle`. Everything is in memory; work posted to the GUI thread runs when the test calls
// `run_posted()`.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/app/app_handle.hpp"
#include "platform/app/ipc.hpp"

namespace quorval::test {

// A window that records the operations called on it (as "minimize", "set_title Quorval", ...) and keeps
// the state they change.
class FakeWindow final : public platform::Window {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  std::vector<std::string> calls() const;
  // A window whose operations all fail with this text.
  void fail_with(std::string text) { failure_ = std::move(text); }

  std::string label() const override { return label_; }
  std::vector<std::string> webview_labels() const override { return {label_}; }

  Result<std::optional<platform::Monitor>> current_monitor() override;
  Result<std::optional<platform::Monitor>> primary_monitor() override;
  Result<std::vector<platform::Monitor>> available_monitors() override;
  Result<std::optional<platform::Monitor>> monitor_from_point(double x, double y) override;
  Result<platform::PhysicalPosition> cursor_position() override;
  Result<double> scale_factor() override;
  Result<platform::PhysicalSize> inner_size() override;
  Result<platform::PhysicalSize> outer_size() override;
  Result<platform::PhysicalPosition> inner_position() override;
  Result<platform::PhysicalPosition> outer_position() override;
  Result<void> set_size(platform::PhysicalSize size) override;
  Result<void> set_min_size(platform::PhysicalSize size) override;
  Result<void> set_position(platform::PhysicalPosition position) override;
  Result<void> show() override;
  Result<bool> is_visible() override;
  Result<void> request_close() override;
  Result<void> destroy() override;
  Result<void> minimize() override;
  Result<void> unminimize() override;
  Result<bool> is_minimized() override;
  Result<void> toggle_maximize() override;
  Result<bool> is_maximized() override;
  Result<void> start_dragging() override;
  Result<void> set_focus() override;
  Result<bool> is_focused() override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<bool> is_fullscreen() override;
  Result<void> set_title(const std::string& title) override;
  Result<std::string> title() override;
  Result<void> set_background_color(std::optional<platform::Rgba> color) override;
  Result<void> set_theme(std::optional<platform::Theme> theme) override;
  Result<platform::Theme> theme() override;
  Result<bool> is_decorated() override;
  Result<bool> is_resizable() override;
  Result<bool> is_always_on_top() override;
  Result<bool> is_enabled() override;
  void evaluate_script(const std::string& script) override;

  // The monitor every monitor query answers: 1920 x 1080 at scale 1, work area without a 32 px panel.
  static platform::Monitor monitor();

 private:
  Result<void> record(std::string call);
  template <class T>
  Result<T> query(std::string call, T value);
  Result<bool> flag(std::string call, bool FakeWindow::*member);
  Result<void> set_flag(std::string call, bool FakeWindow::*member, bool value);

  std::string label_;
  mutable std::mutex mutex_;  // guards everything below
  std::vector<std::string> calls_;
  std::optional<std::string> failure_;
  bool visible_ = true, minimized_ = false, maximized_ = false, fullscreen_ = false, focused_ = false;
  std::string title_ = "Quorval";
  std::optional<platform::Theme> theme_;
  std::optional<platform::Rgba> background_;
};

// A file-dialog component answered by the test. Every dialog is recorded and stays open, holding no thread,
// until the test answers it: `answer` answers the dialog open longest (answers given while none is open are
// kept, in order, for the next ones), `answer_newest` the one opened last. A dialog's completion is called on
// the thread that answers it (for a kept answer, the thread that asked for the dialog). Dialogs still open
// when the component goes are answered with "no answer from the test".
class ScriptedFileDialogs final : public platform::FileDialogs {
 public:
  ~ScriptedFileDialogs() override;

  // The answer of a dialog: the chosen paths (none: cancelled), or the component's failure text.
  void answer(Result<std::vector<std::string>> answer);
  // Answers the dialog opened last; false when none is open.
  bool answer_newest(Result<std::vector<std::string>> answer);
  // Waits until `count` dialogs have opened in all; false when they did not within `limit`.
  bool wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // Waits until every answer given has been taken by a dialog; false when they were not within `limit`.
  bool wait_until_answered(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // How many dialogs wait for an answer.
  std::size_t open_dialogs() const;
  std::vector<platform::OpenDialogRequest> opened() const;
  std::vector<platform::SaveDialogRequest> saved() const;

  void open(const platform::OpenDialogRequest& request, Completion<platform::OpenDialogAnswer> done) override;
  void save(const platform::SaveDialogRequest& request, Completion<platform::SaveDialogAnswer> done) override;

 private:
  // Answers `done` with a kept answer, or keeps it open until one comes.
  void wait_for_answer(std::unique_lock<std::mutex>& lock, Completion<platform::OpenDialogAnswer> done);

  mutable std::mutex mutex_;  // guards everything below
  mutable std::condition_variable changed_;
  std::deque<Result<std::vector<std::string>>> answers_;
  std::deque<Completion<platform::OpenDialogAnswer>> open_;
  std::vector<platform::OpenDialogRequest> opened_;
  std::vector<platform::SaveDialogRequest> saved_;
};

class RecordingNotifier final : public platform::Notifier {
 public:
  struct Shown {
    std::string summary;
    std::string body;
    friend bool operator==(const Shown&, const Shown&) = default;
  };
  void show(std::string summary, std::string body) override;
  std::vector<Shown> shown() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
};

class RecordingOpener final : public platform::Opener {
 public:
  Result<void> open_url(const std::string& url) override;
  std::vector<std::string> opened() const;
  // Every later open fails with this text (as when no launcher could be started).
  void fail_with(std::string text);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  std::optional<std::string> failure_;
};

// What FakeApp::restart throws: the restart never returns, and a test sees it as this exception.
struct Restarted {};

// An `AppHandle` with the windows a test adds. The context holds the product's identity ("Quorval",
// version "0.2.0", identifier "app.quorval.desktop") and one window configuration, "main".
class FakeApp final : public platform::AppHandle {
 public:
  FakeApp();
  // Stops the task runtime first: no task of this application runs once its parts begin to go.
  ~FakeApp() override;

  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  ScriptedFileDialogs& scripted_file_dialogs() { return *file_dialogs_; }
  RecordingNotifier& recording_notifier() { return notifier_; }
  RecordingOpener& recording_opener() { return opener_; }
  platform::AppContext& mutable_context() { return context_; }

  // Scripts the event hub delivered, as (webview label, script), in order.
  std::vector<std::pair<std::string, std::string>> delivered() const;
  void clear_delivered();
  // Exit codes requested, in order.
  std::vector<int> exit_requests() const;
  // Menu item ids activated, in order.
  std::vector<std::string> menu_items() const;
  // How many times the application was restarted (each restart throws `Restarted` instead of ending the test).
  int restarts() const;
  // Window configurations passed to create_window, in order.
  std::vector<platform::WindowConfig> created() const;
  // Runs the work posted to the GUI thread so far (on the calling thread). Returns how many ran.
  std::size_t run_posted();

  const platform::AppContext& context() const override { return context_; }
  platform::StateRegistry& states() override { return states_; }
  platform::EventHub& events() override { return *events_; }
  std::shared_ptr<platform::FileDialogs> file_dialogs() override { return file_dialogs_; }
  platform::Notifier& notifier() override { return notifier_; }
  platform::Opener& opener() override { return opener_; }
  std::shared_ptr<tasks::TaskRuntime> tasks() override { return tasks_; }
  // The thread that made the application stands for its GUI thread.
  bool on_gui_thread() const override { return std::this_thread::get_id() == gui_thread_; }
  std::shared_ptr<platform::Window> window(std::string_view label) override;
  std::shared_ptr<platform::Window> webview_window(std::string_view webview_label) override;
  std::vector<std::shared_ptr<platform::Window>> windows() override;
  Result<std::shared_ptr<platform::Window>> create_window(const platform::WindowConfig& config) override;
  void request_exit(int code) override;
  [[noreturn]] void restart() override;
  void post_to_gui(std::function<void()> fn) override;
  void activate_menu_item(std::string id) override;

 private:
  struct Delivered {
    std::mutex mutex;  // guards scripts
    std::vector<std::pair<std::string, std::string>> scripts;
  };

  const std::thread::id gui_thread_ = std::this_thread::get_id();
  std::shared_ptr<tasks::TaskRuntime> tasks_ = tasks::TaskRuntime::start();
  platform::AppContext context_;
  platform::StateRegistry states_;
  std::shared_ptr<ScriptedFileDialogs> file_dialogs_ = std::make_shared<ScriptedFileDialogs>();
  RecordingNotifier notifier_;
  RecordingOpener opener_;
  mutable std::mutex mutex_;  // guards everything below
  std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows_;
  std::vector<int> exits_;
  std::vector<std::string> menu_items_;
  int restarts_ = 0;
  std::vector<platform::WindowConfig> created_;
  std::deque<std::function<void()>> posted_;
  // Shared with the hub's delivery, which work still running after the application may reach.
  std::shared_ptr<Delivered> delivered_ = std::make_shared<Delivered>();
  std::shared_ptr<platform::EventHub> events_;
};

// A reply handle that records its answers. `wait()` blocks until the first answer arrives (for commands
// answered from a task), with a generous limit so a test that never gets one fails instead of hanging.
class RecordingReply final : public platform::ReplyHandle {
 public:
  struct Answer {
    bool ok = false;
    std::string body;  // JSON text: the value, or the error text as one JSON string
  };
  static std::shared_ptr<RecordingReply> make() { return std::make_shared<RecordingReply>(); }

  // How many times the transport was asked to send (must be exactly one for every call).
  int sends() const;
  std::optional<Answer> answer() const;
  // Waits for the first answer; nothing when none came within `limit`.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;
  // The error text of a rejected call (the JSON string decoded), or nothing.
  std::optional<std::string> error_text() const;

 protected:
  void send(bool ok, std::string body) override;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable answered_;
  int sends_ = 0;
  std::optional<Answer> answer_;
};

// A call's body held in memory, as the transport would read it; counts how often it was read.
class FakeIpcBody final : public platform::IpcBody {
 public:
  explicit FakeIpcBody(std::string text, std::shared_ptr<int> reads = std::make_shared<int>(0))
      : text_(std::move(text)), reads_(std::move(reads)) {}
  Result<ByteBuffer> read() override;

 private:
  std::string text_;
  std::shared_ptr<int> reads_;
};

// A call of `command` with a JSON `body` from the main window's page of the application's own content, answered
// on `reply`, as the GTK layer hands it to the handler.
platform::IpcRequest page_call(std::string command, std::unique_ptr<platform::IpcBody> body,
                               std::shared_ptr<RecordingReply> reply);

}  // namespace quorval::test
