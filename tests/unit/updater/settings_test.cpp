/*
 * Tests the updater's settings and small helpers: reading a JSON object into `Settings` and
 * creating an `Updater` from it, parsing Content-Length, status text, this build's package-kind
 * mark, and the ordered platform targets. `create_outcome` turns a failure at either step into its
 * error text, so each case compares one string. A failure in `from_json` returns before `create`
 * is tried.
 */
#include <gtest/gtest.h>

#include "platform/components/updater/http.hpp"
#include "platform/components/updater/package_kind.hpp"
#include "platform/components/updater/updater.hpp"
#include "platform/util/json.hpp"

namespace quorval::test {

using namespace quorval::updater;
namespace {

std::string create_outcome(const Json& json) {
  auto settings = Settings::from_json(json);
  if (!settings.ok()) return settings.error_text();
  auto updater = Updater::create(settings.value(), SemVer::parse("0.2.0-alpha.28").value(), PackageKind::AppImage);
  return updater.ok() ? "created" : updater.error_text();
}

// The cases show that a missing or empty endpoint list is rejected, as is any non-https entry,
// including the second of two. A text that is not a URL, a non-list `endpoints` value, a header
// name with a space and a header value holding CR LF are rejected too. A tab inside a header value
// is accepted.
TEST(UpdaterSettings, creating_an_updater_needs_https_endpoints_and_sound_headers) {
  struct Case {
    const char* json;
    const char* expected;
  } cases[] = {
      {R"({"pubkey":"x"})", "Updater does not have any endpoints set."},
      {R"({"endpoints":[],"pubkey":"x"})", "Updater does not have any endpoints set."},
      {R"({"endpoints":["http://example.invalid/latest.json"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"endpoints":["https://a.invalid/x.json","ftp://b.invalid/x.json"]})",
       "The configured updater endpoint must use a secure protocol like `https`."},
      {R"({"endpoints":["not a url"]})", "the updater endpoint `not a url` is not a valid URL"},
      {R"({"endpoints":"https://a.invalid/x.json"})", "the updater setting `endpoints` must be a list of URL texts"},
      {R"({"endpoints":["https://a.invalid/x.json"],"headers":{"Bad Name":"v"}})", "invalid HTTP header name"},
      {R"({"endpoints":["https://a.invalid/x.json"],"headers":{"X-Ok":"a\r\nX-Injected: b"}})",
       "failed to parse header value"},
      {R"({"endpoints":["https://a.invalid/x.json"],"pubkey":"x","headers":{"X-Ok":"a\tb"},"timeout":30})", "created"},
      {R"([1])", "the updater settings must be a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(create_outcome(Json::parse(c.json)), c.expected) << c.json;
}

TEST(UpdaterSettings, reads_the_configured_object_into_values) {
  // The optional second argument becomes `request.extra_ca_file`. With no `headers` key, the
  // header list comes out empty.
  auto s = Settings::from_json(Json::parse(R"({"endpoints":["https://a.invalid/l.json"],"pubkey":"cHVi"})"), "/ca.pem");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->endpoints, std::vector<std::string>{"https://a.invalid/l.json"});
  EXPECT_EQ(s->pubkey, "cHVi");
  EXPECT_EQ(s->request.extra_ca_file, "/ca.pem");
  EXPECT_TRUE(s->request.headers.empty());
}

// A leading `+` is accepted, but `-` is not. The largest value accepted is 2^64−1 =
// 18446744073709551615; one more overflows and gives `nullopt`. Any byte other than a digit
// rejects the whole value, including a space, a control byte or a non-ASCII byte.
TEST(ContentLength, only_an_unsigned_decimal_that_fits_sixty_four_bits_is_a_length) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {"3000000", 3000000},
      {"+12", 12},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"1\x01", std::nullopt},
      {"12\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_content_length(c.value), c.expected) << c.value;
}

// Codes without a known reason phrase, including 0 and 299, keep the number and add `<unknown
// status code>`.
TEST(StatusText, gives_the_code_and_its_standard_reason_phrase) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  EXPECT_EQ(status_text(0), "0 <unknown status code>");
}

// This test build reads as AppImage. Each listed kind's name maps back to that kind, and matching
// is case-sensitive, so `DEB`, like an empty or unknown name, gives `None`.
TEST(PackageKindMark, this_build_is_marked_as_an_app_image_and_names_map_both_ways) {
  EXPECT_EQ(read_package_kind(), PackageKind::AppImage);
  for (auto kind : {PackageKind::Deb, PackageKind::Rpm, PackageKind::AppImage, PackageKind::Msi, PackageKind::Nsis})
    EXPECT_EQ(package_kind_from_name(package_kind_name(kind)), kind);
  EXPECT_EQ(package_kind_from_name(""), PackageKind::None);
  EXPECT_EQ(package_kind_from_name("DEB"), PackageKind::None);
  EXPECT_EQ(package_kind_from_name("snap"), PackageKind::None);
}

// The kind-suffixed platform comes first and the plain one second; `None` gives only the plain
// platform.
TEST(UpdaterTargets, the_marked_kind_is_tried_before_the_plain_platform) {
  EXPECT_EQ(Updater::targets(PackageKind::AppImage).value(),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(Updater::targets(PackageKind::Deb).value(), (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(Updater::targets(PackageKind::None).value(), std::vector<std::string>{"linux-x86_64"});
}

}  // namespace
}  // namespace quorval::test
