// The opener component: hands a URL to the desktop's default handler (xdg-open), started detached, never
// through a shell, with the URL as its one argument and an environment cleaned of AppImage entries.
#pragma once

#include <memory>
#include <string>

#include "platform/components/opener/opener.hpp"

namespace quorval::platform {

class DesktopOpener final : public Opener {
 public:
  // `launcher` is looked up in PATH when it holds no "/".
  explicit DesktopOpener(std::string launcher = "xdg-open") : launcher_(std::move(launcher)) {}
  Result<void> open_url(const std::string& url) override;

 private:
  std::string launcher_;
};

std::shared_ptr<Opener> make_desktop_opener();

}  // namespace quorval::platform
