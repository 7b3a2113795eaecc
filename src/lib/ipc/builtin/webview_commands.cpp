/*
 * Implements the "webview" group: opening a popped-out tile window and reporting the webviews,
 * positions and sizes of existing windows. create_webview_window reads and checks every argument
 * before touching the app. It then derives the new window's configuration from the configured main
 * window and builds the page URL with each query part percent-encoded. The position and size
 * commands resolve their window through target_window, so an unknown label fails the same way it
 * does in the window group.
 */
#include <cmath>

#include "lib/ipc/args.hpp"
#include "lib/ipc/builtin/builtin.hpp"
#include "platform/app/window_labels.hpp"
#include "platform/util/ascii.hpp"

namespace quorval::ipc {
namespace {

constexpr std::string_view kTilePage = "index.html";
constexpr std::string_view kInvalidTileId =
    "invalid tile id {}: use at most 64 ASCII letters, digits, \"-\" and \"_\"";
constexpr std::string_view kWindowExists = "a window labelled {} already exists";
constexpr std::string_view kInvalidWindowSize = "the window size must be a positive number of pixels";
constexpr double kDefaultTileWidth = 800;
constexpr double kDefaultTileHeight = 600;
constexpr std::size_t kMaxTileIdLength = 64;

// The empty id is valid: its window "tile-" is a tile window like any other, and the grants cover it.
bool valid_tile_id(std::string_view id) {
  // The length is checked first so an overlong id is refused without scanning it; after that, each
  // byte must be an ASCII letter, digit, "-" or "_".
  if (id.size() > kMaxTileIdLength) return false;
  for (char ch : id) {
    bool ok = is_ascii_alnum(ch) || ch == '-' || ch == '_';
    if (!ok) return false;
  }
  return true;
}

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string query_escape(std::string_view text) {
  std::string out;
  // The loop iterates as unsigned char so that bytes of 0x80 and above split correctly into a high
  // and a low nibble. Each escaped byte becomes "%" plus two entries of kHexDigitsUpper, high
  // nibble first.
  for (unsigned char ch : text) {
    bool unreserved = is_ascii_alnum(static_cast<char>(ch)) || ch == '-' || ch == '_' || ch == '.' || ch == '~';
    if (unreserved) {
      out += static_cast<char>(ch);
    } else {
      out += '%';
      out += kHexDigitsUpper[ch >> 4];
      out += kHexDigitsUpper[ch & 15];
    }
  }
  return out;
}

// Only an object whose values are all strings is accepted; a single non-string value makes the
// whole map nullopt.
std::optional<std::vector<std::pair<std::string, std::string>>> as_string_map(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_string()) return std::nullopt;
    out.emplace_back(key, value.get<std::string>());
  }
  return out;
}

// An absent value takes the fallback, while zero, negative, NaN and infinite values are refused.
// So a width of 0 fails, but an absent width opens 800 pixels wide.
Result<double> window_length(std::optional<double> value, double fallback) {
  double v = value.value_or(fallback);
  if (!std::isfinite(v) || v <= 0) return err(std::string(kInvalidWindowSize));
  return v;
}

// {"tileId": text, "title"?: text, "width"?: number, "height"?: number, "query"?: {text: text}} opens the
// popped-out tile window "tile-<tileId>" on the interface's own page, index.html?tile=<tileId>&<query>.
// The window takes the main window's look (frame, background, throttling); answers {"label": ...}.
Result<Json> create_webview_window(const BuiltinCall& c) {
  const auto& payload = c.call.payload;
  auto tile_id = QV_TRY(read_text(payload, c.command, "tileId"));
  auto title = QV_TRY(read_optional_text(payload, c.command, "title"));
  auto width = QV_TRY(read_optional_number(payload, c.command, "width"));
  auto height = QV_TRY(read_optional_number(payload, c.command, "height"));
  using Query = std::vector<std::pair<std::string, std::string>>;
  auto query = QV_TRY(read_optional<Query>(payload, c.command, "query", kExpectedMapOfStrings, as_string_map));
  // All arguments are read before any is checked, so a type error in a later argument is reported
  // ahead of an invalid tile id.
  if (!valid_tile_id(tile_id)) return err(format(kInvalidTileId, tile_id));
  auto tile_width = QV_TRY(window_length(width, kDefaultTileWidth));
  auto tile_height = QV_TRY(window_length(height, kDefaultTileHeight));

  std::string label = std::string(platform::kTileLabelPrefix) + tile_id;
  // An existing window with this label is refused rather than reused.
  if (c.app.window(label)) return err(format(kWindowExists, label));

  platform::WindowConfig config;
  // The tile starts from the main window's configuration so it inherits that window's look. If
  // several entries are labelled main, the last one wins; if none is, a default-constructed config
  // is used.
  for (const auto& w : c.app.context().config.windows)
    if (w.label == platform::kMainWindowLabel) config = w;
  config.label = label;
  // Every character a valid tile id can contain is unreserved, so escaping leaves it unchanged: id
  // "a" with query {"x":"1"} gives "index.html?tile=a&x=1".
  config.url = std::string(kTilePage) + "?tile=" + query_escape(tile_id);
  for (const auto& [key, value] : query.value_or(Query{}))
    if (key != "tile") config.url += "&" + query_escape(key) + "=" + query_escape(value);
  if (title) config.title = *title;
  config.width = tile_width;
  config.height = tile_height;
  // The main window's minimum sizes are cleared so they do not carry over to the tile.
  config.min_width.reset();
  config.min_height.reset();
  config.create = true;
  config.center = true;
  config.visible = true;
  config.focus = true;
  // A creation error becomes the answer; on success, only the label is reported.
  QV_TRY(c.app.create_window(config));
  return Json{{"label", label}};
}

Result<Json> get_all_webviews(const BuiltinCall& c) {
  Json out = Json::array();
  for (const auto& w : c.app.windows())
    for (const auto& webview : w->webview_labels()) out.push_back(Json{{"label", webview}, {"windowLabel", w->label()}});
  return out;
}

// A webview of this shell fills its window.
Result<Json> webview_position(const BuiltinCall& c) {
  // This only checks that the window exists; the answer is {"x":0,"y":0} for every existing
  // window.
  QV_TRY(target_window(c));
  return position_json({0, 0});
}

Result<Json> webview_size(const BuiltinCall& c) {
  auto window = QV_TRY(target_window(c));
  return size_json(QV_TRY(window->inner_size()));
}

}  // namespace

void add_webview_commands(BuiltinTable& table) {
  table[builtin_name("webview", "create_webview_window")] = create_webview_window;
  table[builtin_name("webview", "get_all_webviews")] = get_all_webviews;
  table[builtin_name("webview", "webview_position")] = webview_position;
  table[builtin_name("webview", "webview_size")] = webview_size;
}

}  // namespace quorval::ipc
