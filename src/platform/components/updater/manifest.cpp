#include "platform/components/updater/manifest.hpp"

#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/components/updater/http.hpp"
#include "platform/util/fmt.hpp"
#include "platform/util/json_words.hpp"
#include "platform/util/json.hpp"

namespace quorval::updater {
namespace {

constexpr std::string_view kAtPosition = "{} at line {} column {}";
constexpr std::string_view kFieldNotSet = "the `{}` field was not set on the updater response";
constexpr std::string_view kInvalidVersion = "the `version` field `{}` is not a semantic version: {}";
constexpr std::string_view kInvalidUrl = "the `url` field `{}` is not an https URL";

// Walks the text for the JSON parser and counts the characters it has taken, so the parser's callback knows
// where in the text each value ends.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* p, std::size_t* taken) : p_(p), taken_(taken) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    if (taken_) ++*taken_;
    return *this;
  }
  CountingIterator operator++(int) {
    auto old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p_ == b.p_; }

 private:
  const char* p_ = nullptr;
  std::size_t* taken_ = nullptr;
};

// Line and column (both from 1) of the character at `offset`.
std::pair<std::size_t, std::size_t> line_and_column(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

std::string positioned(std::string_view text, std::string message, std::size_t offset) {
  auto [line, column] = line_and_column(text, offset);
  return format(kAtPosition, message, std::to_string(line), std::to_string(column));
}

// Packages come over https only, as the manifest does: a package fetched over plain http (or redirected
// there) could be swapped on the way for an older release signed with the same key.
bool is_https_url(const std::string& url) { return url_scheme(url) == "https"; }

constexpr std::string_view kKnownFields[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};

}  // namespace

// Reads the document from the JSON parser's events, without building it: the kind, text and end of the root,
// of the root's known fields, of each entry of `platforms` and of the entries' `url` and `signature`. A key
// given twice keeps its last value, as a document read whole would. Deeper values are only counted through,
// so nesting costs nothing but its bytes.
class ManifestReader final : public nlohmann::json_sax<Json> {
 public:
  ManifestReader(Manifest& m, const std::size_t& taken) : m_(m), taken_(taken) {}

