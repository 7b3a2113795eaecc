/*
 * Turns the "updater" settings object into typed values, checks release manifests and downloads
 * release packages. Settings::from_json checks the type of each member, and Updater::create then
 * rejects missing or non-https endpoints. Updater::check tries the endpoints in order. Each fetch
 * streams into a ManifestSink under a shortened deadline, and evaluate_manifest then decides
 * whether the offered release is newer and which platform entry to use. Update::download streams
 * the package into a PackageSink, which caps its size, reports progress and may feed a BLAKE2b
 * hash as chunks land. It answers the bytes only after their minisign signature verifies.
 */
#include "platform/components/updater/updater.hpp"

#include <algorithm>
#include <new>

#include "platform/components/updater/manifest.hpp"
#include "platform/components/updater/minisign.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"

namespace quorval::updater {
namespace {

constexpr std::string_view kSettingsNotObject = "the updater settings must be a JSON object";
constexpr std::string_view kSettingType = "the updater setting `{}` must be {}";
constexpr std::string_view kInvalidEndpoint = "the updater endpoint `{}` is not a valid URL";
constexpr std::string_view kPackageTooLarge = "the update package is larger than the limit of {} bytes";
constexpr std::string_view kCallbackFailed = "the download's progress callback failed";
constexpr std::string_view kPackageNoMemory = "not enough memory to hold the update package of {} bytes";

constexpr std::string_view kManifestAccept = "application/json";
constexpr std::string_view kPackageAccept = "application/octet-stream";

#if defined(__linux__)
constexpr std::string_view kOs = "linux";
#elif defined(__APPLE__)
constexpr std::string_view kOs = "darwin";
#elif defined(_WIN32)
constexpr std::string_view kOs = "windows";
#else
// Left empty on other systems so that Updater::targets fails with kUnsupportedOs instead of naming
// a target; kArch does the same for architectures.
constexpr std::string_view kOs = {};
#endif

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__i386__)
constexpr std::string_view kArch = "x86";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#elif defined(__arm__)
constexpr std::string_view kArch = "arm";
#else
constexpr std::string_view kArch = {};
#endif

bool success(long status) { return status >= 200 && status <= 299; }

Error setting_type(std::string_view name, std::string_view expected) {
  return err(format(kSettingType, name, expected));
}

// The manifest's body, refused when the status is not a success or the body grows past the bound.
class ManifestSink final : public BodySink {
 public:
  // Refuses as soon as the announced length is above 4 MiB (4u << 20 = 4194304), so an oversized
  // body is never read; both refusals give the same kFetchFailed text.
  bool on_response(long status, std::optional<std::uint64_t> length) override {
    if (!success(status) || (length && *length > kMaxManifestBytes)) return fail();
    return true;
  }
  bool on_chunk(const char* data, std::size_t size) override {
    // Checked before appending, so the body never passes the bound: with 4194300 bytes held, a
    // 10-byte chunk fails.
    if (body.size() + size > kMaxManifestBytes) return fail();
    body.append(data, size);  // an allocation failure is caught by the HTTP client and told as a text
    return true;
  }
  std::string body;
  std::optional<Error> error;

 private:
  bool fail() {
    error = err(std::string(kFetchFailed));
    return false;
  }
};

// The package's body. Its buffer grows with what arrives, never past the announced length (while the package
// is within it) or the size cap, so an announcement alone reserves nothing.
class PackageSink final : public BodySink {
 public:
  PackageSink(const ChunkCallback& on_chunk, minisign::PrehashState* hash) : on_chunk_(on_chunk), hash_(hash) {}

  bool on_response(long status, std::optional<std::uint64_t> length) override {
    if (!success(status)) return fail(format(kDownloadStatus, status_text(status)));
    length_ = length;
    // The length is stored even when it is too large, but the transfer stops here anyway.
    if (length && *length > kMaxPackageBytes) return fail(format(kPackageTooLarge, std::to_string(kMaxPackageBytes)));
    return true;
  }
  bool on_chunk(const char* data, std::size_t size) override {
    // The cap is checked before the progress callback, so a refused chunk is never reported as
    // received.
    if (bytes.size() + size > kMaxPackageBytes) return fail(format(kPackageTooLarge, std::to_string(kMaxPackageBytes)));
    // A throwing callback must not unwind through the HTTP client, so any exception becomes a
    // failure text and stops the transfer.
    try {
      if (on_chunk_) on_chunk_(size, length_);
    } catch (...) {
      return fail(std::string(kCallbackFailed));
    }
    try {
      make_room(size);
      auto* first = reinterpret_cast<const std::uint8_t*>(data);
      bytes.insert(bytes.end(), first, first + size);
    } catch (const std::bad_alloc&) {
      return fail(format(kPackageNoMemory, std::to_string(bytes.size() + size)));
    }
    // The hash is fed from the buffer after the insert succeeded; last(size) is exactly this
    // chunk, so a chunk that failed to store is never hashed.
    if (hash_) hash_->update(std::span(bytes).last(size));
    return true;
  }
  std::vector<std::uint8_t> bytes;
  std::optional<Error> error;

