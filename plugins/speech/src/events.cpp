/*
 * Builds the JSON event objects sent to the front end and the JSON forms of the availability,
 * engine and device records, and parses phrase hints. Optional fields are written only when set,
 * so absent values are left out of the JSON rather than sent as null.
 */
#include "speech/events.h"

namespace speech {
namespace event {

Json state(const std::string& s) { return Json{{"type", "state"}, {"state", s}}; }
Json partial(const std::string& text) { return Json{{"type", "partial"}, {"text", text}}; }
Json final_text(const std::string& text) { return Json{{"type", "final"}, {"text", text}}; }
Json error(const std::string& message) { return Json{{"type", "error"}, {"message", message}}; }
Json model_progress(std::uint64_t downloaded, std::uint64_t total) {
  return Json{{"type", "modelProgress"}, {"downloadedBytes", downloaded}, {"totalBytes", total}};
}

}  // namespace event

Json Availability::to_json() const {
  Json j{{"available", available}, {"backend", backend}};
  if (reason) j["reason"] = *reason;
  return j;
}

Json EngineInfo::to_json() const {
  Json j{{"id", id}, {"name", name}};
  // Only a true flag adds the key, so a false value and a missing key look the same to the reader.
  if (default_mic_only) j["defaultMicOnly"] = true;
  return j;
}

Json InputDevice::to_json() const {
  Json j{{"id", id}, {"name", name}};
  if (kind) j["kind"] = *kind;
  if (note) j["note"] = *note;
  return j;
}

namespace {

// Accepts only an array of strings. The first non-string element fails the whole call, so a
// partial list is never returned.
Result<std::vector<std::string>> phrase_list(const nlohmann::json& list) {
  if (!list.is_array()) return webhost::fail("invalid type: expected a list of phrases");
  std::vector<std::string> phrases;
  for (const auto& p : list) {
    if (!p.is_string()) return webhost::fail("invalid type: expected a string phrase");
    phrases.push_back(p.get<std::string>());
  }
  return phrases;
}

}  // namespace

// Takes either an object with a phrases field or a one-element array holding the phrase list. For
// example, [["a","b"]] gives {"a","b"}, while [] or a two-element array fails on length. Any other
// JSON type fails with the struct message.
Result<std::vector<std::string>> parse_hints(const nlohmann::json& hints) {
  if (hints.is_object()) {
    auto it = hints.find("phrases");
    if (it == hints.end()) return webhost::fail("missing field `phrases`");
    return phrase_list(*it);
  }
  if (hints.is_array()) {
    if (hints.size() != 1) return webhost::fail("invalid length, expected a list of one element");
    return phrase_list(hints[0]);
  }
  return webhost::fail("invalid type: expected struct SpeechHints");
}

}  // namespace speech
