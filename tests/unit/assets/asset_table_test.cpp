/*
 * Checks the asset table generated from the test bundle folder against the folder itself. Every
 * file must appear under its "/"-prefixed key, decode back to its exact bytes, and be stored as
 * one Brotli stream declaring a 22-bit window. The table's global script hashes and each page's
 * inline-script hashes are compared with SHA-256 values computed here with libsodium. Lookups must
 * match exact keys only, the perfect hash must give each key a slot of its own, and decode_stream
 * must refuse damaged or wrongly sized streams with an error that names the Brotli stream.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "lib/assets/embedded_assets.hpp"
#include "lib/assets/perfect_hash.hpp"
#include "test_bundle.hpp"

namespace quorval::test {

using namespace quorval::assets;
namespace {

// Builds a Content-Security-Policy hash source in the form 'sha256-<base64>', using the padded
// original base64 alphabet, so tests can compare it directly with the table's strings.
std::string sha256_source(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // The encoded length macro counts the terminating NUL, and std::string(b64) stops there, so the
  // returned text holds only the base64 characters.
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64) + "'";
}

// Turns file bytes into text unchanged, so the hash is taken over exactly what the file holds.
std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The two key sets must be equal, so the table can hold no file the folder lacks and lack none it
// holds.
TEST(AssetTable, holds_every_file_of_the_folder_under_its_key) {
  const auto& table = test_bundle_assets();
  std::set<std::string> keys;
  for (const auto& e : table.entries) keys.emplace(e.key);
  std::set<std::string> files;
  for (const auto& [key, bytes] : test::bundle_files()) files.insert(key);
  EXPECT_EQ(keys, files);
  // A space in a file name stays as a plain space in the key, not percent-encoded.
  EXPECT_TRUE(keys.contains("/assets/space name.css"));
  // Non-ASCII bytes in a file name are kept as their raw bytes in the key.
  EXPECT_TRUE(keys.contains("/assets/caf\xc3\xa9.svg"));
}

TEST(AssetTable, every_entry_decodes_to_its_file_byte_for_byte) {
  EmbeddedAssets assets(test_bundle_assets());
  auto files = test::bundle_files();
  for (const auto& [key, bytes] : files) {
    auto decoded = assets.get(key);
    ASSERT_TRUE(decoded.has_value()) << key;
    EXPECT_TRUE(*decoded == bytes) << key;
  }
  // Each request decodes into a buffer of its own.
  auto first = assets.get("/index.html");
  auto second = assets.get("/index.html");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->data(), second->data());
}

TEST(AssetTable, every_block_is_one_complete_brotli_stream_declaring_a22_bit_window) {
  EmbeddedAssets assets(test_bundle_assets());
  auto files = test::bundle_files();
  auto listing = assets.list();
  ASSERT_EQ(listing.size(), files.size());
  for (const auto& [key, block] : listing) {
    ASSERT_FALSE(block.empty()) << key;
    // The stream header's window field: a set first bit, then 5 in the next three bits, means 17 + 5 = 22.
    EXPECT_EQ(block[0] & 0x0f, 0x0b) << key;
    // The expected size comes from the file on disk, so a block that decodes to a different length
    // fails here as well.
    auto decoded = decode_stream(block, files.at(std::string(key)).size());
    ASSERT_TRUE(decoded.ok()) << key << ": " << decoded.error_text();
  }
}

TEST(AssetTable, script_hashes_are_the_sha256_of_every_script_file_in_ascending_order) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : test::bundle_files())
    if (key.ends_with(".js")) expected.push_back(sha256_source(as_text(bytes)));
  std::sort(expected.begin(), expected.end());
  // The bundle holds exactly two script files, so the comparison below covers more than a single
  // hash.
  ASSERT_EQ(expected.size(), 2u);

  const auto& table = test_bundle_assets();
  std::vector<std::string> actual(table.script_hashes.begin(), table.script_hashes.end());
  EXPECT_EQ(actual, expected);
  // The length 53 is 8 for "'sha256-", 44 for the padded base64 of a 32-byte digest, and 1 for the
  // closing quote.
  for (const auto& h : actual) EXPECT_EQ(h.size(), 53u);
}

TEST(AssetTable, each_page_lists_the_hashes_of_its_own_inline_scripts) {
  EmbeddedAssets assets(test_bundle_assets());
  const auto& table = test_bundle_assets();
  std::vector<std::string> global(table.script_hashes.begin(), table.script_hashes.end());
  // The global hashes come first, then the page's own hashes in the order the page holds its
  // scripts.
  auto with = [&](std::vector<std::string> page) {
    std::vector<std::string> all = global;
    all.insert(all.end(), page.begin(), page.end());
    return all;
  };
  // The texts exactly as the page holds them between the tags.
  EXPECT_EQ(assets.csp_hashes("/index.html"),
            with({sha256_source("document.documentElement.dataset.first = \"1\";"),
                  sha256_source("\n      document.documentElement.dataset.second = \"2\";\n    ")}));
  EXPECT_EQ(assets.csp_hashes("/docs/index.html"), with({sha256_source("window.docs = true;")}));
  // A page without inline scripts, a script file and a key not in the table all get only the
  // global list.
  EXPECT_EQ(assets.csp_hashes("/about.html"), global);
  EXPECT_EQ(assets.csp_hashes("/assets/app.js"), global);
  EXPECT_EQ(assets.csp_hashes("/nothing.html"), global);
}

TEST(AssetTable, lookup_finds_exact_keys_only) {
  EmbeddedAssets assets(test_bundle_assets());
  for (const auto& [key, bytes] : test::bundle_files()) EXPECT_TRUE(assets.contains(key)) << key;
  for (std::string_view miss : std::initializer_list<std::string_view>{"", "/", "index.html", "/Index.html", "/index.htm", "/index.html ", "/index.html/",
                                "/assets", "/assets/", "/assets/app.j", "/assets/app.jsx",
                                std::string_view("/index.html\0", 12)}) {
    EXPECT_FALSE(assets.contains(miss)) << miss;
    EXPECT_FALSE(assets.get(miss).has_value()) << miss;
  }
}

TEST(PerfectHash, gives_every_key_a_slot_of_its_own) {
  for (std::size_t n : {0u, 1u, 2u, 5u, 6u, 162u, 1000u}) {
    std::vector<std::string> owned;
    // Each key is distinct because i is, and n = 0 checks that an empty key set still builds.
    for (std::size_t i = 0; i < n; ++i) owned.push_back("/assets/chunk-" + std::to_string(i * 7919) + ".js");
    std::vector<std::string_view> keys(owned.begin(), owned.end());
    PerfectHash phf = build_perfect_hash(keys);
    // One displacement per bucket, rounding up, so zero keys give zero displacements.
    EXPECT_EQ(phf.displacements.size(), (n + kKeysPerBucket - 1) / kKeysPerBucket);
    std::set<std::size_t> slots;
    for (std::size_t i = 0; i < n; ++i) {
      // Looking a key up must give the slot the builder recorded for it, and each slot must fall
      // below n.
      auto slot = perfect_slot(keys[i], phf.seed, phf.displacements.data(), phf.displacements.size(), n);
      ASSERT_TRUE(slot.has_value());
      EXPECT_EQ(*slot, phf.slot_of_key[i]);
      EXPECT_LT(*slot, n);
      slots.insert(*slot);
    }
    // Having as many distinct slots as keys shows that no two keys share a slot.
    EXPECT_EQ(slots.size(), n) << n << " keys";
  }
}

TEST(DecodeStream, refuses_streams_that_are_damaged_or_of_the_wrong_length) {
  EmbeddedAssets assets(test_bundle_assets());
  const auto& table = test_bundle_assets();
  const AssetEntry* entry = table.find("/index.html");
  ASSERT_NE(entry, nullptr);
  auto block = table.block(*entry);
  std::vector<std::uint8_t> stream(block.begin(), block.end());
  // The untouched block must decode first, so every failure below comes from the change made in
  // its case.
  ASSERT_TRUE(decode_stream(stream, entry->raw_size).ok());

  std::vector<std::uint8_t> truncated(stream.begin(), stream.end() - 1);
  std::vector<std::uint8_t> trailing = stream;
  trailing.push_back(0);
  const std::vector<std::uint8_t> empty;
  struct Case {
    const char* what;
    const std::vector<std::uint8_t>& bytes;
    std::uint64_t size;
  } cases[] = {
      {"truncated", truncated, entry->raw_size},
      {"followed by more bytes", trailing, entry->raw_size},
      {"longer than the table says", stream, entry->raw_size - 1},
      {"shorter than the table says", stream, entry->raw_size + 1},
      {"empty", empty, 0},
  };
  for (const auto& c : cases) {
    auto r = decode_stream(c.bytes, c.size);
    EXPECT_FALSE(r.ok()) << c.what;
    // error_text is only read on a failed result, since reading the error of a success stops the
    // process.
    if (!r.ok()) {
      EXPECT_TRUE(r.error_text().starts_with("the Brotli stream")) << c.what << ": " << r.error_text();
    }
  }
}

}  // namespace
}  // namespace quorval::test
