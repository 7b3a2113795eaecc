// The updater component as the application registers it: the configuration's "updater" settings, the installed
// package version and the package kind of the running executable. The update commands find it among the
// application's states by its type; it creates updaters and installs their verified packages.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/app/app_handle.hpp"
#include "platform/components/updater/install.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/util/json.hpp"
#include "platform/util/result.hpp"
#include "platform/util/semver.hpp"

namespace quorval::updater {

class UpdaterComponent {
 public:
  // `settings` is the "updater" object of the plugin settings (null when there is none); `extra_ca_file`, for
  // tests only, a certificate file trusted besides the system's store.
  UpdaterComponent(Json settings, std::string extra_ca_file, SemVer version, PackageKind kind,
                   InstallOptions install);

  // The component of the running application: the context's plugin settings and package version, the kind
  // that this executable's mark names, and installation into this process's files.
  static UpdaterComponent for_app(const platform::AppContext& context, std::string extra_ca_file);

  // A new updater from the registered settings. Fails with the settings' or the updater's text.
  Result<Updater> create() const;

  // Installs `bytes`, the verified package of `update`, for the update's package kind. Blocks until done.
  Result<void> install(const Update& update, std::span<const std::uint8_t> bytes) const;

  PackageKind kind() const { return kind_; }

 private:
  Json settings_;
  std::string extra_ca_file_;
  SemVer version_;
  PackageKind kind_;
  InstallOptions install_;
};

}  // namespace quorval::updater
