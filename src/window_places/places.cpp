/*
 * Keeps the last size, position and maximized state of each labelled window in a JSON file and
 * puts them back on later windows. Parsing goes through a SAX handler that builds the document and
 * rejects a place that names one of its seven fields twice. Each place may be an object or a
 * positional array, and values are range-checked into the Place fields. WindowPlaces loads the
 * file once in open, updates its map under a mutex from save, and rewrites the whole map through a
 * temporary file only when asked and something changed.
 */
#include "window_places/places.h"

#include <array>
#include <fstream>
#include <limits>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

namespace window_places {

namespace {

using Json = nlohmann::json;

// Field names in the order they are written and read from the array form.
constexpr std::array<const char*, 7> kFields = {"width", "height", "x", "y", "maximized", "kwinX", "kwinY"};

// Returns the position in kFields, which is also the array-form index set_field switches on; -1
// marks an unknown key.
int field_index(const std::string& key) {
  for (std::size_t i = 0; i < kFields.size(); ++i)
    if (key == kFields[i]) return static_cast<int>(i);
  return -1;
}

// Builds the document while noting what the plain parser would hide: a field of a place
// given twice. Numbers keep their integer-or-fraction kind in the document.
class Sax : public nlohmann::json_sax<Json> {
 public:
  Json root;
  bool duplicate = false;

  // Every value goes through put, which places it under the pending key in an object or appends it
  // to an array.
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  // Binary values cannot come from JSON text; returning false stops the parse.
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override {
    if (!put(Json::object())) return false;
    // The frame points at the container just put, so nested values land inside it until the
    // matching end pops it.
    frames_.push_back({current_, {}});
    return true;
  }
  bool key(string_t& k) override {
    auto& frame = frames_.back();
    // Depth 2 is a place object: a field given twice spoils the file.
    if (frames_.size() == 2 && field_index(k) >= 0 && !frame.keys.insert(k).second) {
      duplicate = true;
      return false;
    }
    key_ = k;
    return true;
  }
  bool end_object() override { return pop(); }
  bool start_array(std::size_t) override {
    if (!put(Json::array())) return false;
    frames_.push_back({current_, {}});
    return true;
  }
  bool end_array() override { return pop(); }
  // Returning false makes sax_parse report failure; duplicate stays false, which tells a syntax
  // error apart from a repeated field.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    Json* value;
    std::set<std::string> keys;
  };

  bool put(Json v) {
    // The first value becomes the root; with no frame open there is no parent to attach to.
    if (frames_.empty()) {
      root = std::move(v);
      current_ = &root;
      return true;
    }
    Json& parent = *frames_.back().value;
    if (parent.is_object()) {
      Json& slot = parent[key_];  // a label given twice: the last one counts
      slot = std::move(v);
      current_ = &slot;
    } else {
      parent.push_back(std::move(v));
      current_ = &parent.back();
    }
    return true;
  }
  bool pop() {
    frames_.pop_back();
    return true;
  }

  std::vector<Frame> frames_;
  Json* current_ = nullptr;
  std::string key_;
};

template <class T>
Result<std::optional<T>> read_int(const Json& v, const char* field) {
  // A null value leaves the field absent rather than failing.
  if (v.is_null()) return std::optional<T>();
  auto bad = webhost::fail(std::string("invalid value for ") + field);
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    // Example: a width of 5000000000 exceeds the uint32 maximum and fails; a negative width
    // arrives as a signed integer and fails the min check below.
    if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return bad;
    return std::optional<T>(static_cast<T>(n));
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        n > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
      return bad;
    return std::optional<T>(static_cast<T>(n));
  }
  // Fractions such as 800.0, and strings or booleans, are refused even when the value is whole.
  return bad;
}

Status set_field(Place& place, int index, const Json& v) {
  auto apply = [](auto& slot, auto result) -> Status {
    if (!result) return result.error();
    // Assigns even an absent result, so a null clears an earlier value of the same field.
    slot = *result;
    return {};
  };
  switch (index) {
    case 0: return apply(place.width, read_int<std::uint32_t>(v, "width"));
    case 1: return apply(place.height, read_int<std::uint32_t>(v, "height"));
    case 2: return apply(place.x, read_int<std::int32_t>(v, "x"));
    case 3: return apply(place.y, read_int<std::int32_t>(v, "y"));
    case 4:
      // Unlike the numeric fields, null is refused here because only a boolean passes.
      if (!v.is_boolean()) return webhost::fail("invalid value for maximized");
      place.maximized = v.get<bool>();
      return {};
    case 5: return apply(place.kwinX, read_int<std::int32_t>(v, "kwinX"));
    case 6: return apply(place.kwinY, read_int<std::int32_t>(v, "kwinY"));
    default: return {};
  }
}

