// The stages that other modules give a session: caption injection on the reader thread,
// and the pieces worker for a destination that names a broadcast.
#pragma once

#include <filesystem>
#include <functional>

#include "live/session.h"

namespace quorvel::live {

// The caption injector as a reader stage; empty when this build has no caption module.
CaptionStageFactory caption_stage_factory();

// The stream-pieces worker; empty when this build has no pieces module.
PiecesWorker pieces_worker();

// The pieces folder of a broadcast under the cache folder (not created), or the name's
// error; empty when this build has no pieces module.
PiecesFolderLookup pieces_folder_lookup(std::function<webhost::Result<std::filesystem::path>()> cache_dir);

}  // namespace quorvel::live
