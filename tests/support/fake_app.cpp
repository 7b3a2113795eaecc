/*
 * Implements the test fakes: a window that logs each operation as a text line and keeps the state
 * it changes, a dialog component whose requests wait in a queue until the test supplies answers,
 * recorders for notifications, URL opens and replies, and an application handle that ties them
 * together. Each class guards its state with its own mutex and hands out copies, so a test can
 * read results from any thread while tasks run. Work posted for the GUI thread only queues until
 * run_posted runs it on the caller's thread. page_call builds the IPC request a handler sees for a
 * call from the main page.
 */
#include "support/fake_app.hpp"

#include <cstdlib>

#include "platform/app/schemes.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace platform;

// FakeWindow ------------------------------------------------------------------------------------------

std::vector<std::string> FakeWindow::calls() const {
  // Returns a copy, so a test can inspect it while other threads keep calling the window.
  std::lock_guard lock(mutex_);
  return calls_;
}

Monitor FakeWindow::monitor() {
  Monitor m;
  m.name = "FAKE-1";
  m.size = {1920, 1080};
  m.position = {0, 0};
  m.work_area_size = {1920, 1048};
  m.work_area_position = {0, 32};
  m.scale_factor = 1.0;
  return m;
}

// The call is logged before failure_ is checked, so calls() lists failed operations too; once
// fail_with is set, every recording operation returns that text.
Result<void> FakeWindow::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
  if (failure_) return err(*failure_);
  return ok();
}

// Getters log their call name and return a fixed or snapshotted value, failing like any other
// operation when fail_with was set.
template <class T>
Result<T> FakeWindow::query(std::string call, T value) {
  QV_TRY_VOID(record(std::move(call)));
  return value;
}

// The member pointer picks which bool is read; it is copied under the lock and the lock is
// released before query, because record takes the same non-recursive mutex.
Result<bool> FakeWindow::flag(std::string call, bool FakeWindow::*member) {
  bool v;
  {
    std::lock_guard lock(mutex_);
    v = this->*member;
  }
  return query(std::move(call), v);
}

// record locks mutex_ itself, so the flag is written under a second lock taken after it returns.
Result<void> FakeWindow::set_flag(std::string call, bool FakeWindow::*member, bool value) {
  QV_TRY_VOID(record(std::move(call)));
  std::lock_guard lock(mutex_);
  this->*member = value;
  return ok();
}