Result<Place> read_place(const Json& v) {
  Place place;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      int index = field_index(it.key());
      // Unknown keys are not validated at all, so a file with extra fields still parses.
      if (index < 0) continue;  // unknown keys are skipped, whatever their value
      if (auto s = set_field(place, index, it.value()); !s) return s.error();
    }
    return place;
  }
  if (v.is_array()) {
    // Array form is positional: [800, 600] sets width and height only, and an eighth element fails
    // the place.
    if (v.size() > kFields.size()) return webhost::fail("a place has at most seven values");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto s = set_field(place, static_cast<int>(i), v[i]); !s) return s.error();
    return place;
  }
  return webhost::fail("a place must be an object");
}

void write_member(std::string& out, bool& first, const std::string& indent, const std::string& key, const std::string& value) {
  out += first ? "\n" : ",\n";
  first = false;
  out += indent;
  // Encodes the key as a JSON string; invalid UTF-8 in a label becomes the replacement character
  // instead of throwing.
  out += Json(key).dump(-1, ' ', false, Json::error_handler_t::replace);
  out += ": ";
  out += value;
}

std::string write_place(const Place& p) {
  std::string out = "{";
  bool first = true;
  const std::string in = "    ";
  if (p.width) write_member(out, first, in, "width", std::to_string(*p.width));
  if (p.height) write_member(out, first, in, "height", std::to_string(*p.height));
  if (p.x) write_member(out, first, in, "x", std::to_string(*p.x));
  if (p.y) write_member(out, first, in, "y", std::to_string(*p.y));
  // Only a true maximized is written; false and absent both read back as not maximized.
  if (p.maximized) write_member(out, first, in, "maximized", "true");
  if (p.kwinX) write_member(out, first, in, "kwinX", std::to_string(*p.kwinX));
  if (p.kwinY) write_member(out, first, in, "kwinY", std::to_string(*p.kwinY));
  // No field set: no newline or indentation, just an empty object.
  if (first) return "{}";
  return out + "\n  }";
}

// Decodes %XX and '+' the way form queries are read.
std::string query_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() + 0 && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      // Example: "%2F" becomes '/'; a '%' without two hex digits after it is kept as-is.
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string write_window_places(const Places& places) {
  // The compact empty form matches what write_place gives for an empty place.
  if (places.empty()) return "{}";
  std::string out = "{";
  bool first = true;
  for (const auto& [label, place] : places) write_member(out, first, "  ", label, write_place(place));
  return out + "\n}";
}

Result<Places> parse_window_places(std::string_view text) {
  Sax sax;
  // Strict parsing also refuses trailing content after the top-level value.
  if (!Json::sax_parse(text, &sax, nlohmann::json::input_format_t::json, true)) {
    if (sax.duplicate) return webhost::fail("a place holds a field twice");
    return webhost::fail("the file isn't valid JSON");
  }
  if (!sax.root.is_object()) return webhost::fail("the file must hold one object");
  Places places;
  for (auto it = sax.root.begin(); it != sax.root.end(); ++it) {
    auto place = read_place(it.value());
    if (!place) return place.error();
    // Any invalid place rejects the whole file rather than just skipping it.
    places[it.key()] = *place;
  }
  return places;
}

