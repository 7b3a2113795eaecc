// A top-level GTK window holding one WebKit webview: the platform layer's `Window`.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "platform/app/config.hpp"
#include "platform/app/window.hpp"
#include "platform/gtk/gobject_ptr.hpp"

namespace quorval::platform {

class GtkApp;

// Wraps one GTK top-level window with exactly one webview in it; the window and its webview share
// one label, so webview_labels always returns a list holding only that label.
class GtkWebviewWindow final : public Window {
 public:
  GtkWebviewWindow(GtkApp& app, GtkWidget* window, WebKitWebView* webview, std::string label);
  ~GtkWebviewWindow() override;

  GtkWidget* gtk_window() const { return window_; }
  WebKitWebView* webview() const { return webview_; }
  // Only window_ is checked, which is enough because forget_widgets clears both pointers together.
  bool alive() const { return window_ != nullptr; }
  // Called when GTK destroys the window: the widgets are gone from here on.
  void forget_widgets() {
    // Both pointers are cleared here together, so from now on alive() is false. Any member that
    // reaches the widgets must not use these pointers after this.
    window_ = nullptr;
    webview_ = nullptr;
  }

  std::string label() const override { return label_; }
  // A window holds one webview, so the list has one entry: the window's own label.
  std::vector<std::string> webview_labels() const override { return {label_}; }

  Result<std::optional<Monitor>> current_monitor() override;
  Result<std::optional<Monitor>> primary_monitor() override;
  Result<std::vector<Monitor>> available_monitors() override;
  Result<std::optional<Monitor>> monitor_from_point(double x, double y) override;
  Result<PhysicalPosition> cursor_position() override;
  Result<double> scale_factor() override;

  Result<PhysicalSize> inner_size() override;
  Result<PhysicalSize> outer_size() override;
  Result<PhysicalPosition> inner_position() override;
  Result<PhysicalPosition> outer_position() override;
  Result<void> set_size(PhysicalSize size) override;
  Result<void> set_min_size(PhysicalSize size) override;
  Result<void> set_position(PhysicalPosition position) override;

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
  Result<void> set_background_color(std::optional<Rgba> color) override;
  Result<void> set_theme(std::optional<Theme> theme) override;
  Result<Theme> theme() override;
  Result<bool> is_decorated() override;
  Result<bool> is_resizable() override;
  Result<bool> is_always_on_top() override;
  Result<bool> is_enabled() override;

  void evaluate_script(const std::string& script) override;

 private:
  Result<void> require_alive() const;
  int scale() const;
  GdkWindowState window_state() const;

  // This is a reference, so the GtkApp must outlive every window built on it.
  GtkApp& app_;
  // These are raw widget pointers. They are null once forget_widgets has run after GTK destroyed
  // the window.
  GtkWidget* window_;
  WebKitWebView* webview_;
  std::string label_;
  GObjectPtr<GtkCssProvider> background_css_;
  bool always_on_top_ = false;
};

// Describes a GDK monitor in physical pixels.
Monitor describe_monitor(GdkMonitor* monitor);

}  // namespace quorval::platform