 private:
  // Doubles the room when a chunk does not fit, up to the announced length while the package is within it,
  // else up to the cap.
  void make_room(std::size_t size) {
    std::uint64_t needed = bytes.size() + size;
    if (needed <= bytes.capacity()) return;
    // The announced length bounds the reservation only while it still covers what has arrived; a
    // server that sends more than it announced falls back to the 1 GiB cap.
    std::uint64_t bound = length_ && *length_ >= needed ? *length_ : kMaxPackageBytes;
    // Example: first chunk of 16384 bytes, capacity 0, announced 102400. Room is max(16384, 0,
    // 262144) = 262144 and the bound is 102400, so 102400 is reserved. With no announced length,
    // 262144 is reserved.
    std::uint64_t room = std::max<std::uint64_t>({needed, std::uint64_t{bytes.capacity()} * 2, kFirstRoom});
    bytes.reserve(static_cast<std::size_t>(std::min(room, bound)));
  }
  bool fail(std::string text) {
    error = err(std::move(text));
    return false;
  }
  static constexpr std::uint64_t kFirstRoom = 256 * 1024;
  // Held by reference: the sink lives only inside Update::download, within the lifetime of the
  // callback it was given.
  const ChunkCallback& on_chunk_;
  minisign::PrehashState* hash_;
  std::optional<std::uint64_t> length_;
};

}  // namespace

// Absent or null members keep their defaults; an empty or missing endpoint list is accepted here
// and refused by Updater::create.
Result<Settings> Settings::from_json(const Json& updater, std::string extra_ca_file) {
  if (!updater.is_object()) return err(std::string(kSettingsNotObject));
  Settings s;
  s.request.extra_ca_file = std::move(extra_ca_file);
  if (auto it = updater.find("endpoints"); it != updater.end() && !it->is_null()) {
    if (!it->is_array()) return setting_type("endpoints", "a list of URL texts");
    for (const auto& e : *it) {
      if (!e.is_string()) return setting_type("endpoints", "a list of URL texts");
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = updater.find("pubkey"); it != updater.end() && !it->is_null()) {
    if (!it->is_string()) return setting_type("pubkey", "a text");
    s.pubkey = it->get<std::string>();
  }
  if (auto it = updater.find("headers"); it != updater.end() && !it->is_null()) {
    if (!it->is_object()) return setting_type("headers", "an object of header texts");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return setting_type("headers", "an object of header texts");
      // Each header must pass check_header; the first faulty one ends the read with its error.
      QV_TRY_VOID(check_header(name, value.get_ref<const std::string&>()));
      s.request.headers.emplace_back(name, value.get<std::string>());
    }
  }
  if (auto it = updater.find("timeout"); it != updater.end() && !it->is_null()) {
    // The time-out must lie in (0, 86400] seconds. It is converted to milliseconds truncating
    // toward zero, so 2.5 becomes 2500 ms.
    if (!it->is_number() || it->get<double>() <= 0 || it->get<double>() > 24 * 3600)
      return setting_type("timeout", "a number of seconds above 0");
    s.request.timeout = std::chrono::milliseconds(static_cast<std::int64_t>(it->get<double>() * 1000));
  }
  if (auto it = updater.find("proxy"); it != updater.end() && !it->is_null()) {
    if (!it->is_string()) return setting_type("proxy", "a URL text");
    s.request.proxy = it->get<std::string>();
  }
  return s;
}

Result<Updater> Updater::create(Settings settings, SemVer current_version, PackageKind kind) {
  // Emptiness is checked first, then each endpoint in order. The first endpoint without a readable
  // scheme, or with a scheme other than https, ends the check.
  if (settings.endpoints.empty()) return err(std::string(kNoEndpoints));
  for (const auto& endpoint : settings.endpoints) {
    auto scheme = url_scheme(endpoint);
    if (!scheme) return err(format(kInvalidEndpoint, endpoint));
    if (*scheme != "https") return err(std::string(kInsecureEndpoint));
  }
  return Updater(std::move(settings), std::move(current_version), kind);
}

