// Stream pieces in the local cache: the broadcast-name rule, the pieces folder, and the
// bodies of the commands that read, delete, list and clear pieces. Every function takes
// the application's cache folder; a broadcast name is checked before any path is made
// from it, so no name can reach outside "<cache>/stream-pieces/<name>".
//
//   auto bytes = live_piece_read(cache_dir, "demo-1", 7);   // "<cache>/stream-pieces/demo-1/7.ts"
//   if (!bytes) reply_error(bytes.message());
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "webhost/result.h"

namespace quorvel::live_pieces {

inline constexpr const char* kPiecesFolder = "stream-pieces";
inline constexpr const char* kBadNameMessage = "That isn't a broadcast's name.";

// 1 to 64 ASCII letters, digits, "-" or "_".
bool is_broadcast_name(std::string_view name);

// "<cache>/stream-pieces/<name>" (not created), or the name error.
webhost::Result<std::filesystem::path> broadcast_folder(const std::filesystem::path& cache_dir, std::string_view name);

// The file name of piece `seq` ("7.ts"), and the name it has while being written ("7.part").
std::string piece_file_name(std::uint64_t seq);
std::string partial_file_name(std::uint64_t seq);

// The bytes of piece `seq`; "That piece isn't here: " and the system's text when it
// can't be read.
webhost::Result<std::vector<std::uint8_t>> live_piece_read(const std::filesystem::path& cache_dir,
                                                            std::string_view name, std::uint64_t seq);

// Deletes piece `seq`; a missing piece is no error.
webhost::Status live_piece_done(const std::filesystem::path& cache_dir, std::string_view name, std::uint64_t seq);

// Deletes the broadcast's folder with everything in it; a missing folder is no error.
webhost::Status live_pieces_clear(const std::filesystem::path& cache_dir, std::string_view name);

// Per folder of "stream-pieces" with a broadcast name, in listing order: the numbers of
// its finished pieces, ascending. Missing or unreadable folders give empty lists.
using PiecesLeft = std::vector<std::pair<std::string, std::vector<std::int64_t>>>;
PiecesLeft live_pieces_left(const std::filesystem::path& cache_dir);

}  // namespace quorvel::live_pieces