  bool null() override { return scalar("null", nullptr); }
  bool boolean(bool) override { return scalar("boolean", nullptr); }
  bool number_integer(number_integer_t) override { return scalar("number", nullptr); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", nullptr); }
  bool number_float(number_float_t, const string_t&) override { return scalar("number", nullptr); }
  bool string(string_t& v) override { return scalar("string", &v); }
  bool binary(binary_t&) override { return scalar("binary", nullptr); }
  bool start_object(std::size_t) override { return open("object"); }
  bool start_array(std::size_t) override { return open("array"); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    next_ = nullptr;
    if (depth_ > kTracked) return true;
    Level& parent = levels_[depth_ - 1];
    switch (parent.role) {
      case Role::Root:
        if (std::find(std::begin(kKnownFields), std::end(kKnownFields), name) == std::end(kKnownFields)) break;
        if (name == "platforms") {
          // A later `platforms` replaces the earlier one whole.
          m_.platforms_.clear();
          next_role_ = Role::Platforms;
        }
        next_ = &m_.top_[name];
        break;
      case Role::Platforms: {
        Manifest::Platform& entry = m_.platforms_[name];
        entry = {};
        next_ = &entry.value;
        next_role_ = Role::Entry;
        entry_ = &entry;
        break;
      }
      case Role::Entry:
        if (name == "url") next_ = &parent.entry->url.emplace();
        if (name == "signature") next_ = &parent.entry->signature.emplace();
        break;
      case Role::Other:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
    fault_at = position;
    fault = e.what();
    return false;
  }

  std::optional<std::size_t> fault_at;
  std::string fault;

 private:
  enum class Role { Other, Root, Platforms, Entry };
  struct Level {
    Role role = Role::Other;
    Manifest::Value* value = nullptr;
    Manifest::Platform* entry = nullptr;
  };
  // Levels of nesting that hold something the reader keeps: the root, `platforms`, its entries.
  static constexpr std::size_t kTracked = 3;

  // The value that starts now, if it is one the reader keeps (the root, or a member named by the last key),
  // and the part it plays should it be an object.
  Manifest::Value* take_slot(Role* role = nullptr) {
    Manifest::Value* slot = depth_ == 0 ? &m_.root_ : next_;
    if (role) *role = depth_ == 0 ? Role::Root : next_role_;
    next_ = nullptr;
    next_role_ = Role::Other;
    return slot;
  }

  bool scalar(std::string_view kind, const string_t* text) {
    if (Manifest::Value* slot = take_slot()) {
      slot->kind = kind;
      slot->text = text ? *text : std::string();
      slot->end = scalar_end(kind);
    }
    return true;
  }

  // A number is known to have ended only once the parser has read the character after it.
  std::size_t scalar_end(std::string_view kind) const {
    std::size_t end = taken_;
    if (kind == "number" && end > 0 && end <= m_.text_.size()) {
      char last = m_.text_[end - 1];
      bool number_char = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                         last == '+' || last == '-';
      if (!number_char) --end;
    }
    return end;
  }

  bool open(std::string_view kind) {
    Role role = Role::Other;
    Manifest::Value* slot = take_slot(&role);
    if (depth_ < kTracked) {
      Level level;
      level.value = slot;
      if (slot) {
        slot->kind = kind;
        slot->text.clear();
        if (kind == "object") {
          level.role = role;
          if (role == Role::Entry) level.entry = entry_;
        }
      }
      levels_[depth_] = level;
    } else if (depth_ == kTracked && slot) {
      // A `url` or `signature` that is itself an array or object: only its kind and end matter.
      slot->kind = kind;
      slot->text.clear();
      deep_slot_ = slot;
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    if (depth_ < kTracked) {
      if (Manifest::Value* value = levels_[depth_].value) value->end = taken_;
    } else if (depth_ == kTracked && deep_slot_) {
      deep_slot_->end = taken_;
      deep_slot_ = nullptr;
    }
    return true;
  }

  Manifest& m_;
  const std::size_t& taken_;
  std::size_t depth_ = 0;
  Level levels_[kTracked];
  Manifest::Value* next_ = nullptr;
  Role next_role_ = Role::Other;
  Manifest::Platform* entry_ = nullptr;
  Manifest::Value* deep_slot_ = nullptr;
};

Error Manifest::at(std::string message, const Value& value) const {
  return err(positioned(text_, std::move(message), value.end == 0 ? 0 : value.end - 1));
}

const Manifest::Value* Manifest::top(std::string_view key) const {
  auto it = top_.find(key);
  return it == top_.end() ? nullptr : &it->second;
}

Result<std::string> Manifest::text_field(const Value& object, const std::optional<Value>& field,
                                         std::string_view key) const {
  if (!field) return at(format(kFieldNotSet, key), object);
  if (!field->is("string")) return at(format(kInvalidType, field->kind, "a string"), *field);
  return field->text;
}

Result<Manifest> Manifest::parse(std::string_view text) {
  Manifest m;
  m.text_ = std::string(text);
  std::size_t taken = 0;
  ManifestReader reader(m, taken);
  const char* begin = m.text_.data();
  try {
    bool read = Json::sax_parse(CountingIterator(begin, &taken), CountingIterator(begin + m.text_.size(), nullptr),
                                &reader, nlohmann::detail::input_format_t::json, true);
    if (!read) {
      // The parser's message reads "[json.exception.parse_error.N] parse error at line L, column C: what" (or
      // "[json.exception.out_of_range.N] what" for a number too large); only "what" is kept, and the position
      // is told in this reader's own form.
      std::string what = reader.fault;
      if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
        what.erase(0, close + 2);
      if (auto colon = what.find(": "); what.rfind("parse error", 0) == 0 && colon != std::string::npos)
        what.erase(0, colon + 2);
      std::size_t byte = reader.fault_at.value_or(0);
      return err(positioned(m.text_, what, byte == 0 ? 0 : byte - 1));
    }
  } catch (const std::exception& e) {
    return err(e.what());
  }

  if (!m.root_.is("object")) return m.at(format(kInvalidType, m.root_.kind, "a release manifest object"), m.root_);
  const Value* version_field = m.top("version");
  auto version = QV_TRY(m.text_field(m.root_, version_field ? std::optional<Value>(*version_field) : std::nullopt,
                                     "version"));
  std::string_view bare = version;
  if (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
  auto semver = SemVer::parse(bare);
  if (!semver.ok()) return m.at(format(kInvalidVersion, version, semver.error_text()), *version_field);
  m.release_.version = std::string(bare);
  m.release_.semver = std::move(semver).value();

  for (std::string_view key : {"notes", "pub_date"}) {
    const Value* field = m.top(key);
    if (!field || field->is("null")) continue;
    if (!field->is("string")) return m.at(format(kInvalidType, field->kind, "a string or null"), *field);
    (key == "notes" ? m.release_.notes : m.release_.pub_date) = field->text;
  }
  if (const Value* platforms = m.top("platforms"); platforms && !platforms->is("null") && !platforms->is("object"))
    return m.at(format(kInvalidType, platforms->kind, "a map of platforms"), *platforms);
  return m;
}

Result<PackageLocation> Manifest::package_for(const std::vector<std::string>& targets) const {
  PackageLocation location;
  const Value* entry = &root_;
  std::optional<Value> url, signature;
  if (const Value* v = top("url")) url = *v;
  if (const Value* v = top("signature")) signature = *v;
  if (const Value* platforms = top("platforms"); platforms && platforms->is("object")) {
    const Platform* found = nullptr;
    for (const auto& target : targets) {
      if (auto it = platforms_.find(target); it != platforms_.end()) {
        found = &it->second;
        location.target = target;
        break;
      }
    }
    if (!found) {
      if (targets.size() == 1) return err(format(kPlatformNotFound, targets.front()));
      std::string list = "[";
      for (std::size_t i = 0; i < targets.size(); ++i) list += (i ? ", \"" : "\"") + targets[i] + "\"";
      return err(format(kNoFallbackPlatform, list + "]"));
    }
    if (!found->value.is("object"))
      return at(format(kInvalidType, found->value.kind, "a platform entry object"), found->value);
    entry = &found->value;
    url = found->url;
    signature = found->signature;
  }
  location.url = QV_TRY(text_field(*entry, url, "url"));
  location.signature = QV_TRY(text_field(*entry, signature, "signature"));
  if (!is_https_url(location.url)) return at(format(kInvalidUrl, location.url), *url);
  return location;
}

}  // namespace quorval::updater