Result<std::vector<std::string>> Updater::targets(PackageKind kind) {
  if (kOs.empty()) return err(std::string(kUnsupportedOs));
  if (kArch.empty()) return err(std::string(kUnsupportedArch));
  std::string base = std::string(kOs) + "-" + std::string(kArch);
  std::vector<std::string> out;
  // For Deb on linux x86_64 this yields ["linux-x86_64-deb", "linux-x86_64"]. For None,
  // package_kind_name is empty, so only "linux-x86_64" is listed.
  if (auto name = package_kind_name(kind); !name.empty()) out.push_back(base + "-" + std::string(name));
  out.push_back(base);
  return out;
}

Result<std::optional<Update>> evaluate_manifest(std::string_view text, const Settings& settings,
                                                const SemVer& current_version, PackageKind kind) {
  auto manifest = QV_TRY(Manifest::parse(text));
  const Release& release = manifest.release();
  // An equal or older release answers no update before targets are computed, so an unsupported
  // system or architecture is reported only when a newer release is offered.
  if (compare_precedence(release.semver, current_version) <= 0) return std::optional<Update>();
  auto targets = QV_TRY(Updater::targets(kind));
  auto location = QV_TRY(manifest.package_for(targets));
  return std::optional<Update>(Update{
      .version = release.version,
      .notes = release.notes,
      .pub_date = release.pub_date,
      .target = std::move(location.target),
      .url = std::move(location.url),
      .signature = std::move(location.signature),
      .current_version = current_version,
      .kind = kind,
      .request = settings.request,
      .settings = settings,
  });
}

Result<std::optional<Update>> Updater::check_endpoint(const std::string& endpoint) const {
  ManifestSink sink;
  RequestSettings within_deadline = settings_.request;
  // Example: a 120 s time-out gives 60 s, a 10 s time-out stays 10 s, and no time-out gives the 60
  // s deadline.
  within_deadline.timeout = std::min(settings_.request.timeout.value_or(settings_.manifest_deadline),
                                     settings_.manifest_deadline);
  GetRequest request{.url = endpoint, .accept = std::string(kManifestAccept), .protocols = "https",
                     .settings = &within_deadline};
  // StoppedBySink means the sink refused and therefore set its error; other transfer failures
  // leave through QV_TRY.
  if (QV_TRY(http_get(request, sink)) == GetOutcome::StoppedBySink) return *sink.error;
  return evaluate_manifest(sink.body, settings_, current_, kind_);
}

Result<std::optional<Update>> Updater::check() const {
  std::optional<Error> last;
  for (const auto& endpoint : settings_.endpoints) {
    auto result = check_endpoint(endpoint);
    // Any success ends the loop, including "no update", so later endpoints are not asked.
    if (result.ok()) return result;
    last = std::move(result).error();
  }
  // Only create builds an Updater and it refuses an empty endpoint list, so at least one failure
  // was stored when the loop ends without success.
  return *last;
}

Result<std::vector<std::uint8_t>> Update::download(const ChunkCallback& on_chunk, const FinishCallback& on_finish) const {
  // The key and the signature are read before the transfer so that a prehashed signature's hash can be fed
  // with the package as it lands in the buffer, while it is still in the cache; their faults are told only
  // after the download, as for any other verification fault.
  auto key = minisign::read_public_key(settings.pubkey);
  auto sig = minisign::read_signature(signature);
  std::optional<minisign::PrehashState> hash;
  // Only a prehashed signature with a readable key is hashed during the transfer; a legacy "Ed"
  // signature is verified over the whole buffer afterwards.
  if (key.ok() && sig.ok() && sig->prehashed) hash.emplace();

  PackageSink sink(on_chunk, hash ? &*hash : nullptr);
  // Over https only, redirects included: the signature proves who made a package but not that it is the
  // latest, and on a plain http leg an older package signed with the same key could be swapped in.
  GetRequest get{.url = url, .accept = std::string(kPackageAccept), .protocols = "https", .settings = &request};
  if (QV_TRY(http_get(get, sink)) == GetOutcome::StoppedBySink) return *sink.error;
  // The finish callback runs before any key, signature or verification fault is answered, so
  // progress always closes once the transfer completes.
  if (on_finish) on_finish();
  if (!key.ok()) return std::move(key).error();
  if (!sig.ok()) return std::move(sig).error();
  if (hash) {
    QV_TRY_VOID(minisign::verify_prehashed(key.value(), sig.value(), hash->finish()));
  } else {
    QV_TRY_VOID(minisign::verify(key.value(), sig.value(), sink.bytes));
  }
  // The buffer is moved out, so the package is not copied on return.
  return std::move(sink.bytes);
}

}  // namespace quorval::updater
