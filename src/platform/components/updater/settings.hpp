// The updater component's settings as typed values: what the application reads and checks once at start-up
// and registers the component with, so that no update command reads configuration text at run time.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/components/updater/http.hpp"
#include "platform/components/updater/package_kind.hpp"
#include "platform/util/json_fwd.hpp"
#include "platform/util/result.hpp"
#include "platform/util/semver.hpp"

namespace quorval::updater {

// The longest one manifest request may take, from its connection to its last byte. A manifest is a document
// of a few kilobytes: a minute covers the 30 s the connection may take and a transfer over the poorest link
// many times over, while a server that trickles it (which the stall limit, one byte a minute, lets through)
// holds a check, and every check queued behind it, no longer than that. The package download has no such
// deadline: it may rightly take long, and only its stall limit applies.
inline constexpr std::chrono::seconds kManifestDeadline{60};

// The component's settings, from the "updater" object of the plugin settings: "endpoints" (a list of https
// URLs, tried in order) and "pubkey" (the Base64 form of a minisign public key file); optionally "headers"
// (an object of header texts), "timeout" (seconds for a whole request) and "proxy" (a proxy URL).
//
// Reading the object checks the form of each member; whether the endpoints are there and use https is
// checked when an updater is created from the settings, so an update check answers those faults.
struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  RequestSettings request;
  // The deadline of each manifest request (the settings' own time-out wins when it is shorter). Not read from
  // the settings object; tests shorten it.
  std::chrono::milliseconds manifest_deadline = kManifestDeadline;

  // `extra_ca_file` is for tests only: a certificate file trusted besides the system's store.
  static Result<Settings> from_json(const Json& updater, std::string extra_ca_file = {});
  friend bool operator==(const Settings&, const Settings&) = default;
};

// Everything the component is registered with: its settings, the installed package version against which an
// offered release is weighed, and the kind of package that this executable's mark names.
struct ComponentSettings {
  Settings settings;
  SemVer version;
  PackageKind kind = PackageKind::None;
};

}  // namespace quorval::updater
