/*
 * Holds a command's answer handle, compact JSON output and the typed readers of a call's JSON
 * arguments. All copies of a Responder share one state: the first reply is delivered, later ones
 * are dropped, and if the last copy goes unanswered the shared state's destructor sends an error.
 * Each args reader finds the key, checks its JSON type and turns a miss or mismatch into an
 * invalid_args_message error.
 */
#include "webhost/ipc.h"

#include <atomic>
#include <cmath>
#include <limits>

namespace webhost {

struct Responder::Shared {
  Sink sink;
  std::atomic<bool> answered{false};
  ~Shared() {
    // The same exchange as in operator(), so the fallback and a real reply never both reach the
    // sink, even across threads.
    if (!answered.exchange(true) && sink) sink(Reply::error("The command ended without an answer."));
  }
};

Responder::Responder(Sink sink) : shared_(std::make_shared<Shared>()) { shared_->sink = std::move(sink); }

void Responder::operator()(Reply reply) const {
  // Without shared state the reply is ignored.
  if (!shared_ || shared_->answered.exchange(true)) return;
  if (shared_->sink) shared_->sink(std::move(reply));
}

// Indent -1 gives compact text, and invalid UTF-8 inside strings is replaced instead of throwing.
std::string json_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string json_text(const OrderedJson& value) {
  return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Keys are stored lower-case by put_header, so the name must already be lower-case.
std::optional<std::string> Call::header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string invalid_args_message(const std::string& command, const std::string& key, const std::string& why) {
  return "invalid args `" + key + "` for command `" + command + "`: " + why;
}

std::string not_found_message(const std::string& command) { return "Command " + command + " not found"; }

namespace args {
namespace {

Result<const Json*> find(const Call& call, const std::string& key) {
  if (!call.args.is_object()) return fail(invalid_args_message(call.command, key, "the arguments are not an object"));
  auto it = call.args.find(key);
  if (it == call.args.end()) return fail(invalid_args_message(call.command, key, "command " + call.command + " missing required key " + key));
  return &*it;
}

Error mistyped(const Call& call, const std::string& key, const char* expected, const Json& got) {
  return fail(invalid_args_message(call.command, key, std::string("invalid type: ") + got.type_name() + ", expected " + expected));
}

}  // namespace

Result<std::string> string(const Call& call, const std::string& key) {
  auto v = find(call, key);
  if (!v) return v.error();
  if (!(*v)->is_string()) return mistyped(call, key, "a string", **v);
  return (*v)->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Call& call, const std::string& key) {
  if (call.args.is_object()) {
    auto it = call.args.find(key);
    // Absent and null both mean no value; only a present non-string is an error.
    if (it == call.args.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return mistyped(call, key, "a string", *it);
    return std::optional<std::string>{it->get<std::string>()};
  }
  return fail(invalid_args_message(call.command, key, "the arguments are not an object"));
}

Result<bool> boolean(const Call& call, const std::string& key) {
  auto v = find(call, key);
  if (!v) return v.error();
  if (!(*v)->is_boolean()) return mistyped(call, key, "a boolean", **v);
  return (*v)->get<bool>();
}

Result<std::uint64_t> u64(const Call& call, const std::string& key) {
  auto v = find(call, key);
  if (!v) return v.error();
  const Json& j = **v;
  if (j.is_number_unsigned()) return j.get<std::uint64_t>();
  // A non-negative value may be held as signed or unsigned, so both pass; -1 is refused.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
  return mistyped(call, key, "an unsigned integer", j);
}

Result<std::uint32_t> u32(const Call& call, const std::string& key) {
  auto v = u64(call, key);
  if (!v) return v.error();
  if (*v > std::numeric_limits<std::uint32_t>::max())
    return fail(invalid_args_message(call.command, key, "invalid value: integer `" + std::to_string(*v) + "`, expected u32"));
  return static_cast<std::uint32_t>(*v);
}

Result<std::int64_t> i64(const Call& call, const std::string& key) {
  auto v = find(call, key);
  if (!v) return v.error();
  const Json& j = **v;
  // Unsigned values above 2^63-1 are refused rather than read as a wrapped int64; floats fail
  // is_number_integer.
  if (j.is_number_integer() && !(j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    return j.get<std::int64_t>();
  return mistyped(call, key, "an integer", j);
}

Result<double> number(const Call& call, const std::string& key) {
  auto v = find(call, key);
  if (!v) return v.error();
  if (!(*v)->is_number()) return mistyped(call, key, "a number", **v);
  // Integers pass as well and are converted to double.
  return (*v)->get<double>();
}

Result<Json> value(const Call& call, const std::string& key) {
  auto v = find(call, key);
  if (!v) return v.error();
  return **v;
}

}  // namespace args
}  // namespace webhost