Result<std::optional<Monitor>> FakeWindow::current_monitor() { return query("current_monitor", std::optional(monitor())); }
Result<std::optional<Monitor>> FakeWindow::primary_monitor() { return query("primary_monitor", std::optional(monitor())); }
Result<std::vector<Monitor>> FakeWindow::available_monitors() {
  return query("available_monitors", std::vector<Monitor>{monitor()});
}
Result<std::optional<Monitor>> FakeWindow::monitor_from_point(double x, double y) {
  std::optional<Monitor> found;
  // Only points inside the single 1920 x 1080 monitor at the origin find it: (1919.5, 0) does,
  // while (1920, 0) and (-1, 5) find nothing.
  if (x >= 0 && y >= 0 && x < 1920 && y < 1080) found = monitor();
  return query("monitor_from_point", found);
}
Result<PhysicalPosition> FakeWindow::cursor_position() { return query("cursor_position", PhysicalPosition{10, 20}); }
Result<double> FakeWindow::scale_factor() { return query("scale_factor", 1.0); }
Result<PhysicalSize> FakeWindow::inner_size() { return query("inner_size", PhysicalSize{1600, 1000}); }
Result<PhysicalSize> FakeWindow::outer_size() { return query("outer_size", PhysicalSize{1600, 1000}); }
Result<PhysicalPosition> FakeWindow::inner_position() { return query("inner_position", PhysicalPosition{160, 56}); }
Result<PhysicalPosition> FakeWindow::outer_position() { return query("outer_position", PhysicalPosition{160, 56}); }
Result<void> FakeWindow::set_size(PhysicalSize size) {
  // Logged as, e.g., "set_size 1600x1000".
  return record("set_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
}
Result<void> FakeWindow::set_min_size(PhysicalSize size) {
  return record("set_min_size " + std::to_string(size.width) + "x" + std::to_string(size.height));
}
Result<void> FakeWindow::set_position(PhysicalPosition position) {
  return record("set_position " + std::to_string(position.x) + "," + std::to_string(position.y));
}
Result<void> FakeWindow::show() { return set_flag("show", &FakeWindow::visible_, true); }
Result<bool> FakeWindow::is_visible() { return flag("is_visible", &FakeWindow::visible_); }
Result<void> FakeWindow::request_close() { return record("request_close"); }
Result<void> FakeWindow::destroy() { return record("destroy"); }
Result<void> FakeWindow::minimize() { return set_flag("minimize", &FakeWindow::minimized_, true); }
Result<void> FakeWindow::unminimize() { return set_flag("unminimize", &FakeWindow::minimized_, false); }
Result<bool> FakeWindow::is_minimized() { return flag("is_minimized", &FakeWindow::minimized_); }
// Each call flips maximized_, so two calls leave the window as it was.
Result<void> FakeWindow::toggle_maximize() {
  QV_TRY_VOID(record("toggle_maximize"));
  std::lock_guard lock(mutex_);
  maximized_ = !maximized_;
  return ok();
}
Result<bool> FakeWindow::is_maximized() { return flag("is_maximized", &FakeWindow::maximized_); }
Result<void> FakeWindow::start_dragging() { return record("start_dragging"); }
Result<void> FakeWindow::set_focus() { return set_flag("set_focus", &FakeWindow::focused_, true); }
Result<bool> FakeWindow::is_focused() { return flag("is_focused", &FakeWindow::focused_); }
Result<void> FakeWindow::set_fullscreen(bool fullscreen) {
  QV_TRY_VOID(record(std::string("set_fullscreen ") + (fullscreen ? "true" : "false")));
  std::lock_guard lock(mutex_);
  fullscreen_ = fullscreen;
  return ok();
}
Result<bool> FakeWindow::is_fullscreen() { return flag("is_fullscreen", &FakeWindow::fullscreen_); }
Result<void> FakeWindow::set_title(const std::string& title) {
  QV_TRY_VOID(record("set_title " + title));
  std::lock_guard lock(mutex_);
  title_ = title;
  return ok();
}
Result<std::string> FakeWindow::title() {
  std::string v;
  {
    std::lock_guard lock(mutex_);
    v = title_;
  }
  return query("title", v);
}
Result<void> FakeWindow::set_background_color(std::optional<Rgba> color) {
  std::string text = "set_background_color ";
  // Channels are joined with commas, so Rgba{5, 8, 11, 255} logs "set_background_color
  // 5,8,11,255"; nullopt logs "none".
  if (color)
    text += std::to_string(color->r) + "," + std::to_string(color->g) + "," + std::to_string(color->b) + "," +
            std::to_string(color->a);
  else
    text += "none";
  QV_TRY_VOID(record(text));
  std::lock_guard lock(mutex_);
  background_ = color;
  return ok();
}
Result<void> FakeWindow::set_theme(std::optional<Theme> theme) {
  // Any theme other than Dark is logged as "light".
  QV_TRY_VOID(record(std::string("set_theme ") + (!theme ? "none" : *theme == Theme::Dark ? "dark" : "light")));
  std::lock_guard lock(mutex_);
  theme_ = theme;
  return ok();
}
Result<Theme> FakeWindow::theme() {
  Theme v;
  {
    std::lock_guard lock(mutex_);
    // With no theme set, or after set_theme(nullopt), the window reports Dark.
    v = theme_.value_or(Theme::Dark);
  }
  return query("theme", v);
}
// These four answers are fixed; no setter changes them.
Result<bool> FakeWindow::is_decorated() { return query("is_decorated", false); }
Result<bool> FakeWindow::is_resizable() { return query("is_resizable", true); }
Result<bool> FakeWindow::is_always_on_top() { return query("is_always_on_top", false); }
Result<bool> FakeWindow::is_enabled() { return query("is_enabled", true); }
// evaluate_script cannot report failure, so record's result is dropped; the script still appears
// in calls().
void FakeWindow::evaluate_script(const std::string& script) { (void)record("evaluate_script " + script); }

// Components ----------------------------------------------------------------------------------------------

ScriptedFileDialogs::~ScriptedFileDialogs() {
  // Completions are called in the order their dialogs opened.
  for (auto& done : open_) done(err("no answer from the test"));
}

void ScriptedFileDialogs::answer(Result<std::vector<std::string>> answer) {
  std::unique_lock lock(mutex_);
  // With no dialog waiting, the answer is queued; later opens and saves take kept answers in the
  // order they were given.
  if (open_.empty()) {
    answers_.push_back(std::move(answer));
    changed_.notify_all();
    return;
  }
  auto done = std::move(open_.front());
  open_.pop_front();
  changed_.notify_all();
  // The lock is released before the completion runs, so the completion may open another dialog or
  // query this component without deadlocking on mutex_.
  lock.unlock();
  done(std::move(answer));
}

bool ScriptedFileDialogs::answer_newest(Result<std::vector<std::string>> answer) {
  std::unique_lock lock(mutex_);
  if (open_.empty()) return false;
  // Takes from the back of open_, the dialog opened most recently, and leaves older ones for
  // answer.
  auto done = std::move(open_.back());
  open_.pop_back();
  changed_.notify_all();
  lock.unlock();
  done(std::move(answer));
  return true;
}

bool ScriptedFileDialogs::wait_for_dialogs(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // Counts every open and save request ever made, answered or not: after one open and one save, a
  // count of 2 is met even if both were answered.
  return changed_.wait_for(lock, limit, [&] { return opened_.size() + saved_.size() >= count; });
}

bool ScriptedFileDialogs::wait_until_answered(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // True at once when no answer is queued; otherwise it becomes true once dialogs have taken every
  // kept answer.
  return changed_.wait_for(lock, limit, [&] { return answers_.empty(); });
}

std::size_t ScriptedFileDialogs::open_dialogs() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

std::vector<OpenDialogRequest> ScriptedFileDialogs::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::vector<SaveDialogRequest> ScriptedFileDialogs::saved() const {
  std::lock_guard lock(mutex_);
  return saved_;
}

// Called with mutex_ held and the request already recorded.
void ScriptedFileDialogs::wait_for_answer(std::unique_lock<std::mutex>& lock, Completion<OpenDialogAnswer> done) {
  changed_.notify_all();  // a dialog was recorded
  // A dialog with no kept answer stays in open_; the caller's unique_lock releases mutex_ when it
  // returns.
  if (answers_.empty()) {
    open_.push_back(std::move(done));
    return;
  }
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  changed_.notify_all();  // an answer was taken
  // Unlocks before the completion, so it runs on the asking thread without the lock; the caller's
  // unique_lock then owns nothing and does not unlock again.
  lock.unlock();
  done(std::move(answer));
}

void ScriptedFileDialogs::open(const OpenDialogRequest& request, Completion<OpenDialogAnswer> done) {
  std::unique_lock lock(mutex_);
  opened_.push_back(request);
  wait_for_answer(lock, std::move(done));
}

void ScriptedFileDialogs::save(const SaveDialogRequest& request, Completion<SaveDialogAnswer> done) {
  std::unique_lock lock(mutex_);
  saved_.push_back(request);
  // The save completion is wrapped by answer_first_path because open_ holds completions of
  // OpenDialogAnswer, so save and open dialogs take answers from one queue, in order.
  wait_for_answer(lock, answer_first_path(std::move(done)));
}

void RecordingNotifier::show(std::string summary, std::string body) {
  std::lock_guard lock(mutex_);
  shown_.push_back({std::move(summary), std::move(body)});
}

std::vector<RecordingNotifier::Shown> RecordingNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

Result<void> RecordingOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  // Failure is checked before recording, so, unlike FakeWindow, failed opens are absent from
  // opened().
  if (failure_) return err(*failure_);
  opened_.push_back(url);
  return ok();
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingOpener::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

// FakeApp -------------------------------------------------------------------------------------------------

FakeApp::FakeApp()
    : events_(std::make_shared<EventHub>([delivered = delivered_](const std::string& label, const std::string& script) {
        // The lambda holds its own copy of delivered_, which is declared before events_ and so is
        // already built when this initializer runs.
        std::lock_guard lock(delivered->mutex);
        delivered->scripts.emplace_back(label, script);
      })) {
  context_.config.product_name = "Quorval";
  context_.config.version = "0.2.0";
  context_.config.identifier = "app.quorval.desktop";
  // The main window is 1600 x 1000, at least 1100 x 680, without decorations and hidden at start.
  WindowConfig main;
  main.label = "main";
  main.title = "Quorval";
  main.width = 1600;
  main.height = 1000;
  main.min_width = 1100;
  main.min_height = 680;
  main.decorations = false;
  main.visible = false;
  main.background_color = Rgba{5, 8, 11, 255};
  main.background_throttling = false;
  context_.config.windows.push_back(main);
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(label);
  std::lock_guard lock(mutex_);
  // A label already present is replaced: holders of the old window keep it, but lookups return the
  // new one.
  windows_[label] = w;
  return w;
}

FakeApp::~FakeApp() { tasks_->stop(); }

std::vector<std::pair<std::string, std::string>> FakeApp::delivered() const {
  std::lock_guard lock(delivered_->mutex);
  return delivered_->scripts;
}

void FakeApp::clear_delivered() {
  std::lock_guard lock(delivered_->mutex);
  delivered_->scripts.clear();
}

std::vector<int> FakeApp::exit_requests() const {
  std::lock_guard lock(mutex_);
  return exits_;
}

std::vector<WindowConfig> FakeApp::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

std::size_t FakeApp::run_posted() {
  // The queue is swapped out under the lock and run without it, so posted work may call FakeApp or
  // post more; anything posted during this run waits for the next call.
  std::deque<std::function<void()>> work;
  {
    std::lock_guard lock(mutex_);
    work.swap(posted_);
  }
  for (auto& fn : work) fn();
  return work.size();
}

std::shared_ptr<Window> FakeApp::window(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

// Each fake window has one webview carrying its own label, so a webview label is looked up as a
// window label.
std::shared_ptr<Window> FakeApp::webview_window(std::string_view webview_label) { return window(webview_label); }

std::vector<std::shared_ptr<Window>> FakeApp::windows() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Window>> out;
  // std::map yields the windows in label order.
  for (const auto& [label, w] : windows_) out.push_back(w);
  return out;
}

Result<std::shared_ptr<Window>> FakeApp::create_window(const WindowConfig& config) {
  {
    std::lock_guard lock(mutex_);
    created_.push_back(config);
  }
  return std::shared_ptr<Window>(add_window(config.label));
}

void FakeApp::request_exit(int code) {
  std::lock_guard lock(mutex_);
  exits_.push_back(code);
}

std::vector<std::string> FakeApp::menu_items() const {
  std::lock_guard lock(mutex_);
  return menu_items_;
}

int FakeApp::restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

void FakeApp::restart() {
  {
    std::lock_guard lock(mutex_);
    ++restarts_;
  }
  // The count is updated before throwing, so restarts() already reflects it when the test catches
  // Restarted.
  throw Restarted{};
}

void FakeApp::activate_menu_item(std::string id) {
  std::lock_guard lock(mutex_);
  menu_items_.push_back(std::move(id));
}

void FakeApp::post_to_gui(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

// RecordingReply ------------------------------------------------------------------------------------------

void RecordingReply::send(bool ok, std::string body) {
  {
    std::lock_guard lock(mutex_);
    ++sends_;
    // Every send counts, but only the first answer is kept; later sends cannot replace it, so a
    // double reply shows only in sends().
    if (!answer_) answer_ = Answer{ok, std::move(body)};
  }
  // Notified after the lock is released; this wakes wait.
  answered_.notify_all();
}

int RecordingReply::sends() const {
  std::lock_guard lock(mutex_);
  return sends_;
}

std::optional<RecordingReply::Answer> RecordingReply::answer() const {
  std::lock_guard lock(mutex_);
  return answer_;
}

std::optional<RecordingReply::Answer> RecordingReply::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate's result is ignored and answer_ is returned either way, nullopt after a timeout.
  answered_.wait_for(lock, limit, [this] { return answer_.has_value(); });
  return answer_;
}

std::optional<std::string> RecordingReply::error_text() const {
  auto a = answer();
  if (!a || a->ok) return std::nullopt;
  // A rejected answer's body is one JSON string, decoded here; a successful answer, or no answer,
  // yields nothing.
  return Json::parse(a->body).get<std::string>();
}

Result<ByteBuffer> FakeIpcBody::read() {
  // The counter is shared, so a test can still read it after the body is moved into a request;
  // each read returns a fresh copy of the same text.
  ++*reads_;
  return ByteBuffer::copy_of(text_);
}

platform::IpcRequest page_call(std::string command, std::unique_ptr<platform::IpcBody> body,
                               std::shared_ptr<RecordingReply> reply) {
  // Mimics a JSON POST from the app origin, with window and webview both labelled "main" to match
  // the main window configuration.
  platform::IpcRequest request;
  request.command = std::move(command);
  request.method = "POST";
  request.origin = std::string(platform::kAppOrigin);
  request.content_type = "application/json";
  request.body = std::move(body);
  request.window_label = request.webview_label = "main";
  request.reply = std::move(reply);
  return request;
}

}  // namespace quorval::test
