// The stream-piece commands as the application's dispatcher calls them: `name` (text) and
// `seq` (unsigned 64-bit) read from the call, the cache folder from the app, the result
// turned into the reply (raw bytes for `live_piece_read`).
#pragma once

#include "webhost/app.h"
#include "webhost/ipc.h"

namespace quorvel::live_pieces {

void live_piece_read_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);
void live_piece_done_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);
void live_pieces_left_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);
void live_pieces_clear_command(webhost::App& app, webhost::Call& call, const webhost::Responder& respond);

}  // namespace quorvel::live_pieces
