// The updater component as the application registers it: the settings, installed package version and package
// kind read at start-up. The update commands find it among the application's states by its type; it creates
// updaters and installs their verified packages.
#pragma once

#include <cstdint>
#include <span>

#include "platform/components/updater/install.hpp"
#include "platform/components/updater/settings.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/util/result.hpp"

namespace quorval::updater {

class UpdaterComponent {
 public:
  UpdaterComponent(ComponentSettings settings, InstallOptions install);

  // The component of the running application: installation into this process's files.
  static UpdaterComponent for_this_process(ComponentSettings settings);

  // A new updater from the registered settings. Fails with the updater's text.
  Result<Updater> create() const;

  // Installs `bytes`, the verified package of `update`, for the update's package kind. Blocks until done.
  Result<void> install(const Update& update, std::span<const std::uint8_t> bytes) const;

  PackageKind kind() const { return settings_.kind; }

 private:
  ComponentSettings settings_;
  InstallOptions install_;
};

}  // namespace quorval::updater
