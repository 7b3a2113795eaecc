#include "platform/components/updater/manifest.hpp"

#include <iterator>
#include <memory>

#include "platform/components/updater/http.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::updater {
namespace {

constexpr std::string_view kAtPosition = "{} at line {} column {}";
constexpr std::string_view kFieldNotSet = "the `{}` field was not set on the updater response";
constexpr std::string_view kInvalidType = "invalid type: {}, expected {}";
constexpr std::string_view kInvalidVersion = "the `version` field `{}` is not a semantic version: {}";
constexpr std::string_view kInvalidUrl = "the `url` field `{}` is not an http or https URL";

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

std::string join(const std::vector<std::string>& path, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count && i < path.size(); ++i) {
    key += path[i];
    key += '\0';
  }
  return key;
}

std::string kind_of(const Json& v) {
  if (v.is_string()) return "string";
  if (v.is_number()) return "number";
  if (v.is_boolean()) return "boolean";
  if (v.is_null()) return "null";
  if (v.is_array()) return "array";
  return "object";
}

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

bool is_http_url(const std::string& url) {
  auto scheme = url_scheme(url);
  return scheme == "https" || scheme == "http";
}

}  // namespace

Error Manifest::at(std::string message, const std::vector<std::string>& path) const {
  auto it = ends_.find(join(path, path.size()));
  std::size_t end = it == ends_.end() ? text_.size() : it->second;
  return err(positioned(text_, std::move(message), end == 0 ? 0 : end - 1));
}

Result<std::string> Manifest::text_field(const Json& object, const std::vector<std::string>& object_path,
                                         const std::string& key) const {
  auto it = object.find(key);
  if (it == object.end()) return at(format(kFieldNotSet, key), object_path);
  auto path = object_path;
  path.push_back(key);
  if (!it->is_string()) return at(format(kInvalidType, kind_of(*it), "a string"), path);
  return it->get<std::string>();
}

Result<Manifest> Manifest::parse(std::string_view text) {
  Manifest m;
  m.text_ = std::string(text);
  std::size_t taken = 0;
  std::vector<std::string> path;
  auto record = [&](int depth, const Json* value) {
    std::size_t end = taken;
    // A number is known to have ended only once the parser has read the character after it.
    if (value && value->is_number() && end > 0 && end <= m.text_.size()) {
      char last = m.text_[end - 1];
      bool number_char = (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' ||
                         last == '+' || last == '-';
      if (!number_char) --end;
    }
    m.ends_[join(path, static_cast<std::size_t>(depth))] = end;
  };
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::key:
        path.resize(static_cast<std::size_t>(depth > 0 ? depth - 1 : 0));
        path.push_back(parsed.get<std::string>());
        break;
      case Json::parse_event_t::value:
        record(depth, &parsed);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        record(depth, nullptr);
        break;
      default:
        break;
    }
    return true;
  };
  const char* begin = m.text_.data();
  try {
    m.root_ = Json::parse(CountingIterator(begin, &taken), CountingIterator(begin + m.text_.size(), nullptr), callback);
  } catch (const Json::parse_error& e) {
    // The parser's message reads "[json.exception.parse_error.N] parse error at line L, column C: what";
    // only "what" is kept, and the position is told in this reader's own form.
    std::string what = e.what();
    if (auto colon = what.find(": ", what.find("parse error")); colon != std::string::npos) what = what.substr(colon + 2);
    std::size_t offset = e.byte == 0 ? 0 : e.byte - 1;
    return err(positioned(m.text_, what, offset));
  } catch (const std::exception& e) {
    return err(e.what());
  }

  if (!m.root_.is_object()) return m.at(format(kInvalidType, kind_of(m.root_), "a release manifest object"), {});

  auto version = QV_TRY(m.text_field(m.root_, {}, "version"));
  std::string_view bare = version;
  if (!bare.empty() && bare.front() == 'v') bare.remove_prefix(1);
  auto semver = SemVer::parse(bare);
  if (!semver.ok()) return m.at(format(kInvalidVersion, version, semver.error_text()), {"version"});
  m.release_.version = std::string(bare);
  m.release_.semver = std::move(semver).value();

  for (const char* key : {"notes", "pub_date"}) {
    auto it = m.root_.find(key);
    if (it == m.root_.end() || it->is_null()) continue;
    if (!it->is_string()) return m.at(format(kInvalidType, kind_of(*it), "a string or null"), {key});
    (std::string_view(key) == "notes" ? m.release_.notes : m.release_.pub_date) = it->get<std::string>();
  }
  if (auto it = m.root_.find("platforms"); it != m.root_.end() && !it->is_null() && !it->is_object())
    return m.at(format(kInvalidType, kind_of(*it), "a map of platforms"), {"platforms"});
  return m;
}

Result<PackageLocation> Manifest::package_for(const std::vector<std::string>& targets) const {
  PackageLocation location;
  std::vector<std::string> entry_path;
  const Json* entry = &root_;
  auto platforms = root_.find("platforms");
  if (platforms != root_.end() && platforms->is_object()) {
    entry = nullptr;
    for (const auto& target : targets) {
      if (auto it = platforms->find(target); it != platforms->end()) {
        entry = &*it;
        location.target = target;
        entry_path = {"platforms", target};
        break;
      }
    }
    if (!entry) {
      if (targets.size() == 1) return err(format(kPlatformNotFound, targets.front()));
      std::string list = "[";
      for (std::size_t i = 0; i < targets.size(); ++i) list += (i ? ", \"" : "\"") + targets[i] + "\"";
      return err(format(kNoFallbackPlatform, list + "]"));
    }
    if (!entry->is_object()) return at(format(kInvalidType, kind_of(*entry), "a platform entry object"), entry_path);
  }
  location.url = QV_TRY(text_field(*entry, entry_path, "url"));
  location.signature = QV_TRY(text_field(*entry, entry_path, "signature"));
  if (!is_http_url(location.url)) {
    auto url_path = entry_path;
    url_path.push_back("url");
    return at(format(kInvalidUrl, location.url), url_path);
  }
  return location;
}

}  // namespace quorval::updater
