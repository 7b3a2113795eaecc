/*
 * Checks minisign::verify against keys and signatures made by the signing helpers, in both the
 * prehashed and the legacy form. It also checks that each kind of broken input gets its own
 * message. SetUpTestSuite builds the keys, the package and three signatures once on the heap, and
 * every test in the suite shares them until TearDownTestSuite frees them. The helpers decode a
 * Base64-wrapped minisign file, change one line and encode it again, so each case alters only one
 * thing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <variant>

#include "platform/components/updater/minisign.hpp"
#include "platform/util/base64.hpp"
#include "support/signing.hpp"

namespace quorval::test {

using namespace quorval::updater;
namespace {

using test::MinisignKey;

std::string from_base64(const std::string& text) {
  // std::get throws std::bad_variant_access if decode returned anything but bytes, which fails the
  // test at once.
  auto bytes = std::get<std::vector<std::uint8_t>>(base64::decode(text));
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Edits line `index` of a minisign file given in Base64 and answers the file in Base64 again.
std::string edit_line(const std::string& file_base64, std::size_t index, const std::function<void(std::string&)>& edit) {
  // lines.at throws std::out_of_range when `index` is past the last line.
  auto lines = split_lines(from_base64(file_base64));
  edit(lines.at(index));
  std::string text;
  // Every line gets a trailing newline, so the rebuilt file ends with one even if the original did
  // not.
  for (const auto& l : lines) text += l + "\n";
  return base64::encode(text);
}

// Replaces the two algorithm bytes at the start of a Base64 line with `algorithm`.
void set_algorithm(std::string& line, const char* algorithm) {
  // Assumes the line decodes to at least two bytes; the rest of the line is kept and encoded again
  // unchanged.
  auto bytes = std::get<std::vector<std::uint8_t>>(base64::decode(line));
  bytes[0] = static_cast<std::uint8_t>(algorithm[0]);
  bytes[1] = static_cast<std::uint8_t>(algorithm[1]);
  line = base64::encode(bytes);
}

class MinisignVerification : public ::testing::Test {
 protected:
  // The same package bytes are written to three files and signed: once by each key, and a third
  // time with `true` to produce the legacy form.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir;
    key_ = new MinisignKey(test::make_minisign_key(*dir_, "release"));
    other_ = new MinisignKey(test::make_minisign_key(*dir_, "other"));
    package_ = new std::string(test::random_bytes(70000, 7));
    auto file = dir_->write("package.AppImage", *package_);
    prehashed_ = new std::string(test::sign_file(*key_, file));
    legacy_ = new std::string(test::sign_file(*key_, dir_->write("legacy.AppImage", *package_), true));
    by_other_ = new std::string(test::sign_file(*other_, dir_->write("other.AppImage", *package_)));
  }
  // Frees the objects in the reverse order of their creation.
  static void TearDownTestSuite() {
    delete by_other_;
    delete legacy_;
    delete prehashed_;
    delete package_;
    delete other_;
    delete key_;
    delete dir_;
  }

  // Returning "verified" or the error text lets EXPECT_EQ print the actual message whenever a case
  // fails.
  static std::string verify_text(const std::string& key, const std::string& signature, const std::string& data) {
    auto r = minisign::verify(key, signature,
                              std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
    return r.ok() ? "verified" : r.error_text();
  }

  static inline test::TempDir* dir_ = nullptr;
  static inline MinisignKey* key_ = nullptr;
  static inline MinisignKey* other_ = nullptr;
  static inline std::string* package_ = nullptr;
  static inline std::string* prehashed_ = nullptr;
  static inline std::string* legacy_ = nullptr;
  static inline std::string* by_other_ = nullptr;
};

TEST_F(MinisignVerification, signatures_of_the_minisign_tool_verify_in_both_algorithms) {
  EXPECT_EQ(verify_text(key_->public_base64, *prehashed_, *package_), "verified");
  EXPECT_EQ(verify_text(key_->public_base64, *legacy_, *package_), "verified");
  EXPECT_EQ(verify_text(other_->public_base64, *by_other_, *package_), "verified");
}

TEST_F(MinisignVerification, every_fault_is_told_in_its_own_words) {
  std::string tampered = *package_;
  // Flips the lowest bit of byte 1234, well inside the 70000 package bytes.
  tampered[1234] ^= 0x01;
  const std::string& key = key_->public_base64;
  struct Case {
    const char* what;
    std::string key, signature, data, expected;
  } cases[] = {
      {"tampered package", key, *prehashed_, tampered, "The signature verification failed"},
      {"tampered package, legacy", key, *legacy_, tampered, "The signature verification failed"},
      {"edited trusted comment", key,
       edit_line(*prehashed_, 2, [](std::string& l) { l += " edited"; }), *package_, "The signature verification failed"},
      {"another key", key, *by_other_, *package_,
       "The signature was created with a different key than the one provided"},
      {"unknown signature algorithm", key, edit_line(*prehashed_, 1, [](std::string& l) { set_algorithm(l, "Xx"); }),
       *package_, "Unexpected signature algorithm"},
      {"unknown key algorithm", edit_line(key, 1, [](std::string& l) { set_algorithm(l, "ED"); }), *prehashed_,
       *package_, "This signature algorithm is not supported by this implementation"},
      {"not a minisign file", key, base64::encode("hello\n"), *package_, "Invalid encoding in minisign data"},
      {"short signature line", key, edit_line(*prehashed_, 1, [](std::string& l) { l = l.substr(0, 96); }), *package_,
       "Invalid encoding in minisign data"},
      {"signature not Base64", key, "c2ln!", *package_,
       "The signature c2ln! could not be decoded, please check if it is a valid base64 string. The signature must be "
       "the contents of the package's .sig file, given as a string."},
      {"signature line with a foreign symbol", key,
       edit_line(*prehashed_, 1, [](std::string& l) { l[10] = '*'; }), *package_, "Invalid symbol 42, offset 10."},
      {"signature line without padding", key, edit_line(*prehashed_, 1, [](std::string& l) { l.pop_back(); }),
       *package_, "Invalid padding"},
      {"signature line with non-zero trailing bits", key,
       edit_line(*prehashed_, 1, [](std::string& l) { l[98] = 'B'; }), *package_, "Invalid last symbol 66, offset 98."},
      {"key line one symbol too long", edit_line(key, 1, [](std::string& l) { l += "A"; }), *prehashed_, *package_,
       "Invalid input length: 57"},
      {"key not Base64", key.substr(0, key.size() - 1), *prehashed_, *package_, "Invalid padding"},
  };
  // `what` labels each failure, so one broken case does not hide the others.
  for (const auto& c : cases) EXPECT_EQ(verify_text(c.key, c.signature, c.data), c.expected) << c.what;
}

}  // namespace
}  // namespace quorval::test