Result<Places> parse_window_places(std::span<const std::uint8_t> bytes) {
  // The bytes are read as-is; UTF-8 validity is left to the JSON parser.
  return parse_window_places(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool is_fullscreen_prompter(const std::string& label, const std::string& url) {
  // Only the "prompter" label qualifies, and only when its query holds a "fullscreen" key with any
  // value or none.
  if (label != "prompter") return false;
  auto q = url.find('?');
  if (q == std::string::npos) return false;
  std::string_view query(url);
  query = query.substr(q + 1);
  // The fragment is cut off, so "?a=1#fullscreen" does not count.
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Only the decoded key is compared, so "fullscreen=0" still counts as fullscreen.
    std::string key = query_decode(pair.substr(0, pair.find('=')));
    if (key == "fullscreen") return true;
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return false;
}

bool strip_on_monitor(std::int32_t x, std::int32_t y, std::int64_t width, const MonitorArea& m) {
  const std::int64_t mx = m.x, my = m.y, mw = m.width, mh = m.height;
  const std::int64_t wx = x, wy = y;
  // The strip is the window's top 40 pixels across its width. Example: monitor at 0,0 sized
  // 1920x1080 and window at x 1880, y 10, width 400 gives across = 1920 - 1880 = 40, under 80, so
  // it is not on that monitor.
  std::int64_t across = std::min(mx + mw, wx + width) - std::max(wx, mx);
  std::int64_t down = std::min(my + mh, wy + 40) - std::max(wy, my);
  return across >= 80 && down >= 20;
}

void restore_window_place(PlacedWindow& window, const Place& place) {
  // With no stored width, a 400-pixel strip is assumed for the monitor test.
  std::int64_t w = place.width ? static_cast<std::int64_t>(*place.width) : 400;
  if (place.width && place.height && *place.width >= 200 && *place.height >= 100)
    (void)window.set_inner_size(*place.width, *place.height);
  if (place.x && place.y) {
    // The position is applied only when the strip lands on some monitor; if the monitor list
    // fails, the window keeps its default place.
    if (auto monitors = window.monitors()) {
      for (const auto& m : *monitors) {
        if (strip_on_monitor(*place.x, *place.y, w, m)) {
          (void)window.set_outer_position(*place.x, *place.y);
          break;
        }
      }
    }
  }
  // Maximizing last keeps the restored size and position as the size the window returns to when
  // unmaximized.
  if (place.maximized) (void)window.maximize();
}

WindowPlaces::WindowPlaces(WindowPlaces&& other) noexcept
    : path_(std::move(other.path_)), places_(std::move(other.places_)), dirty_(other.dirty_),
      abandoned_(other.abandoned_), log_(std::move(other.log_)) {}

WindowPlaces WindowPlaces::open(const std::filesystem::path& folder, LogSink log) {
  WindowPlaces store;
  store.path_ = folder / kFileName;
  store.log_ = std::move(log);
  // A missing, unreadable or invalid file leaves the map empty without reporting anything.
  std::ifstream in(store.path_, std::ios::binary);
  if (in) {
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.bad())
      if (auto parsed = parse_window_places(std::string_view(text))) store.places_ = std::move(*parsed);
  }
  return store;
}

Places WindowPlaces::copy() const {
  std::lock_guard lock(mutex_);
  // After a failure in save, the map is no longer trusted and callers see no places.
  if (abandoned_) return {};
  return places_;
}

bool WindowPlaces::dirty() const {
  std::lock_guard lock(mutex_);
  return dirty_;
}

void WindowPlaces::save(const PlacedWindow& window, bool write) {
  const std::string label = window.label();
  if (is_fullscreen_prompter(label, window.url())) return;
  auto full = window.fullscreen();
  // Skips fullscreen windows and windows whose fullscreen state cannot be read, so a fullscreen
  // size is never kept.
  if (!full || *full) return;
  auto min = window.minimized();
  // An unreadable minimized state counts as minimized, so no size or position is taken from it.
  const bool minimized = !min || *min;
  auto max = window.maximized();
  const bool maximized = max && *max;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;
  // Size and position are taken only from a normal window; a maximized window keeps its earlier
  // normal size for restoring.
  if (!minimized && !maximized) {
    if (auto s = window.inner_size(); s && s->first > 0 && s->second > 0) size = *s;
    if (auto p = window.outer_position()) position = *p;
  }

  std::lock_guard lock(mutex_);
  if (abandoned_) return;
  try {
    // Creates an empty place for a new label; that alone does not mark the map dirty.
    Place& place = places_[label];
    const Place before = place;
    if (size) place.width = size->first, place.height = size->second;
    if (position) place.x = position->first, place.y = position->second;
    // Maximized changes only on a writing save, and never from a minimized window, whose maximized
    // state says nothing.
    if (write && !minimized) place.maximized = maximized;
    if (!(place == before)) dirty_ = true;
    if (write && dirty_) {
      if (Status s = write_file(); !s && log_)
        log_({kLogTarget, "window_places", 97, "couldn't keep the windows' places: " + s.message()});
      // Cleared even when the write failed, so a failed write is not retried until something
      // changes again.
      dirty_ = false;
    }
  } catch (...) {
    // A failure while holding the lock leaves the map in doubt; stop using it.
    abandoned_ = true;
  }
}

Status WindowPlaces::write_file() {
  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return webhost::fail(ec.message());
  // The text is written to a sibling temporary file and then renamed over the real one, so the
  // file at path_ is replaced whole and never left half written.
  std::filesystem::path tmp = path_;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return webhost::fail(std::generic_category().message(errno));
    const std::string text = write_window_places(places_);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    // Checked after the flush so that buffered write errors are caught before the rename.
    if (!out) return webhost::fail(std::generic_category().message(errno));
  }
  std::filesystem::rename(tmp, path_, ec);
  if (ec) return webhost::fail(ec.message());
  return {};
}

}  // namespace window_places
