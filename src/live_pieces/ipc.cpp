#include "live_pieces/ipc.h"

#include "live_pieces/pieces.h"

namespace quorvel::live_pieces {

using webhost::Call;
using webhost::Json;
using webhost::Reply;
using webhost::Responder;

void live_piece_read_command(webhost::App& app, Call& call, const Responder& respond) {
  auto name = webhost::args::string(call, "name");
  if (!name) return respond.fail(name.message());
  auto seq = webhost::args::u64(call, "seq");
  if (!seq) return respond.fail(seq.message());
  auto cache = app.cache_dir();
  if (!cache) return respond.fail(cache.message());
  auto bytes = live_piece_read(*cache, *name, *seq);
  if (!bytes) return respond.fail(bytes.message());
  respond(Reply::raw(std::move(*bytes)));
}

void live_piece_done_command(webhost::App& app, Call& call, const Responder& respond) {
  auto name = webhost::args::string(call, "name");
  if (!name) return respond.fail(name.message());
  auto seq = webhost::args::u64(call, "seq");
  if (!seq) return respond.fail(seq.message());
  auto cache = app.cache_dir();
  if (!cache) return respond.fail(cache.message());
  auto done = live_piece_done(*cache, *name, *seq);
  if (!done) return respond.fail(done.message());
  respond(Reply::null());
}

void live_pieces_left_command(webhost::App& app, Call&, const Responder& respond) {
  auto cache = app.cache_dir();
  if (!cache) return respond.fail(cache.message());
  Json list = Json::array();
  for (const auto& [name, seqs] : live_pieces_left(*cache)) list.push_back(Json::array({name, seqs}));
  respond.ok(std::move(list));
}

void live_pieces_clear_command(webhost::App& app, Call& call, const Responder& respond) {
  auto name = webhost::args::string(call, "name");
  if (!name) return respond.fail(name.message());
  auto cache = app.cache_dir();
  if (!cache) return respond.fail(cache.message());
  auto cleared = live_pieces_clear(*cache, *name);
  if (!cleared) return respond.fail(cleared.message());
  respond(Reply::null());
}

bool handle_live_pieces_command(webhost::App& app, Call& call, const Responder& respond) {
  if (!call.plugin.empty()) return false;
  if (call.command == "live_piece_read") live_piece_read_command(app, call, respond);
  else if (call.command == "live_piece_done") live_piece_done_command(app, call, respond);
  else if (call.command == "live_pieces_left") live_pieces_left_command(app, call, respond);
  else if (call.command == "live_pieces_clear") live_pieces_clear_command(app, call, respond);
  else return false;
  return true;
}

}  // namespace quorvel::live_pieces
