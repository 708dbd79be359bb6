// One IPC call from a page, and the one-shot responder that answers it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "webhost/result.h"

namespace webhost {

using Json = nlohmann::json;
// For what reaches a page with its keys in the order they were written (events, channel
// messages); `Json` keeps its keys sorted.
using OrderedJson = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// The one JSON text of the host: compact, invalid UTF-8 replaced.
std::string json_text(const Json& value);
std::string json_text(const OrderedJson& value);

// What a command answers: a JSON value, raw bytes, or a failure whose value (a sentence,
// or an object for commands that fail with structured errors) reaches the page unchanged.
// Values keep their keys in the order written (a `Json` handed in is converted, in its
// own sorted order), so a reply built in place leaves as the command wrote it.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  OrderedJson json;  // Json and Error
  Bytes bytes;       // Bytes

  static Reply value(OrderedJson v) { return Reply{Kind::Json, std::move(v), {}}; }
  static Reply null() { return Reply{Kind::Json, nullptr, {}}; }
  static Reply raw(Bytes b) { return Reply{Kind::Bytes, nullptr, std::move(b)}; }
  static Reply error(std::string message) { return Reply{Kind::Error, OrderedJson(std::move(message)), {}}; }
  static Reply error_value(OrderedJson v) { return Reply{Kind::Error, std::move(v), {}}; }
  bool is_error() const { return kind == Kind::Error; }
};

// Answers a call exactly once, from any thread; later answers are ignored. Dropping a
// responder that never answered fails the call, so no page promise hangs forever.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  explicit Responder(Sink sink);
  void operator()(Reply reply) const;
  void ok(OrderedJson v) const { (*this)(Reply::value(std::move(v))); }
  void fail(std::string message) const { (*this)(Reply::error(std::move(message))); }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

struct Call {
  std::string command;  // for plugin commands, the part after '|'
  std::string plugin;   // empty for the application's own commands
  Json args = Json::object();
  bool raw = false;                           // the body came as raw bytes
  Bytes body;                                 // raw body; for JSON calls the arguments' JSON text as sent
  std::map<std::string, std::string> headers; // request headers, names in lower case
  std::string window;                         // label of the calling window (from the webview)
  std::string origin;                         // origin of the calling page (from the webview)

  std::string full_name() const { return plugin.empty() ? command : "plugin:" + plugin + "|" + command; }
  std::optional<std::string> header(const std::string& lower_name) const;
};

// The host's texts for bad arguments, shared by every command so they read alike.
std::string invalid_args_message(const std::string& command, const std::string& key, const std::string& why);
std::string not_found_message(const std::string& command);

// Reads typed arguments; the first bad key is named in the error.
namespace args {
Result<std::string> string(const Call& call, const std::string& key);
Result<std::optional<std::string>> optional_string(const Call& call, const std::string& key);
Result<bool> boolean(const Call& call, const std::string& key);
Result<std::uint32_t> u32(const Call& call, const std::string& key);
Result<std::uint64_t> u64(const Call& call, const std::string& key);
Result<std::int64_t> i64(const Call& call, const std::string& key);
Result<double> number(const Call& call, const std::string& key);
Result<Json> value(const Call& call, const std::string& key);  // present, any JSON
}  // namespace args

}  // namespace webhost
