/*
 * Connects the three live commands to the engine. Each command gets the app's LiveState, creating
 * and registering one if none exists, reads its arguments and answers through the responder.
 * live_start reads the plan and replies with the session number. live_write takes either the raw
 * body with a session header or a JSON chunk, and live_stop stops a session by number.
 * environment_for supplies the sidecar spawner, an event sink that emits to the app, and this
 * build's caption and pieces stages.
 */
#include "live/ipc.h"

#include "live/stages.h"

namespace quorvel::live {

using webhost::Call;
using webhost::fail;
using webhost::Json;
using webhost::Responder;

LiveEnvironment environment_for(webhost::App& app) {
  LiveEnvironment env;
  env.spawn = ffmpeg::sidecar_spawner(app.executable_dir());
  // The sink and the cache-folder lookup capture app by reference, so the app must outlive every
  // session that uses this environment.
  env.events = [&app](const std::string& event, const OrderedJson& payload) { app.emit_ordered(event, payload); };
  env.caption_stage = caption_stage_factory();
  env.pieces_worker = pieces_worker();
  env.pieces_folder = pieces_folder_lookup([&app] { return app.cache_dir(); });
  return env;
}

namespace {

// The call's own JSON text, when the host kept it.
std::optional<JsonNode> body_tree(const Call& call) {
  // Raw calls carry chunk bytes rather than JSON, so they never give a tree. Unparsable text falls
  // back to the parsed arguments.
  if (call.raw || call.body.empty()) return std::nullopt;
  auto tree = parse_json_tree(std::span<const std::uint8_t>(call.body));
  if (!tree) return std::nullopt;
  return std::move(*tree);
}

std::shared_ptr<LiveState> live_state(webhost::App& app) {
  auto state = app.state<LiveState>();
  if (!state) {
    // Registered at start-up; a host without it still gets working commands.
    state = std::make_shared<LiveState>();
    app.manage<LiveState>(state);
  }
  return state;
}

}  // namespace

webhost::Result<LivePlan> read_plan_argument(const Call& call) {
  const std::string key = "plan";
  const JsonNode* plan = nullptr;
  JsonNode from_args;
  auto tree = body_tree(call);
  if (tree && tree->kind == JsonNode::Kind::Object) {
    for (const auto& [k, v] : tree->members)
      if (k == key) plan = &v;  // the last one, as a map keeps it
  } else if (call.args.is_object() && call.args.contains(key)) {
    from_args = json_tree_from(call.args[key]);
    plan = &from_args;
  }
  if (!plan) {
    // With no plan found, arguments that are not an object get their own message; otherwise the
    // key is reported missing.
    if (!call.args.is_object())
      return fail(webhost::invalid_args_message(call.command, key, "the arguments are not an object"));
    return fail(webhost::invalid_args_message(call.command, key, "command " + call.command + " missing required key " + key));
  }
  auto read = read_plan(*plan);
  if (!read) return fail(webhost::invalid_args_message(call.command, key, read.message()));
  return read;
}

void live_start_command(webhost::App& app, Call& call, const Responder& respond) {
  auto plan = read_plan_argument(call);
  if (!plan) return respond.fail(plan.message());
  // Events of the new session may reach the windows before this reply does.
  auto number = live_start(live_state(app), std::move(*plan), environment_for(app));
  if (!number) return respond.fail(number.message());
  respond.ok(*number);
}

void live_write_command(webhost::App& app, Call& call, const Responder& respond) {
  auto state = live_state(app);
  webhost::Status done;
  if (call.raw) {
    // The call's own bytes become the chunk: no copy on the way to the encoder.
    auto number = parse_session_header(call.header("x-live-session"));
    // A missing or unreadable header fails with the which-broadcast text, and the body is never
    // used.
    done = number ? live_write_chunk(*state, *number, std::move(call.body)) : webhost::Status(fail(kWhichBroadcast));
  } else if (auto tree = body_tree(call)) {
    done = live_write_json(*state, *tree);
  } else {
    done = live_write_json(*state, json_tree_from(call.args));
  }
  if (!done) return respond.fail(done.message());
  respond(webhost::Reply::null());
}

void live_stop_command(webhost::App& app, Call& call, const Responder& respond) {
  auto session = webhost::args::u32(call, "session");
  if (!session) return respond.fail(session.message());
  // An unknown session number still gets a null reply, since live_stop does not fail for it.
  live_stop(*live_state(app), *session);
  respond(webhost::Reply::null());
}

}  // namespace quorvel::live
