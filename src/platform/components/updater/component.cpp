/*
 * Holds the registered settings and install options, makes each updater from the settings, and
 * installs a verified package with a copy of the stored install options whose package kind is the
 * update's own.
 */
#include "platform/components/updater/component.hpp"

namespace quorval::updater {

UpdaterComponent::UpdaterComponent(ComponentSettings settings, InstallOptions install)
    : settings_(std::move(settings)), install_(std::move(install)) {}

UpdaterComponent UpdaterComponent::for_this_process(ComponentSettings settings) {
  InstallOptions install = InstallOptions::for_this_process(settings.kind);
  return UpdaterComponent(std::move(settings), std::move(install));
}

Result<Updater> UpdaterComponent::create() const {
  return Updater::create(settings_.settings, settings_.version, settings_.kind);
}

Result<void> UpdaterComponent::install(const Update& update, std::span<const std::uint8_t> bytes) const {
  InstallOptions options = install_;
  // The update's kind replaces the start-up kind only in this copy, so `install_` stays unchanged.
  options.kind = update.kind;
  return install_package(bytes, options);
}

}  // namespace quorval::updater
