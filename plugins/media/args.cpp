/*
 * Reads the structured arguments of the media commands from page JSON. Each reader builds a fixed
 * array of Field descriptors whose closures hold references into a local result struct.
 * read_struct walks those fields by key for an object or by position for an array, and the struct
 * is returned only if every field read succeeds. nested lets one reader feed another, as
 * read_start_args does with read_rect and read_camera_args.
 */
#include "media/args.h"

#include <array>
#include <functional>
#include <span>

namespace quorvel::media {

namespace {

using Json = nlohmann::json;

webhost::Error wrong_type(const Json& got, const std::string& field, const char* expected) {
  // For a string where x belongs, this gives "invalid type: string for x, expected a number"; an
  // empty field name drops the "for" part.
  return webhost::fail("invalid type: " + std::string(got.type_name()) + (field.empty() ? "" : " for " + field) +
                       ", expected " + expected);
}

// One field of a struct: its name, whether it must be present, and how to read it.
struct Field {
  const char* name;
  bool required;
  // Writes straight into a caller's variable, so a Field must not outlive the struct it was made
  // for.
  std::function<webhost::Status(const Json&)> read;
};

// Reads an object (by name) or an array (by position) into the fields.
webhost::Status read_struct(const Json& value, std::span<const Field> fields, const char* what) {
  if (value.is_array()) {
    // Surplus values fail, while a short array leaves the later optional fields at their defaults;
    // ["a.webm"] is a full StartArgs with only outputPath set.
    if (value.size() > fields.size())
      return webhost::fail("invalid length " + std::to_string(value.size()) + ", expected at most " +
                           std::to_string(fields.size()) + " values");
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= value.size()) {
        if (fields[i].required) return webhost::fail(std::string("missing field ") + fields[i].name);
        continue;
      }
      if (auto s = fields[i].read(value[i]); !s) return s;
    }
    return {};
  }
  if (!value.is_object()) return wrong_type(value, "", what);
  for (auto& f : fields) {
    auto it = value.find(f.name);
    // Keys not named by a field are ignored; a key present with null is still handed to the
    // reader, which for flag or number fails.
    if (it == value.end()) {
      if (f.required) return webhost::fail(std::string("missing field ") + f.name);
      continue;
    }
    if (auto s = f.read(*it); !s) return s;
  }
  return {};
}

// A number field is always required.
Field number(const char* name, double& out) {
  return {name, true, [name, &out](const Json& v) -> webhost::Status {
            if (!v.is_number()) return wrong_type(v, name, "a number");
            out = v.get<double>();
            return {};
          }};
}

Field text(const char* name, bool required, std::string& out) {
  return {name, required, [name, &out](const Json& v) -> webhost::Status {
            if (!v.is_string()) return wrong_type(v, name, "a string");
            out = v.get<std::string>();
            return {};
          }};
}

Field optional_text(const char* name, std::optional<std::string>& out) {
  return {name, false, [name, &out](const Json& v) -> webhost::Status {
            // An explicit null clears the value, while an absent key leaves it untouched.
            if (v.is_null()) return out.reset(), webhost::Status{};
            if (!v.is_string()) return wrong_type(v, name, "a string or null");
            out = v.get<std::string>();
            return {};
          }};
}

Field flag(const char* name, bool& out) {
  return {name, false, [name, &out](const Json& v) -> webhost::Status {
            if (!v.is_boolean()) return wrong_type(v, name, "a boolean");
            out = v.get<bool>();
            return {};
          }};
}

template <class T>
Field nested(const char* name, std::optional<T>& out, webhost::Result<T> (*read)(const Json&)) {
  return {name, false, [name, &out, read](const Json& v) -> webhost::Status {
            if (v.is_null()) return out.reset(), webhost::Status{};
            auto r = read(v);
            // The inner reason gets the field name appended, so a region with a text x fails as
            // "invalid type: string for x, expected a number in region".
            if (!r) return webhost::fail(r.message() + " in " + name);
            out = std::move(*r);
            return {};
          }};
}

}  // namespace

webhost::Result<Rect> read_rect(const Json& value) {
  Rect r;
  const std::array fields = {number("x", r.x), number("y", r.y), number("width", r.width), number("height", r.height)};
  // An array must have exactly four values here, so [0, 0, 1] fails with "invalid length 3,
  // expected 4 numbers" instead of a missing-field message.
  if (value.is_array() && value.size() != fields.size())
    return webhost::fail("invalid length " + std::to_string(value.size()) + ", expected 4 numbers");
  if (auto s = read_struct(value, fields, "an object {x, y, width, height} or 4 numbers"); !s) return s.error();
  return r;
}

webhost::Result<CameraArgs> read_camera_args(const Json& value) {
  CameraArgs c;
  const std::array fields = {text("outputPath", true, c.output_path), optional_text("facing", c.facing),
                             flag("bubble", c.bubble)};
  if (auto s = read_struct(value, fields, "struct CameraArgs"); !s) return s.error();
  return c;
}

webhost::Result<StartArgs> read_start_args(const Json& value) {
  StartArgs a;
  const std::array fields = {text("outputPath", true, a.output_path),   nested("region", a.region, &read_rect),
                             flag("microphone", a.microphone),          optional_text("microphoneDevice", a.microphone_device),
                             flag("systemAudio", a.system_audio),       nested("camera", a.camera, &read_camera_args),
                             flag("live", a.live)};
  if (auto s = read_struct(value, fields, "struct StartArgs"); !s) return s.error();
  return a;
}

// With x 0.3333334 and width 0.6666667 the far edge is 1.0000001, within the tolerance, while x
// 0.5 with width 0.6 gives 1.1 and fails.
bool region_inside_screen(const Rect& r) {
  // Written so that every comparison with NaN fails the check.
  return r.x >= 0 && r.x <= 1 && r.y >= 0 && r.y <= 1 && r.width > 0 && r.height > 0 && r.x + r.width <= 1.000001 &&
         r.y + r.height <= 1.000001;
}

}  // namespace quorvel::media
