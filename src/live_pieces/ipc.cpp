/*
 * Binds the stream-piece commands to the dispatcher. Each command reads its arguments and the
 * app's cache folder, then calls the matching piece function. A failure becomes respond.fail with
 * its message, and a success becomes a reply. The read and done commands share one argument
 * reader.
 */
#include "live_pieces/ipc.h"

#include "live_pieces/pieces.h"

namespace quorvel::live_pieces {

using webhost::Call;
using webhost::Json;
using webhost::Reply;
using webhost::Responder;

namespace {

// The cache folder, `name` and `seq` of a call that names one piece; the first bad
// argument is named in the error.
struct PieceArgs {
  std::filesystem::path cache;
  std::string name;
  std::uint64_t seq = 0;
};

// Checks name, then seq, then the cache folder, and returns the first error. The broadcast-name
// rule is applied later by the piece functions, not here.
webhost::Result<PieceArgs> piece_args(webhost::App& app, const Call& call) {
  auto name = webhost::args::string(call, "name");
  if (!name) return name.error();
  auto seq = webhost::args::u64(call, "seq");
  if (!seq) return seq.error();
  auto cache = app.cache_dir();
  if (!cache) return cache.error();
  return PieceArgs{std::move(*cache), std::move(*name), *seq};
}

}  // namespace

void live_piece_read_command(webhost::App& app, Call& call, const Responder& respond) {
  auto piece = piece_args(app, call);
  if (!piece) return respond.fail(piece.message());
  auto bytes = live_piece_read(piece->cache, piece->name, piece->seq);
  if (!bytes) return respond.fail(bytes.message());
  // The piece goes back as raw bytes, not JSON.
  respond(Reply::raw(std::move(*bytes)));
}

void live_piece_done_command(webhost::App& app, Call& call, const Responder& respond) {
  auto piece = piece_args(app, call);
  if (!piece) return respond.fail(piece.message());
  auto done = live_piece_done(piece->cache, piece->name, piece->seq);
  if (!done) return respond.fail(done.message());
  respond(Reply::null());
}

void live_pieces_left_command(webhost::App& app, Call&, const Responder& respond) {
  auto cache = app.cache_dir();
  if (!cache) return respond.fail(cache.message());
  Json list = Json::array();
  // Each broadcast becomes a two-element array [name, [seq, ...]], in the order live_pieces_left
  // lists them.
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

}  // namespace quorvel::live_pieces
