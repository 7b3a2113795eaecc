// The notification component: desktop notifications through the D-Bus service org.freedesktop.Notifications
// (its Notify call over the session bus). The application name and the icon name are the executable's file name.
#pragma once

#include <memory>
#include <string>

#include "platform/components/notifier/notifier.hpp"
#include "platform/util/result.hpp"

namespace quorval::platform {

class DesktopNotifier final : public Notifier {
 public:
  DesktopNotifier();
  // Hands the showing to the blocking pool of the task runtime, which makes the D-Bus call. The caller
  // learns nothing of how it went: no service, a refused call and a shown notification look alike.
  void show(tasks::TaskRuntime& tasks, std::string summary, std::string body) override;

  // What show() does on its task: one blocking D-Bus call. Fails with the bus's text.
  Result<void> show_now(const std::string& summary, const std::string& body);

 private:
  static Result<void> show_as(const std::string& app_name, const std::string& summary, const std::string& body);
  std::string app_name_;
};

std::shared_ptr<Notifier> make_desktop_notifier();

}  // namespace quorval::platform
