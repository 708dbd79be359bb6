/*
 * Turns the six credential commands into IPC handlers. Each handler reads its string arguments
 * from the call and answers argument errors and refused destination ids at once. It then hands the
 * store work to the app's blocking pool, where the result becomes a Reply: a KeyError object for a
 * failure, null for success or an absent entry, and the text for a found secret. A shared
 * PendingAnswer travels with the work, so a task that is dropped or throws still answers with a
 * "failed" KeyError.
 */
#include "stream_keys/commands.h"

#include <exception>
#include <memory>
#include <utility>

#include "stream_keys/credentials.h"

namespace quorvel::stream_keys {
namespace {

using webhost::App;
using webhost::Call;
using webhost::Reply;
using webhost::Responder;

// The page receives the {kind, message} object as the error value, not a plain string; argument
// errors use Reply::error with the host's message instead.
Reply key_error_reply(const KeyError& error) { return Reply::error_value(webhost::Json(to_json(error))); }

Reply failed_reply(std::string message) { return key_error_reply(KeyError{std::string(kKindFailed), std::move(message)}); }

// Three outcomes: a store failure becomes the KeyError, an absent entry becomes null, and a found
// secret becomes its text.
Reply secret_reply(const KeyResult<Secret>& result) {
  if (!result.ok()) return key_error_reply(result.error());
  if (!result.value()) return Reply::null();
  return Reply::value(*result.value());
}

// An empty KeyStatus means success, which answers null.
Reply status_reply(const KeyStatus& status) { return status ? key_error_reply(*status) : Reply::null(); }

// Fails the call with a KeyError when the blocking work is dropped before it answers;
// a later answer of the responder is ignored, so this fires only then.
class PendingAnswer {
 public:
  explicit PendingAnswer(Responder respond) : respond_(std::move(respond)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  // Runs on every destruction, including after a normal answer; that second answer is the one the
  // responder ignores.
  ~PendingAnswer() { respond_(failed_reply("The credential task ended before it answered.")); }
  void operator()(Reply reply) const { respond_(std::move(reply)); }

 private:
  Responder respond_;
};

template <class Body>
void run_blocking(App& app, Responder respond, Body body) {
  // Shared, so the failure reply fires only when the last copy of the task is destroyed, whether
  // it ran or not.
  auto pending = std::make_shared<PendingAnswer>(std::move(respond));
  app.spawn_blocking([pending, body = std::move(body)]() mutable {
    // Any exception from the body still produces exactly one answer of kind "failed", with the
    // exception text when there is one.
    try {
      (*pending)(body());
    } catch (const std::exception& e) {
      (*pending)(failed_reply(e.what()));
    } catch (...) {
      (*pending)(failed_reply("The credential task failed."));
    }
  });
}

// A refused id is answered at once, without the blocking pool.
bool refuse_bad_id(const std::string& id, const Responder& respond) {
  if (auto refused = check_destination_id(id)) {
    respond(key_error_reply(*refused));
    return true;
  }
  return false;
}

}  // namespace

// Order of checks: a missing or non-string "id" answers the host's message string, then an invalid
// id answers a KeyError, and only then does work reach the pool.
void stream_key_get_command(App& app, Call& call, Responder respond) {
  auto id = webhost::args::string(call, "id");
  if (!id) return respond(Reply::error(id.message()));
  if (refuse_bad_id(*id, respond)) return;
  run_blocking(app, std::move(respond), [id = std::move(*id)] { return secret_reply(stream_key_get(id)); });
}

void stream_key_set_command(App& app, Call& call, Responder respond) {
  auto id = webhost::args::string(call, "id");
  if (!id) return respond(Reply::error(id.message()));
  // Both arguments are read before the id is checked, so a missing "key" is reported even when the
  // id is also bad.
  auto key = webhost::args::string(call, "key");
  if (!key) return respond(Reply::error(key.message()));
  if (refuse_bad_id(*id, respond)) return;
  run_blocking(app, std::move(respond),
               [id = std::move(*id), key = std::move(*key)] { return status_reply(stream_key_set(id, key)); });
}

void stream_key_delete_command(App& app, Call& call, Responder respond) {
  auto id = webhost::args::string(call, "id");
  if (!id) return respond(Reply::error(id.message()));
  if (refuse_bad_id(*id, respond)) return;
  run_blocking(app, std::move(respond), [id = std::move(*id)] { return status_reply(stream_key_delete(id)); });
}

// Takes no arguments; the session token always lives under one fixed account.
void session_token_get_command(App& app, Call&, Responder respond) {
  run_blocking(app, std::move(respond), [] { return secret_reply(session_token_get()); });
}

void session_token_set_command(App& app, Call& call, Responder respond) {
  auto token = webhost::args::string(call, "token");
  if (!token) return respond(Reply::error(token.message()));
  run_blocking(app, std::move(respond), [token = std::move(*token)] { return status_reply(session_token_set(token)); });
}

void session_token_delete_command(App& app, Call&, Responder respond) {
  run_blocking(app, std::move(respond), [] { return status_reply(session_token_delete()); });
}

const std::map<std::string, webhost::CommandFn, std::less<>>& credential_commands() {
  // Built once on first call; the transparent comparator lets the router look up names without
  // building a std::string.
  static const std::map<std::string, webhost::CommandFn, std::less<>> table = {
      {"stream_key_get", stream_key_get_command},       {"stream_key_set", stream_key_set_command},
      {"stream_key_delete", stream_key_delete_command}, {"session_token_get", session_token_get_command},
      {"session_token_set", session_token_set_command}, {"session_token_delete", session_token_delete_command},
  };
  return table;
}

}  // namespace quorvel::stream_keys
