/*
 * Adapts the live_pieces worker and broadcast-folder lookup to a live destination. pieces_worker
 * returns a callable that connects a destination's chunk queue and shared counters to the worker's
 * hooks. next pulls chunks, took moves byte counts from queued to sent and marks the destination
 * live. emit forwards piece events tagged with session and destination id, and fail and end set
 * the destination's final state.
 */
#include "live/stages.h"

#include "live_pieces/pieces.h"
#include "live_pieces/splitter.h"

namespace quorvel::live {

PiecesWorker pieces_worker() {
  return [](DestinationInput& in, const std::filesystem::path& folder, const PieceEmitter& emit) {
    live_pieces::PiecesWorkerHooks hooks;
    // A closed queue maps to Ended, so the worker finishes once the output reader drops its
    // queues.
    hooks.next = [&](std::chrono::milliseconds timeout, live_pieces::Chunk& chunk) {
      switch (in.queue.recv_for(timeout, chunk)) {
        case Recv::Item: return live_pieces::NextChunk::Chunk;
        case Recv::Timeout: return live_pieces::NextChunk::Timeout;
        case Recv::Closed: break;
      }
      return live_pieces::NextChunk::Ended;
    };
    // The sent counter is what the monitor turns into the destination's kbps.
    hooks.took = [&](std::size_t n) {
      in.queued->fetch_sub(n);
      in.shared->sent(in.index).fetch_add(n);
      mark_destination_live(*in.shared, in.index);
    };
    hooks.emit = [&](const live_pieces::PieceEvent& e) {
      // An empty emitter drops the events.
      if (emit) emit(LivePieceEvent{in.session, in.id, e.seq, e.bytes, e.last});
    };
    hooks.fail = [&](const std::string& text) { fail_destination(*in.shared, in.index, text); };
    hooks.end = [&] { end_destination(*in.shared, in.index); };
    live_pieces::run_pieces_worker(folder, hooks);
  };
}

// cache_dir runs on every lookup, and only after the name passes its check.
PiecesFolderLookup pieces_folder_lookup(std::function<webhost::Result<std::filesystem::path>()> cache_dir) {
  return [cache_dir = std::move(cache_dir)](const std::string& name) -> webhost::Result<std::filesystem::path> {
    // The name is checked before the cache folder is asked for.
    if (!live_pieces::is_broadcast_name(name)) return webhost::fail(live_pieces::kBadNameMessage);
    auto cache = cache_dir();
    if (!cache) return cache.error();
    return live_pieces::broadcast_folder(*cache, name);
  };
}

}  // namespace quorvel::live
