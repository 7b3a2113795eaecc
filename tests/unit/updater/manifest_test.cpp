/*
 * Tests `evaluate_manifest`, which reads a release manifest's JSON text against the current
 * version and package kind, and returns an error, no update, or an `Update`. The `outcome` helper
 * flattens each result into one string, so each table-driven case lists a manifest and the exact
 * text expected. The replaced global `operator new` adds every allocated byte to
 * `allocated_bytes`, and the size test samples that counter before and after one evaluation. The
 * counter is shared by the whole program, so the measured difference also includes any allocation
 * made by another thread in that window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "platform/components/updater/updater.hpp"

// Every allocation of this test program is counted, so a test can bound what one reading costs in memory, and
// through it in time, without timing anything.
namespace {
// Atomic because any thread may allocate. Nothing ever subtracts from it, since the delete
// replacements only free, so a test reads the difference of two loads and not a current total.
std::atomic<std::size_t> allocated_bytes{0};
}  // namespace

// Replacing the global allocation function counts allocations made inside the library under test
// too, not just those in this file.
void* operator new(std::size_t size) {
  allocated_bytes += size;
  // A zero-byte request asks `malloc` for one byte so that a non-null pointer comes back, yet it
  // adds zero to the count.
  if (void* p = std::malloc(size ? size : 1)) return p;
  // A failing `malloc` throws straight away; no new-handler is called first.
  throw std::bad_alloc();
}
// Compiler fault: g++ 12 takes the replacements below for a mismatched pair (they pair malloc with free, which
// it cannot see across them). Remove the pragmas once -Wmismatched-new-delete no longer fires here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The sized form is replaced too, so sized deallocations also end in `free` and match the `malloc`
// above.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace quorval::test {

using namespace quorval::updater;
namespace {

SemVer version(const char* text) { return SemVer::parse(text).value(); }

// "update <version> <target> <url> notes=<notes>", "no update", or the error text.
std::string outcome(const std::string& manifest, PackageKind kind = PackageKind::AppImage,
                    const char* current = "0.2.0-alpha.28") {
  // Default `Settings` leave only the manifest, the current version and the kind to steer the
  // result. With the default current version `0.2.0-alpha.28`, every `0.3.0` manifest is newer.
  auto r = evaluate_manifest(manifest, Settings{}, version(current), kind);
  if (!r.ok()) return r.error_text();
  // The ok value is an optional `Update`: empty means the manifest's version is not above the
  // current one.
  if (!r->has_value()) return "no update";
  const Update& u = **r;
  // A manifest with a top-level url and no `platforms` gives an empty target, which leaves two
  // spaces between version and url in the expected texts.
  return "update " + u.version + " " + u.target + " " + u.url + " notes=" + u.notes.value_or("<none>");
}

TEST(ReleaseManifest, picks_the_package_kinds_entry_then_the_plain_platform) {
  struct Case {
    const char* manifest;
    PackageKind kind;
    const char* expected;
  } cases[] = {
      {R"({"version":"0.3.0","notes":"Faster charts","pub_date":"2025-01-02T03:04:05Z","platforms":{
           "linux-x86_64":{"url":"https://r.invalid/plain","signature":"s1"},
           "linux-x86_64-appimage":{"url":"https://r.invalid/app","signature":"s2"}}})",
       PackageKind::AppImage, "update 0.3.0 linux-x86_64-appimage https://r.invalid/app notes=Faster charts"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://r.invalid/plain","signature":"s1"}}})",
       PackageKind::AppImage, "update 0.3.0 linux-x86_64 https://r.invalid/plain notes=<none>"},
      {R"({"version":"0.3.0","notes":null,"platforms":{"linux-x86_64-deb":{"url":"https://r.invalid/d","signature":"s"}}})",
       PackageKind::Deb, "update 0.3.0 linux-x86_64-deb https://r.invalid/d notes=<none>"},
      // A later `platforms`, or a later entry of it, replaces the earlier one whole.
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-appimage":{"url":"https://r.invalid/a","signature":"s"}},
           "platforms":{"linux-x86_64":{"url":"https://r.invalid/b","signature":"s","url":"https://r.invalid/c"}}})",
       PackageKind::AppImage, "update 0.3.0 linux-x86_64 https://r.invalid/c notes=<none>"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":"https://r.invalid/a","signature":"s"},
           "linux-x86_64":{"signature":"s"}}})",
       PackageKind::None, "the `url` field was not set on the updater response at line 2 column 43"},
      {R"({"version":"v0.3.0","url":"https://r.invalid/top","signature":"s"})", PackageKind::None,
       "update 0.3.0  https://r.invalid/top notes=<none>"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://r.invalid/w","signature":"s"}}})",
       PackageKind::AppImage,
       "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-appimage":{"url":"https://r.invalid/a","signature":"s"}}})",
       PackageKind::None, "the platform `linux-x86_64` was not found in the response `platforms` object"},
  };
  // Streaming the manifest names the failing row.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.manifest, c.kind), c.expected) << c.manifest;
}

// Columns count from 1. They point at the last character of a bad value, or at the closing brace
// of the object that lacks a field. In the first case,
// `{"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"abc"}}}` has that entry's `}` at
// column 66. In `{"version":100}`, the `100` ends at column 14.
TEST(ReleaseManifest, faults_are_told_with_their_position_in_the_document) {
  struct Case {
    const char* manifest;
    const char* expected;
  } cases[] = {
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"signature":"abc"}}})",
       "the `url` field was not set on the updater response at line 1 column 66"},
      {"{\"version\":\"1.0.0\",\n \"platforms\":{\"linux-x86_64\":{\"url\":\"https://r.invalid/p\"}}}",
       "the `signature` field was not set on the updater response at line 2 column 58"},
      {R"({"version":"1.0.0"})", "the `url` field was not set on the updater response at line 1 column 19"},
      {R"({"notes":"x"})", "the `version` field was not set on the updater response at line 1 column 13"},
      {R"({"version":100})", "invalid type: number, expected a string at line 1 column 14"},
      {R"({"version":"1.0"})", "the `version` field `1.0` is not a semantic version: unexpected end of input while "
                               "parsing version, expected major.minor.patch at line 1 column 16"},
      {R"({"version":"1.0.0","notes":7,"url":"https://r.invalid/p","signature":"s"})",
       "invalid type: number, expected a string or null at line 1 column 28"},
      {R"({"version":"1.0.0","platforms":[]})", "invalid type: array, expected a map of platforms at line 1 column 33"},
      {R"({"version":"1.0.0","url":"file:///etc/passwd","signature":"s"})",
       "the `url` field `file:///etc/passwd` is not an https URL at line 1 column 45"},
      // Packages come over https only, like the manifest.
      {R"({"version":"1.0.0","url":"http://r.invalid/p","signature":"s"})",
       "the `url` field `http://r.invalid/p` is not an https URL at line 1 column 45"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":{"href":[1,{"a":2}]},"signature":"s"}}})",
       "invalid type: object, expected a string at line 1 column 74"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":[{"url":"https://r.invalid/p"}]}})",
       "invalid type: array, expected a platform entry object at line 1 column 78"},
      {R"(["1.0.0"])", "invalid type: array, expected a release manifest object at line 1 column 9"},
      {"{\"version\":\"1.0.0\",\n\"url\":}",
       "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 2 column 7"},
      {"", "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 1"},
      {R"({"version":"1.0.0","x":1e999})", "number overflow parsing '1e999' at line 1 column 28"},
  };
  // Every case here uses the default AppImage kind and current version, so it is the fallback list
  // for AppImage that appears in the messages.
  for (const auto& c : cases) EXPECT_EQ(outcome(c.manifest), c.expected) << c.manifest;
}

// Reading a manifest up to its size cap costs memory (and so time) in proportion to its length, however its
// values nest or however long its keys are: a nested document of about 240 KB once took a minute and 1.7 GB.
TEST(ReleaseManifest, reading_costs_memory_in_proportion_to_the_document_however_it_nests) {
  // About 40,000 nested objects sit under an unknown key `x` that the reader has to get past. The
  // top level still has a valid url and signature, so the expected outcome is an update. The
  // document is 240,069 bytes, which allows under about 1.92 MB of allocation.
  const std::string deep_objects = std::string(R"({"version":"0.3.0","x":)") + [] {
    std::string nested;
    for (int i = 0; i < 40000; ++i) nested += R"({"a":)";
    return nested + "1" + std::string(40000, '}');
  }() + R"(,"url":"https://r.invalid/p","signature":"s"})";
  // The same 100,000-character key is used twice inside `platforms`, so the later nested array
  // replaces the first entry and its 10,000 repeated `url` members. Neither key is a target, so
  // the result is the fallback error.
  const std::string long_key(100000, 'k');
  const std::string wide_keys = R"({"version":"0.3.0","platforms":{")" + long_key + R"(":{)" + [] {
    std::string members;
    for (int i = 0; i < 10000; ++i) members += R"("url":"https://r.invalid/p",)";
    return members;
  }() + R"("signature":"s"}}, ")" + long_key + R"(":[[[{"a":[1]}]]]})";
  // The prefix up to `"url":` is 54 characters. Then come 100,000 `[` and 100,000 `]`, so the last
  // `]`, where the wrong-type error is reported, is at column 54 + 200,000 = 200,054.
  const std::string deep_arrays = R"({"version":"0.3.0","platforms":{"linux-x86_64":{"url":)" +
                                  std::string(100000, '[') + std::string(100000, ']') + R"(,"signature":"s"}}})";
  struct Case {
    // A reference is enough, because the three strings above outlive the loop.
    const std::string& manifest;
    const char* expected;
  } cases[] = {
      {deep_objects, "update 0.3.0  https://r.invalid/p notes=<none>"},
      {wide_keys, "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the "
                  "response `platforms` object"},
      {deep_arrays, "invalid type: array, expected a string at line 1 column 200054"},
  };
  for (const auto& c : cases) {
    // The difference also covers building the outcome string. The bound is 8 bytes per input byte,
    // so memory grows with length, not with nesting depth or key length.
    std::size_t before = allocated_bytes.load();
    EXPECT_EQ(outcome(c.manifest), c.expected);
    // Only the first 40 characters are printed, so a failure does not dump hundreds of kilobytes.
    EXPECT_LT(allocated_bytes.load() - before, 8 * c.manifest.size()) << c.manifest.substr(0, 40);
  }
}

// The version is compared before any platform is looked up, so an empty `platforms` object still
// gives no update. The third case shows that build metadata such as `+build.7` and a leading `v`
// do not count, so that text equals the current version.
TEST(ReleaseManifest, an_older_or_equal_release_is_no_update_even_without_this_platform) {
  EXPECT_EQ(outcome(R"({"version":"0.2.0-alpha.28","platforms":{}})"), "no update");
  EXPECT_EQ(outcome(R"({"version":"0.1.9","platforms":{}})"), "no update");
  EXPECT_EQ(outcome(R"({"version":"v0.2.0-alpha.28+build.7","url":"https://r.invalid/p","signature":"s"})"), "no update");
}

// Each chain is in ascending order. For every adjacent pair, the higher one offered over the lower
// is an update, while the lower one offered over the higher, or either over itself, is no update.
// Top-level url manifests with kind `None` leave only the versions to vary.
TEST(ReleaseManifest, newer_means_higher_semantic_version_precedence) {
  // The order of Semantic Versioning 2.0.0, section 11, and of this product's own pre-releases.
  const std::vector<std::vector<const char*>> chains = {
      {"1.0.0", "2.0.0", "2.1.0", "2.1.1"},
      {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
       "1.0.0-rc.1", "1.0.0"},
      {"0.2.0-alpha.28", "0.2.0-alpha.29", "0.2.0-beta", "0.2.0"},
  };
  auto manifest = [](const char* v) {
    return std::string(R"({"version":")") + v + R"(","url":"https://r.invalid/p","signature":"s"})";
  };
  for (const auto& chain : chains) {
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
      // Only the `update ` prefix is checked; the rest of the text is covered by the other tests.
      EXPECT_EQ(outcome(manifest(chain[i + 1]), PackageKind::None, chain[i]).substr(0, 7), "update ")
          << chain[i] << " < " << chain[i + 1];
      EXPECT_EQ(outcome(manifest(chain[i]), PackageKind::None, chain[i + 1]), "no update") << chain[i];
      EXPECT_EQ(outcome(manifest(chain[i]), PackageKind::None, chain[i]), "no update") << chain[i];
    }
  }
}

// The returned `Update` compares equal to the `Settings` and request it was evaluated with, and it
// carries the manifest's signature and the caller's kind. A copy of it compares equal as well.
TEST(ReleaseManifest, the_update_carries_the_request_settings_and_the_settings_it_was_made_with) {
  Settings settings;
  settings.endpoints = {"https://r.invalid/latest.json"};
  settings.pubkey = "cHVi";
  settings.request.headers = {{"Accept", "application/vnd.quorval+json"}};
  auto r = evaluate_manifest(R"({"version":"0.3.0","url":"https://r.invalid/p","signature":"c2ln"})", settings,
                             version("0.2.0"), PackageKind::Rpm);
  ASSERT_TRUE(r.ok() && r->has_value());
  const Update& u = **r;
  EXPECT_EQ(u.signature, "c2ln");
  EXPECT_EQ(u.settings, settings);
  EXPECT_EQ(u.request, settings.request);
  EXPECT_EQ(u.kind, PackageKind::Rpm);
  Update copy = u;
  EXPECT_EQ(copy, u);
}

}  // namespace
}  // namespace quorval::test
