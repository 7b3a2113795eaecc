#include "platform/components/updater/component.hpp"

#include "platform/components/updater/package_kind.hpp"

namespace quorval::updater {

namespace {
constexpr std::string_view kPluginName = "updater";
}  // namespace

UpdaterComponent::UpdaterComponent(Json settings, std::string extra_ca_file, SemVer version, PackageKind kind,
                                   InstallOptions install)
    : settings_(std::move(settings)),
      extra_ca_file_(std::move(extra_ca_file)),
      version_(std::move(version)),
      kind_(kind),
      install_(std::move(install)) {}

UpdaterComponent UpdaterComponent::for_app(const platform::AppContext& context, std::string extra_ca_file) {
  const Json& plugins = context.config.plugins;
  Json settings = plugins.is_object() && plugins.contains(kPluginName) ? plugins.at(std::string(kPluginName)) : Json();
  PackageKind kind = read_package_kind();
  return UpdaterComponent(std::move(settings), std::move(extra_ca_file), context.package.version, kind,
                          InstallOptions::for_this_process(kind));
}

Result<Updater> UpdaterComponent::create() const {
  // Without settings the component has no endpoint, which is what creating an updater then says.
  const Json& json = settings_.is_null() ? Json::object() : settings_;
  auto settings = QV_TRY(Settings::from_json(json, extra_ca_file_));
  return Updater::create(std::move(settings), version_, kind_);
}

Result<void> UpdaterComponent::install(const Update& update, std::span<const std::uint8_t> bytes) const {
  InstallOptions options = install_;
  options.kind = update.kind;
  return install_package(bytes, options);
}

}  // namespace quorval::updater
